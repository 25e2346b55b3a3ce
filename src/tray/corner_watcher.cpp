#include "tray/corner_watcher.hpp"

#include <thread>

#include "tray/tray_menu.hpp"

namespace qv::tray {

CornerStep corner_watch_step(unsigned outside_polls, CornerView& view) {
    const CornerStep reset{CornerAction::none, 0};
    const auto cursor = view.cursor();
    // A failed pointer read skips the poll and leaves the count as it was.
    if (!cursor) return {CornerAction::none, outside_polls};
    const auto screen = view.screen();
    if (!screen) return {CornerAction::none, outside_polls};
    bool visible = false;
    if (cursor->x < screen->width - CORNER_ZONE_PX) {
        if (!view.menu_exists()) return reset;
        visible = view.menu_visible();
    } else {
        visible = view.menu_exists() && view.menu_visible();
        if (cursor->y >= screen->height - CORNER_ZONE_PX) {
            // The hot corner. A poll here never counts as outside, so a pointer resting in the corner keeps
            // the mini-menu open.
            if (visible) return reset;
            const auto state = view.notification_state();
            if (!state || *state != platform::kAcceptsNotifications) return reset;
            return {CornerAction::show_at_corner, 0};
        }
    }
    // Only a mini-menu that the corner opened is hidden by the watcher; one opened from the tray icon
    // closes on focus loss or another click on the icon.
    if (!visible || !view.opened_from_corner()) return reset;
    const auto position = view.menu_position();
    const auto size = position ? view.menu_size() : std::nullopt;
    if (position && size && position->x <= cursor->x && cursor->x <= position->x + size->width &&
        position->y <= cursor->y && cursor->y <= position->y + size->height)
        return reset;
    if (outside_polls + 1 < CORNER_LEAVE_POLLS) return {CornerAction::none, outside_polls + 1};
    return {CornerAction::hide, 0};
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
                         std::chrono::milliseconds interval) {
    LiveCornerView view(menu, desktop);
    unsigned outside_polls = 0;
    for (;;) {
        std::this_thread::sleep_for(interval);
        const CornerStep step = corner_watch_step(outside_polls, view);
        outside_polls = step.outside_polls;
        if (step.action == CornerAction::show_at_corner) menu.show_at_corner_from_any_thread();
        if (step.action == CornerAction::hide) menu.hide_from_any_thread();
    }
}

}  // namespace qv::tray
