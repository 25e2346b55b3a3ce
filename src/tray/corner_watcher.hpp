// The bottom-edge watcher: a thread that polls the pointer, opens the mini-menu when the pointer is
// pushed into the bottom-right corner of the primary display, and hides a corner-opened mini-menu once
// the pointer has stayed outside it for a few polls.
#pragma once

#include <chrono>
#include <optional>

#include "platform/desktop_queries.hpp"
#include "tray/placement.hpp"

namespace qv::tray {

class TrayMenu;

inline constexpr std::chrono::milliseconds CORNER_POLL_INTERVAL{150};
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
};

// One poll, without its sleep: what to do and the new count of consecutive outside polls.
CornerStep corner_watch_step(unsigned outside_polls, CornerView& view);

// Body of the watcher thread; never returns. `menu` carries the window operations over to the UI thread.
[[noreturn]] void watch_screen_corner(TrayMenu& menu, platform::DesktopQueries& desktop,
                                      std::chrono::milliseconds interval = CORNER_POLL_INTERVAL);

}  // namespace qv::tray
