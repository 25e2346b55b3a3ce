// The shell's operations that our pages may call besides the hub's commands: start at log-in, dialogs,
// text files, global shortcuts, address opening, events and a few basic queries. Every call is checked
// against the permission table first (the calling window's label and its page's origin); a refused
// call runs nothing and fails with "Command <name> not allowed by ACL".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/event_sink.hpp"
#include "platform/global_hotkeys.hpp"
#include "platform/process_launcher.hpp"
#include "shell/bridge.hpp"
#include "shell/dialogs.hpp"
#include "shell/file_scope.hpp"
#include "shell/permissions.hpp"

class wxWindow;

namespace qv::shell {

struct ShellOperationDeps {
    const PermissionTable* table = &compiled_permission_table();
    std::string product_name = "Quorvane";
    std::string version = "0.1.0";
    std::string identifier = "com.quorvane.app";
    platform::ProcessLauncher* launcher = nullptr;  // address opening
    platform::GlobalHotkeys* hotkeys = nullptr;
    platform::EventSink* events = nullptr;  // what a page emits reaches every receiver of the hub's events
    // Runs file and opener work off the UI thread; without one the work runs where it is called.
    std::function<void(std::function<void()>)> run_blocking;
    // The desktop's dialogs; tests put their own answers here.
    std::function<void(const CallOrigin&, const std::string& title, const std::string& message, MessageKind)>
        message_dialog;
    std::function<std::vector<std::string>(const CallOrigin&, const FileDialogOptions&)> open_dialog;
    std::function<std::optional<std::string>(const CallOrigin&, const FileDialogOptions&)> save_dialog;
};

// The wx dialogs, over the calling window when it is one of the shell's.
void use_desktop_dialogs(ShellOperationDeps& deps);

class ShellOperations {
  public:
    explicit ShellOperations(ShellOperationDeps deps);
    ~ShellOperations();

    // False when `cmd` is not in the shell operations' form (the hub's commands then take it). Called on
    // the UI thread; answers through `reply`.
    bool dispatch(const CallOrigin& origin, const std::string& cmd, const json& args, const Reply& reply);

    FileScope& file_scope() { return *scope_; }

  private:
    struct Registration {
        std::string window_label;
        std::int64_t channel = 0;
    };
    void run(const Reply& reply, std::function<Result<std::string>()> job);
    void run_file_operation(std::string_view cmd, const json& args, const CheckedGrants& grants,
                            const Reply& reply);
    void run_shortcut_operation(const CallOrigin& origin, std::string_view cmd, const json& args,
                                const Reply& reply);

    ShellOperationDeps deps_;
    std::shared_ptr<FileScope> scope_ = std::make_shared<FileScope>();
    std::mutex shortcuts_mutex_;
    std::map<std::string, Registration> shortcuts_;  // by the hotkey's one spelling
};

}  // namespace qv::shell
