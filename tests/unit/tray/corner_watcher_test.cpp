/*
 * Drives the corner watcher through scripted pointer polls against a simulated desktop, with no
 * real window or timer. For each poll, run() hands corner_watch_step the count of outside polls
 * from the previous step, carries out the returned action on the Desktop, and records it as a
 * letter. The Desktop keeps the menu's state between polls and between calls of run(), while the
 * outside count starts again from zero with each call. Some tests also count the questions the
 * watcher asks, since asking too often is a failure in itself.
 */
#include "tray/corner_watcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::tray {
namespace {

// A 1920 x 1080 desktop with the mini-menu, driven poll by poll; it carries out the watcher's actions
// the way the window would.
struct Desktop final : CornerView {
    // A poll written as {kAway} leaves full_screen at false, so only the full-screen cases need to
    // name it.
    struct Poll {
        std::optional<platform::ScreenPoint> cursor;  // empty: the pointer cannot be read
        bool full_screen = false;
    };
    Poll poll;
    // Existing and visible are separate, because a hidden menu window still exists. The state
    // before the first opening has neither.
    bool exists = false;
    bool visible = false;
    bool from_corner = false;
    // When false, position and size are both unknown although the menu is still visible.
    bool rect_readable = true;
    Point position;
    Size size{260, 320};
    // Counts how often the full-screen state was asked for, which lets a test show that the
    // question was skipped.
    int state_queries = 0;
    int window_questions = 0;  // each a trip to the UI thread in the hub

    std::optional<platform::ScreenPoint> cursor() override { return poll.cursor; }
    std::optional<platform::ScreenSize> screen() override { return platform::ScreenSize{1920, 1080}; }
    bool menu_exists() override {
        ++window_questions;
        return exists;
    }
    bool menu_visible() override {
        ++window_questions;
        return exists && visible;
    }
    std::optional<int> notification_state() override {
        ++state_queries;
        return poll.full_screen ? platform::kBusyFullScreen : platform::kAcceptsNotifications;
    }
    // Not counted as a window question, so the watcher may ask this on each poll at no cost.
    bool opened_from_corner() override { return from_corner; }
    std::optional<Point> menu_position() override {
        ++window_questions;
        return exists && rect_readable ? std::optional(position) : std::nullopt;
    }
    std::optional<Size> menu_size() override {
        ++window_questions;
        return exists && rect_readable ? std::optional(size) : std::nullopt;
    }

