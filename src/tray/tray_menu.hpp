// The tray mini-menu: a small borderless window on top of the others, off the task bar, showing our page
// "tray-menu.html". It is created on first use and then only hidden and shown; it hides itself when it
// loses the focus, and tells its page "tray-menu:show" each time it goes from hidden to shown.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/desktop_queries.hpp"
#include "platform/event_sink.hpp"
#include "shell/shell.hpp"
#include "tray/placement.hpp"
#include "util/result.hpp"

namespace qv::tray {

inline constexpr std::string_view kTrayMenuLabel = "tray-menu";
inline constexpr std::string_view kTrayMenuShowEvent = "tray-menu:show";

// The window's settings: 260 × 320, no frame, not resizable, hidden, always on top, no task-bar entry.
shell::WindowConfig tray_menu_window_config();

class TrayMenu {
  public:
    // `events` reaches the pages (and any other receiver of the hub's events); `desktop` gives the primary
    // display's size. Both outlive the menu, which lives as long as the process.
    TrayMenu(shell::Shell& shell, platform::EventSink& events, platform::DesktopQueries& desktop);

    // --- UI thread ---
    // The existing window, or a new one; fails with "no se pudo crear la ventana del mini-menú: …".
    Outcome ensure_tray_menu_window();
    void reveal_tray_menu();
    void hide_tray_menu();
    // A left click on the tray icon: hides a visible mini-menu, otherwise opens it above the icon.
    void toggle_tray_menu_at_icon(const IconRect& icon);
    void show_tray_menu_at_corner();
    // The window's focus went elsewhere: hide it.
    void on_tray_menu_window_event(bool active);

    // --- any thread: carried over to the UI thread; a read that gets no answer counts as failed ---
    bool exists_from_any_thread();
    bool visible_from_any_thread();
    std::optional<Point> outer_position_from_any_thread();
    std::optional<Size> outer_size_from_any_thread();
    void show_at_corner_from_any_thread();
    void hide_from_any_thread();

    // Set when the corner opened the mini-menu, cleared when the icon did or the menu was hidden; read by
    // the watcher.
    static bool opened_from_corner();

  private:
    template <class T>
    std::optional<T> ask_ui(std::function<T(TrayMenu&)> question);
    std::optional<Size> outer_size() const;
    void move_to(Point position);

    shell::Shell& shell_;
    shell::UiPoster post_;
    platform::EventSink& events_;
    platform::DesktopQueries& desktop_;
};

}  // namespace qv::tray
