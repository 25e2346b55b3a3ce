// The tray icon with its menu ("Abrir Quorvane", "Salir"), and the main window that closing only hides:
// together they make the hub a tray application that ends only from the menu.
#pragma once

#include <functional>
#include <string_view>

#include "util/result.hpp"

namespace qv::shell {

class Shell;

inline constexpr std::string_view kTrayOpenId = "open";
inline constexpr std::string_view kTrayQuitId = "quit";

// Where the icon is on screen. The tray host does not say on X11: the pointer position at the click
// stands in for it, with size 0.
struct IconRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct TrayHooks {
    // A left click on the icon (the mini-menu toggles there); the right button opens the menu instead.
    std::function<void(Shell&, IconRect)> left_click;
    // Body of a thread started once and left running for the life of the process.
    std::function<void()> watcher;
};

// Puts the icon (the configuration's default icon, tooltip the product name) into the tray, makes a
// close request of "main" hide it, and starts the watcher. Fails with "icono por defecto no disponible"
// without an icon, or with the shell's error when the icon cannot be shown.
Outcome create_tray(Shell& shell, TrayHooks hooks = {});

// A tray menu item was chosen: "quit" ends the program with exit code 0, "open" brings "main" back
// (unminimize, show, focus); any other id does nothing.
void on_tray_menu_event(Shell& shell, std::string_view id);

}  // namespace qv::shell