    void apply(CornerAction action) {
        if (action == CornerAction::show_at_corner) {
            // Marks the menu as opened by the corner, which is what later allows the watcher to
            // hide it.
            exists = visible = from_corner = true;
            position = tray_menu_position_at_corner({1920, 1080}, size);
        }
        // Clearing from_corner matters as much as hiding: if it stayed set, a later opening from
        // the icon would look like one from the corner. The window itself goes on existing.
        if (action == CornerAction::hide) visible = from_corner = false;  // as hiding the window does
    }
};

// The corner is a band of 4 by 4 pixels, x from 1916 and y from 1076, so 1915 just misses it. The
// points inside the menu depend on the 260 by 320 size and on where tray_menu_position_at_corner
// puts it, so a change to either needs new points.
constexpr platform::ScreenPoint kCorner{1919, 1079};
constexpr platform::ScreenPoint kCornerEdge{1916, 1076};  // the band's inner edge, still the corner
constexpr platform::ScreenPoint kInside{1700, 900};       // over the corner-opened mini-menu
constexpr platform::ScreenPoint kMenuEdge{1912, 1072};    // its bottom-right edge counts as inside
constexpr platform::ScreenPoint kAway{500, 500};
constexpr platform::ScreenPoint kRightBand{1918, 100};  // at the right edge, above the corner
constexpr platform::ScreenPoint kJustLeft{1915, 1079};  // one pixel left of the corner

// One letter per poll: '.' nothing, 'S' show at the corner, 'H' hide. With `watching`, one more per poll:
// 'w' the next poll follows after the interval, '~' it waits for the pointer to move.
std::string run(Desktop& desktop, const std::vector<Desktop::Poll>& polls, std::string* watching = nullptr) {
    std::string actions;
    unsigned outside = 0;
    for (const auto& poll : polls) {
        // Set before the step, because cursor() and notification_state() answer from it.
        desktop.poll = poll;
        const CornerStep step = corner_watch_step(outside, desktop);
        // The watcher is given the count and returns the new one, so dropping this line would keep
        // it from ever reaching the third outside poll.
        outside = step.outside_polls;
        // Applied before the next poll, which must already see the menu shown or hidden.
        desktop.apply(step.action);
        actions += step.action == CornerAction::show_at_corner ? 'S'
                   : step.action == CornerAction::hide         ? 'H'
                                                               : '.';
        if (watching) *watching += step.watch_closely ? 'w' : '~';
    }
    return actions;
}

TEST(CornerWatch, PollSequences) {
    using P = Desktop::Poll;
    const std::optional<platform::ScreenPoint> unreadable;
    struct Case {
        const char* name;
        std::vector<P> polls;
        std::string actions;
    };
    // In "S..H." the first two outside polls only count, the third hides, and the fourth has
    // nothing left to hide. A poll in the corner or inside the menu sets the count back to zero,
    // so three more outside polls are needed, whereas an unreadable pointer leaves it alone: away,
    // away, unreadable, unreadable, away still hides on the last.
    const Case cases[] = {
        {"corner opens it once; resting there keeps it open",
         {{kAway}, {kCorner}, {kCorner}, {kCorner}, {kCorner}},
         ".S..."},
        {"the band's inner edge is the corner", {{kCornerEdge}}, "S"},
        {"one pixel off the corner does nothing", {{kJustLeft}, {kRightBand}}, ".."},
        {"full screen in front: the corner does nothing", {{kCorner, true}, {kCorner, true}}, ".."},
        {"full screen ends: the next corner poll opens", {{kCorner, true}, {kCorner, false}}, ".S"},
        {"away: hidden on the third outside poll", {{kCorner}, {kAway}, {kAway}, {kAway}, {kAway}}, "S..H."},
        {"into the menu and out again",
         {{kCorner}, {kInside}, {kMenuEdge}, {kAway}, {kAway}, {kAway}},
         "S....H"},
        {"a corner poll starts the count again",
         {{kCorner}, {kAway}, {kAway}, {kCorner}, {kAway}, {kAway}, {kAway}},
         "S.....H"},
        {"inside resets the count",
         {{kCorner}, {kAway}, {kAway}, {kInside}, {kAway}, {kAway}, {kAway}},
         "S.....H"},
        {"the right band above the corner counts as outside",
         {{kCorner}, {kRightBand}, {kRightBand}, {kRightBand}},
         "S..H"},
        {"an unreadable pointer skips the poll and keeps the count",
         {{kCorner}, {kAway}, {kAway}, {unreadable}, {unreadable}, {kAway}},
         "S....H"},
        {"hidden, then the corner opens it again",
         {{kCorner}, {kAway}, {kAway}, {kAway}, {kCorner}},
         "S..HS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desktop;
        EXPECT_EQ(run(desktop, c.polls), c.actions);
    }
}

TEST(CornerWatch, PollsCloselyOnlyWhileThePointerRestsInTheCornerOrACornerOpenedMenuIsUp) {
    using P = Desktop::Poll;
    const std::optional<platform::ScreenPoint> unreadable;
    struct Case {
        const char* name;
        std::vector<P> polls;
        std::string watching;
    };
    // In "wwww~~" the two counting polls are still watched closely, because the menu has to be
    // hidden on time even if the pointer stops moving. The poll that hides it already returns to
    // waiting. An unreadable pointer keeps the close watch, since a missing position cannot show
    // that nothing is near.
    const Case cases[] = {
        {"nothing near the corner", {{kAway}, {kRightBand}, {kJustLeft}}, "~~~"},
        {"opened at the corner and resting there", {{kCorner}, {kCorner}}, "ww"},
        {"full screen in front: the corner is still watched", {{kCorner, true}, {kCorner, true}}, "ww"},
        {"into the menu, out, hidden, then at rest",
         {{kCorner}, {kInside}, {kAway}, {kAway}, {kAway}, {kAway}},
         "wwww~~"},
        {"an unreadable pointer", {{unreadable}}, "w"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop desktop;
        std::string watching;
        run(desktop, c.polls, &watching);
        EXPECT_EQ(watching, c.watching);
    }
}

TEST(CornerWatch, AwayFromTheCornerAHiddenOrIconOpenedMenuIsNotAskedAbout) {
    Desktop desktop;
    EXPECT_EQ(run(desktop, {{kCorner}, {kAway}, {kAway}, {kAway}}), "S..H");
    // Opening and hiding the menu needed questions, so the counter is cleared to measure only the
    // idle polls that follow.
    desktop.window_questions = 0;
    EXPECT_EQ(run(desktop, {{kAway}, {kRightBand}, {kAway}}), "...");
    EXPECT_EQ(desktop.window_questions, 0);

    // from_corner is still false after the hide above, and that alone must be enough to leave the
    // window unasked.
    desktop.exists = desktop.visible = true;  // opened from the icon
    EXPECT_EQ(run(desktop, {{kAway}, {kRightBand}}), "..");
    EXPECT_EQ(desktop.window_questions, 0);
}

TEST(CornerWatch, LeavesAMenuOpenedFromTheIconAlone) {
    Desktop desktop;
    desktop.exists = desktop.visible = true;
    desktop.from_corner = false;
    // With its 260 by 320 size the menu ends at 1877, 872, so all six polls fall outside it. A
    // corner-opened menu would have been hidden on the third.
    desktop.position = {1617, 552};
    EXPECT_EQ(run(desktop, {{kAway}, {kAway}, {kAway}, {kAway}, {kRightBand}, {kCorner}}), "......");
    EXPECT_EQ(desktop.state_queries, 0);  // visible: the corner does not even ask
}

TEST(CornerWatch, AMenuThatCannotReportWhereItIsCountsAsLeft) {
    Desktop desktop;
    EXPECT_EQ(run(desktop, {{kCorner}}), "S");
    // The menu stays visible and only its rectangle is lost. The pointer rests where the menu was,
    // yet each poll counts as outside, so a menu that cannot be located does not stay open for
    // good.
    desktop.rect_readable = false;
    EXPECT_EQ(run(desktop, {{kInside}, {kInside}, {kInside}}), "..H");
}

TEST(CornerWatch, NoWindowYetMeansNothingToHideOrAsk) {
    Desktop desktop;
    // Six outside polls are twice what hides an open menu, and still no hide may be ordered for a
    // window that was never created.
    EXPECT_EQ(run(desktop, {{kAway}, {kAway}, {kAway}, {kRightBand}, {kRightBand}, {kRightBand}}), "......");
    EXPECT_EQ(desktop.state_queries, 0);
}

}  // namespace
}  // namespace qv::tray
