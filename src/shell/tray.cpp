/*
 * Shows the tray icon and turns its menu and clicks into calls on the shell. create_tray first
 * makes sure there is an icon and that the tray accepts it, and only then changes how the main
 * window closes and starts the watcher, so a failed call leaves neither in effect. Menu choices go
 * through on_tray_menu_event, while a left click goes straight to the hook. TrayIcon keeps a plain
 * reference to the shell, which therefore has to outlive it.
 */
#include "shell/tray.hpp"

#include <wx/menu.h>
#include <wx/taskbar.h>
#include <wx/utils.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include "shell/shell.hpp"
#include "shell/wx_image.hpp"
#include "util/log.hpp"
#include "util/texts.hpp"

namespace qv::shell {
namespace {

enum MenuId { kOpenMenuId = wxID_HIGHEST + 1, kQuitMenuId };

class TrayIcon final : public wxTaskBarIcon {
  public:
    TrayIcon(Shell& shell, TrayHooks hooks) : shell_(shell), hooks_(std::move(hooks)) {
        Bind(
            wxEVT_MENU, [this](wxCommandEvent&) { on_tray_menu_event(shell_, kTrayOpenId); }, kOpenMenuId);
        Bind(
            wxEVT_MENU, [this](wxCommandEvent&) { on_tray_menu_event(shell_, kTrayQuitId); }, kQuitMenuId);
        // GTK reports a left click once, on the press, and never its release.
        Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) {
            if (!hooks_.left_click) return;
            const wxPoint pointer = wxGetMousePosition();
            hooks_.left_click(shell_, IconRect{pointer.x, pointer.y, 0, 0});
        });
    }

  protected:
    // wx shows this on the right button and deletes it afterwards.
    wxMenu* CreatePopupMenu() override {
        auto* menu = new wxMenu();
        menu->Append(kOpenMenuId, wxString::FromUTF8("Abrir Quorvane"));
        menu->Append(kQuitMenuId, wxString::FromUTF8("Salir"));
        return menu;
    }

  private:
    Shell& shell_;
    TrayHooks hooks_;
};

}  // namespace

Outcome create_tray(Shell& shell, TrayHooks hooks) {
    const auto& icon = shell.default_icon();
    if (!icon || icon->size <= 0) return fail(texts::default_icon_missing());
    // Taken out before the hooks move into the icon, because the watcher belongs to its thread.
    auto watcher = std::move(hooks.watcher);
    auto* tray = new TrayIcon(shell, std::move(hooks));
    if (!tray->SetIcon(wxBitmapBundle(wxBitmap(to_wx_image(*icon))),
                       wxString::FromUTF8(shell.config().product_name))) {
        tray->Destroy();
        return fail(texts::tray_unavailable());
    }
    shell.keep_tray(tray);
    const std::string& main_label = shell.config().main_window.label;
    // Applies only to a window that exists by now, so the main window has to be created first.
    if (shell.has_window(main_label)) shell.set_close_hides(main_label, true);
    if (watcher) {
        try {
            // Nothing joins the thread, so whatever the watcher captures must stay valid until the
            // process ends.
            std::thread(std::move(watcher)).detach();
        } catch (const std::system_error& e) {
            // A process that cannot start a thread here cannot run the hub either.
            log::err_line(e.what());
            std::abort();
        }
    }
    return success();
}

void on_tray_menu_event(Shell& shell, std::string_view id) {
    if (id == kTrayQuitId) return shell.quit(0);
    if (id == kTrayOpenId) shell.focus_main_window();
}

}  // namespace qv::shell
