// The application shell on wxWidgets: the event loop, the windows with their web views, the command
// bridge, events to the pages, single instance. It knows nothing of the hub: the run routine gives it
// hooks (setup, command handler) and everything else reaches it through `Shell`.
//
// Threads: `run_shell` runs the event loop on the calling thread, which becomes the UI thread. Every
// `Shell` member must be called on the UI thread, except `emit`, `post_to_ui` and `event_sink`, which
// any thread may call. Hooks are called on the UI thread.
//
// Pages: every window shows a page of quorvane://localhost/, served from `ShellOptions::assets`. Only
// pages of that origin in our own windows reach the command handler; a call from anything else is
// dropped before dispatch. No window ever leaves that origin: other navigations (frames included) are
// refused and reported to `ShellHooks::foreign_navigation`, and window.open() opens nothing. The
// page-side contract (invoke, listen, channel) is described in shell/bridge.hpp.
//
// Web content: every window made while "main" exists shares main's web content process; views draw
// without GL compositing. A view whose content process ends on its own (a crash, the memory limit)
// says so on standard error and loads its page again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_sink.hpp"
#include "shell/app_config.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge.hpp"
#include "shell/default_icon.hpp"
#include "shell/single_instance.hpp"
#include "util/result.hpp"

class wxFrame;
class wxWebView;
class wxTaskBarIcon;

namespace qv::shell {

class Shell;

// Runs a function with the shell on the UI thread, from any thread; stays safe to call once the shell
// is gone (the function is then dropped).
using UiPoster = std::function<void(std::function<void(Shell&)>)>;

// A page tried to leave our origin: a navigation of a window or a frame (refused), or a new window
// (window.open is refused outright; a link with target=_blank arrives here with `new_window`).
struct ForeignNavigation {
    std::string window_label;
    std::string url;
    bool new_window = false;
};

struct ShellHooks {
    // Optional: runs once on the calling thread as soon as this process is known to be the only copy
    // and the window system has started, before any window exists. For work that can go on while the
    // main window and its page start (it must not touch the shell); `setup` comes later.
    std::function<void()> primary;
    // Runs once on the UI thread when the event loop is ready. A failure ends the program with
    // exit code 101 after "Failed to setup app: " + the error on standard error.
    std::function<Outcome(Shell&)> setup;
    // Every call of a page; see CommandHandler. Without one, every call is "Command … not found".
    CommandHandler handle_command;
    // The program was launched again; that launch has already ended with exit code 0. Default:
    // focus_main_window (the second launch's arguments and folder are not used).
    std::function<void(Shell&, const LaunchRequest&)> second_launch;
    // Optional: told after a refused navigation, e.g. to hand a web link to the browser.
    std::function<void(Shell&, const ForeignNavigation&)> foreign_navigation;
};

struct ShellOptions {
    AppConfig config = compiled_app_config();  // identity (web storage, single instance) and "main"
    AssetLookup assets;                        // our pages
    std::optional<IconImage> default_icon;     // windows and tray
    bool single_instance = true;
};

// The options a built application context gives.
ShellOptions shell_options(AppContext context);

// Claims the single instance (a later launch hands over its arguments and this returns 0 at once,
// before any window exists), starts the window system, creates "main" (hidden unless its config says
// otherwise), calls `hooks.setup` once the loop runs, and runs the loop until `Shell::quit`.
// Returns the exit code: the one given to quit, 101 when the window system or "main" cannot start
// ("error al ejecutar la aplicación wxWidgets: …" on standard error) or setup fails. The caller ends
// the process with it; background threads of the hub need not be stopped first.
int run_shell(int argc, char** argv, ShellOptions options, ShellHooks hooks);

class Shell final : public platform::EventSink {
  public:
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // --- any thread ---
    // Delivers the event to every page of ours, in every window, to its `listen` handlers. An empty
    // payload means null; a payload that is not JSON text is refused. Never waits for the UI thread.
    Outcome emit(const std::string& event, const std::string& json_payload) override;
    // Runs `fn` on the UI thread soon; dropped once the loop has ended.
    void post_to_ui(std::function<void()> fn);
    // An EventSink that stays safe to call after the shell is gone (events are then dropped).
    std::shared_ptr<platform::EventSink> event_sink();
    // Ends the loop as `quit` does, from any thread; safe to call after the shell is gone (then nothing).
    std::function<void(int exit_code)> quit_from_any_thread();
    UiPoster ui_poster();

    // --- UI thread ---
    const AppConfig& config() const;
    const std::optional<IconImage>& default_icon() const;
    const std::vector<std::string>& args() const;  // the program's arguments, its name first

    // A new window with its web view on `config.page`; shown when `config.visible`.
    Outcome create_window(const WindowConfig& config);
    bool has_window(const std::string& label) const;
    // Window operations; on a window that does not exist they do nothing (reads answer false).
    void show(const std::string& label);
    void hide(const std::string& label);
    void unminimize(const std::string& label);
    void focus(const std::string& label);
    bool is_visible(const std::string& label) const;
    bool is_minimized(const std::string& label) const;
    // A close request, as from the title bar.
    void request_close(const std::string& label);
    // From now on a close request hides the window instead of destroying it.
    void set_close_hides(const std::string& label, bool hides);
    // The wx objects, for placement and tests; null when there is no such window.
    wxFrame* frame(const std::string& label) const;
    wxWebView* web_view(const std::string& label) const;

    // The main window ("main"): unminimize, show, focus, in this order; nothing when it does not exist.
    void focus_main_window();

    // Runs a call through the command handler exactly as a page's call would run, for callers that are
    // not pages (an automation socket); `reply` gets the answer.
    void dispatch(const CallOrigin& origin, const std::string& cmd, const json& args, Reply reply);
    // Feeds a page's channel (see bridge.hpp) in the window `label`.
    void send_to_channel(const std::string& label, std::int64_t channel, const std::string& json_payload);

    // Keeps the tray icon alive until quit, which removes it.
    void keep_tray(wxTaskBarIcon* tray);
    // Ends the event loop; run_shell then returns `exit_code`.
    void quit(int exit_code);

    struct Impl;

  private:
    friend class ShellApp;
    explicit Shell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::shell
