#include "lib/run.hpp"

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "lib/automation_socket.hpp"
#include "lib/setup.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/x11_global_hotkeys.hpp"
#include "platform/stop_signals.hpp"
#include "server/desktop_assets.hpp"
#include "shell/app_context.hpp"
#include "shell/shell.hpp"
#include "shell/shell_operations.hpp"
#include "transport/content_state.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace qv::lib {
namespace {

shell::ShellOperationDeps shell_operation_deps(shell::Shell& shell, Runtime& runtime,
                                               platform::LinuxPlatform& os) {
    shell::ShellOperationDeps deps;
    deps.product_name = shell.config().product_name;
    deps.version = shell.config().version;
    deps.identifier = shell.config().identifier;
    deps.launcher = &os.platform().launcher;
    deps.events = os.events().get();
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    deps.hotkeys = new platform::X11GlobalHotkeys(display ? display : "",
                                                  wayland && *wayland);  // lives with the process
    deps.run_blocking = [&runtime](std::function<void()> job) {
        runtime.blocking().submit(std::move(job), [] {});
    };
    shell::use_desktop_dialogs(deps);
    return deps;
}

}  // namespace

int run(int argc, char** argv) {
    log::ignore_sigpipe();
    platform::raise_descriptor_limit();

    shell::AssetLookup assets = [](std::string_view path) {
        return server::load_desktop_asset(server::DESKTOP_ASSETS, path);
    };
    // Built on its own thread with a large stack; a failure there ends the process with code 101.
    shell::AppContext context = shell::build_app_context_or_exit(std::move(assets));

    // Created on first use, as nothing else needs them before the window loop runs; never torn down.
    auto* runtime = new Runtime();
    platform::LinuxPlatform* os = nullptr;
    std::shared_ptr<commands::UiCommandTable> commands;  // set by the setup sequence, on the UI thread
    std::shared_ptr<shell::ShellOperations> operations;
    std::shared_ptr<transport::ContentMemory>
        content;  // the deck, whose writes may still be queued at the end

    // A stop signal ends the program as the tray's quit item does. One that comes before the window loop
    // runs is remembered and acted on as soon as it does. The quit is called with the lock let go: it
    // hands its call to the toolkit under the toolkit's own locks, and the UI thread takes ours from
    // inside the toolkit's calls, so holding ours across it would order the two locks both ways.
    struct StopRoute {
        std::mutex mutex;
        std::function<void(int)> quit;
        bool requested = false;
    };
    auto stop_route = std::make_shared<StopRoute>();
    platform::StopSignals stop_signals(runtime->executor(), [stop_route] {
        std::function<void(int)> quit;
        {
            std::lock_guard lock(stop_route->mutex);
            if (!stop_route->quit) {
                stop_route->requested = true;
                return;
            }
            quit = stop_route->quit;
        }
        quit(0);
    });

    shell::ShellHooks hooks;
    // The database is prepared on the run time while the window system starts and the main window's page
    // loads; setup waits only for what is left of it.
    std::unique_ptr<DatabaseStart> database;
    hooks.primary = [&] { database = start_database(*runtime); };
    hooks.setup = [&](shell::Shell& shell) -> Outcome {
        auto quit = shell.quit_from_any_thread();
        bool stop_requested = false;
        {
            std::lock_guard lock(stop_route->mutex);
            stop_route->quit = quit;
            stop_requested = stop_route->requested;
        }
        if (stop_requested) quit(0);
        os = new platform::LinuxPlatform();
        auto result = setup_app(shell, *runtime, *os, *database);
        if (!result) return result.failure();
        commands = result->commands;
        content = result->state->content;
        operations = std::make_shared<shell::ShellOperations>(shell_operation_deps(shell, *runtime, *os));
        if (automation_enabled()) start_automation_socket(shell, *runtime, *os);
        return success();
    };
    hooks.handle_command = [&](const CallOrigin& origin, const std::string& cmd, const json& args,
                               Reply reply) {
        if (operations && operations->dispatch(origin, cmd, args, reply)) return true;
        return commands && commands->dispatch(cmd, args, reply);
    };

    const int code = shell::run_shell(argc, argv, shell::shell_options(std::move(context)), std::move(hooks));
    // Tasks, the server and the database end with the process; nothing is saved or stopped first, but
    // the deck's changes the phones were already shown are written.
    if (content) run_sync(runtime->executor(), content->settled());
    std::_Exit(code);
}

}  // namespace qv::lib
