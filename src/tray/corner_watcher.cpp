#include "tray/corner_watcher.hpp"

#include <thread>

#include "tray/tray_menu.hpp"

namespace qv::tray {

CornerStep corner_watch_step(unsigned outside_polls, CornerView& view) {
    const CornerStep reset{CornerAction::none, 0, false};
    const auto cursor = view.cursor();
    // A failed pointer read skips the poll and leaves the count as it was.
    if (!cursor) return {CornerAction::none, outside_polls, true};
    const auto screen = view.screen();
    if (!screen) return {CornerAction::none, outside_polls, true};
    if (cursor->x >= screen->width - CORNER_ZONE_PX && cursor->y >= screen->height - CORNER_ZONE_PX) {
        // The hot corner. A poll here never counts as outside, so a pointer resting in the corner keeps the
        // mini-menu open, and opens it once nothing full screen is in front any more.
        const CornerStep rest{CornerAction::none, 0, true};
        if (view.menu_exists() && view.menu_visible()) return rest;
        const auto state = view.notification_state();
        if (!state || *state != platform::kAcceptsNotifications) return rest;
        return {CornerAction::show_at_corner, 0, true};
    }
    // Only a mini-menu that the corner opened is hidden by the watcher; one opened from the tray icon closes
    // on focus loss or another click on the icon. The flag is asked first: it needs no trip to the UI thread.
    if (!view.opened_from_corner()) return reset;
    if (!view.menu_exists() || !view.menu_visible()) return reset;
    const auto position = view.menu_position();
    const auto size = position ? view.menu_size() : std::nullopt;
    if (position && size && position->x <= cursor->x && cursor->x <= position->x + size->width &&
        position->y <= cursor->y && cursor->y <= position->y + size->height)
        return {CornerAction::none, 0, true};
    if (outside_polls + 1 < CORNER_LEAVE_POLLS) return {CornerAction::none, outside_polls + 1, true};
    return {CornerAction::hide, 0, false};
}

namespace {

class LiveCornerView final : public CornerView {
  public:
    LiveCornerView(TrayMenu& menu, platform::DesktopQueries& desktop) : menu_(menu), desktop_(desktop) {}
    std::optional<platform::ScreenPoint> cursor() override {
        auto point = desktop_.cursor_position();
        return point ? std::optional(*point) : std::nullopt;
    }
    std::optional<platform::ScreenSize> screen() override {
        auto size = desktop_.primary_display_size();
        return size ? std::optional(*size) : std::nullopt;
    }
    bool menu_exists() override { return menu_.exists_from_any_thread(); }
    bool menu_visible() override { return menu_.visible_from_any_thread(); }
    std::optional<int> notification_state() override {
        auto state = desktop_.user_notification_state();
        return state ? std::optional(*state) : std::nullopt;
    }
    bool opened_from_corner() override { return TrayMenu::opened_from_corner(); }
    std::optional<Point> menu_position() override { return menu_.outer_position_from_any_thread(); }
    std::optional<Size> menu_size() override { return menu_.outer_size_from_any_thread(); }

  private:
    TrayMenu& menu_;
    platform::DesktopQueries& desktop_;
};

}  // namespace

void watch_screen_corner(TrayMenu& menu, platform::DesktopQueries& desktop,
                         std::chrono::milliseconds interval, std::chrono::milliseconds rest_check) {
    LiveCornerView view(menu, desktop);
    CornerStep step{CornerAction::none, 0, true};
    bool still = false;  // the last wait ended without motion
    for (;;) {
        // Polls after motion stay an interval apart, so a pointer on the move costs no more than a steady
        // poll would; one that cannot be heard is polled steadily.
        if (!still) std::this_thread::sleep_for(interval);
        still = false;
        if (!step.watch_closely) {
            const auto moved = desktop.wait_for_pointer_motion(rest_check);
            still = moved.ok() && !*moved;
        }
        step = corner_watch_step(step.outside_polls, view);
        if (step.action == CornerAction::show_at_corner) menu.show_at_corner_from_any_thread();
        if (step.action == CornerAction::hide) menu.hide_from_any_thread();
    }
}

}  // namespace qv::tray
