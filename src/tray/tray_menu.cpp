#include "tray/tray_menu.hpp"

#include <wx/frame.h>

#include <atomic>
#include <future>
#include <memory>

#include "util/log.hpp"
#include "util/texts.hpp"

namespace qv::tray {
namespace {

// Shared by the UI thread and the watcher, each only storing or loading the one flag.
std::atomic<bool> tray_menu_opened_from_corner{false};

// How long a watcher question waits for the UI thread; a busy or finished loop then counts as a failed
// read instead of holding the watcher (or the process's end) forever.
constexpr std::chrono::seconds kUiAnswerWait{2};

}  // namespace

shell::WindowConfig tray_menu_window_config() {
    shell::WindowConfig config;
    config.label = std::string(kTrayMenuLabel);
    config.page = "tray-menu.html";
    config.title = "Quorvane";
    config.width = TRAY_MENU_SIZE.width;
    config.height = TRAY_MENU_SIZE.height;
    config.visible = false;
    config.resizable = false;
    config.maximizable = false;
    config.decorations = false;
    config.always_on_top = true;
    config.skip_taskbar = true;
    return config;
}

TrayMenu::TrayMenu(shell::Shell& shell, platform::EventSink& events, platform::DesktopQueries& desktop)
    : shell_(shell), post_(shell.ui_poster()), events_(events), desktop_(desktop) {}

bool TrayMenu::opened_from_corner() {
    return tray_menu_opened_from_corner.load(std::memory_order_relaxed);
}

Outcome TrayMenu::ensure_tray_menu_window() {
    const std::string label(kTrayMenuLabel);
    if (shell_.has_window(label)) return success();
    auto created = shell_.create_window(tray_menu_window_config());
    if (!created) return fail(texts::tray_menu_creation_failed(created.error()));
    wxFrame* frame = shell_.frame(label);
    // Bound on each new window: the system may close the old one (Alt+F4), and the next opening builds
    // it again.
    frame->Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
        event.Skip();
        on_tray_menu_window_event(event.GetActive());
    });
    return success();
}

void TrayMenu::on_tray_menu_window_event(bool active) {
    if (!active) hide_tray_menu();
}

void TrayMenu::reveal_tray_menu() {
    const std::string label(kTrayMenuLabel);
    const bool was_visible = shell_.is_visible(label);
    shell_.show(label);
    shell_.focus(label);
    if (!was_visible) (void)events_.emit(std::string(kTrayMenuShowEvent), "null");
}

void TrayMenu::hide_tray_menu() {
    // A hidden mini-menu was opened from nowhere: every way of showing it sets the flag again, and while
    // it is clear the watcher leaves the UI thread alone.
    tray_menu_opened_from_corner.store(false, std::memory_order_relaxed);
    shell_.hide(std::string(kTrayMenuLabel));
}

std::optional<Size> TrayMenu::outer_size() const {
    const wxFrame* frame = shell_.frame(std::string(kTrayMenuLabel));
    if (frame == nullptr) return std::nullopt;
    const wxSize size = frame->GetSize();
    if (size.x <= 0 || size.y <= 0) return std::nullopt;
    return Size{size.x, size.y};
}

void TrayMenu::move_to(Point position) {
    if (wxFrame* frame = shell_.frame(std::string(kTrayMenuLabel))) frame->Move(position.x, position.y);
}

void TrayMenu::toggle_tray_menu_at_icon(const IconRect& icon) {
    const std::string label(kTrayMenuLabel);
    if (shell_.is_visible(label)) return hide_tray_menu();
    tray_menu_opened_from_corner.store(false, std::memory_order_relaxed);
    if (auto ready = ensure_tray_menu_window(); !ready) return log::err_line(ready.error());
    move_to(tray_menu_position_at_icon(icon, outer_size()));
    reveal_tray_menu();
}

void TrayMenu::show_tray_menu_at_corner() {
    tray_menu_opened_from_corner.store(true, std::memory_order_relaxed);
    if (auto ready = ensure_tray_menu_window(); !ready) return log::err_line(ready.error());
    const auto screen = desktop_.primary_display_size();
    // Without the display's size there is no corner to go to: the window opens where it last was.
    if (screen) move_to(tray_menu_position_at_corner(Size{screen->width, screen->height}, outer_size()));
    reveal_tray_menu();
}

template <class T>
std::optional<T> TrayMenu::ask_ui(std::function<T(TrayMenu&)> question) {
    auto answer = std::make_shared<std::promise<T>>();
    auto future = answer->get_future();
    post_([this, answer, question = std::move(question)](shell::Shell&) {
        answer->set_value(question(*this));
    });
    if (future.wait_for(kUiAnswerWait) != std::future_status::ready) return std::nullopt;
    return future.get();
}

bool TrayMenu::exists_from_any_thread() {
    return ask_ui<bool>([](TrayMenu& menu) { return menu.shell_.has_window(std::string(kTrayMenuLabel)); })
        .value_or(false);
}

bool TrayMenu::visible_from_any_thread() {
    return ask_ui<bool>([](TrayMenu& menu) { return menu.shell_.is_visible(std::string(kTrayMenuLabel)); })
        .value_or(false);
}

std::optional<Point> TrayMenu::outer_position_from_any_thread() {
    return ask_ui<std::optional<Point>>([](TrayMenu& menu) -> std::optional<Point> {
               const wxFrame* frame = menu.shell_.frame(std::string(kTrayMenuLabel));
               if (frame == nullptr) return std::nullopt;
               const wxPoint position = frame->GetPosition();
               return Point{position.x, position.y};
           })
        .value_or(std::nullopt);
}

std::optional<Size> TrayMenu::outer_size_from_any_thread() {
    return ask_ui<std::optional<Size>>([](TrayMenu& menu) { return menu.outer_size(); })
        .value_or(std::nullopt);
}

void TrayMenu::show_at_corner_from_any_thread() {
    // Waits like a read, so the next poll sees the window that this one opened.
    (void)ask_ui<bool>([](TrayMenu& menu) {
        menu.show_tray_menu_at_corner();
        return true;
    });
}

void TrayMenu::hide_from_any_thread() {
    post_([this](shell::Shell&) { hide_tray_menu(); });
}

}  // namespace qv::tray
