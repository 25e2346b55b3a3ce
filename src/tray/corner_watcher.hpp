// The bottom-edge watcher: a thread that follows the pointer, opens the mini-menu when the pointer is
// pushed into the bottom-right corner of the primary display, and hides a corner-opened mini-menu once
// the pointer has stayed outside it for a few polls. It polls only while the pointer rests in the corner or
// a corner-opened mini-menu is up; otherwise it sleeps until a pointing device moves the pointer, with a
// slow look now and then for a pointer that a program moved.
#pragma once

#include <chrono>
#include <optional>

#include "platform/desktop_queries.hpp"
#include "tray/placement.hpp"

namespace qv::tray {

class TrayMenu;

inline constexpr std::chrono::milliseconds CORNER_POLL_INTERVAL{150};
// While nothing is watched closely: the longest wait for pointer motion before a look anyway.
inline constexpr std::chrono::milliseconds CORNER_REST_CHECK{500};
// Width of the right and bottom bands; where they overlap is the hot corner.
inline constexpr int CORNER_ZONE_PX = 4;
// Consecutive outside polls after which a corner-opened mini-menu is hidden.
inline constexpr unsigned CORNER_LEAVE_POLLS = 3;

// What one poll may ask. Reads that fail come back empty; each is asked only when the rule needs it.
struct CornerView {
    virtual ~CornerView() = default;
    virtual std::optional<platform::ScreenPoint> cursor() = 0;
    virtual std::optional<platform::ScreenSize> screen() = 0;
    virtual bool menu_exists() = 0;
    virtual bool menu_visible() = 0;  // a failed read counts as not visible
    virtual std::optional<int> notification_state() = 0;
    virtual bool opened_from_corner() = 0;
    virtual std::optional<Point> menu_position() = 0;  // outer
    virtual std::optional<Size> menu_size() = 0;       // outer
};

enum class CornerAction { none, show_at_corner, hide };

struct CornerStep {
    CornerAction action = CornerAction::none;
    unsigned outside_polls = 0;  // the count for the next poll
    // The next poll follows after the interval whether or not the pointer moves: it rests in the corner, a
    // corner-opened mini-menu is up, or the pointer could not be read.
    bool watch_closely = false;
};

// One poll, without its sleep: what to do and the new count of consecutive outside polls. The window is
// asked about only while the pointer is in the corner or a corner-opened mini-menu may be up.
CornerStep corner_watch_step(unsigned outside_polls, CornerView& view);

// Body of the watcher thread; never returns. `menu` carries the window operations over to the UI thread.
// Polls are at least `interval` apart; between polls that watch nothing closely it waits for pointer motion
// for at most `rest_check`.
[[noreturn]] void watch_screen_corner(TrayMenu& menu, platform::DesktopQueries& desktop,
                                      std::chrono::milliseconds interval = CORNER_POLL_INTERVAL,
                                      std::chrono::milliseconds rest_check = CORNER_REST_CHECK);

}  // namespace qv::tray
