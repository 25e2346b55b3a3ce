/*
 * Wires the program together and then leaves it to background tasks. start_database comes first
 * and only launches the preparation; setup_app, on the UI thread, puts up the tray and main
 * window, waits for that result, builds the AppState the parts share, adds the action and command
 * tables and last spawns the Discord, server and monitor coroutines. The order matters: tasks may
 * touch the state on other threads as soon as they are spawned, so it is complete by then. A
 * missing data directory or database ends the process, while a tray failure is returned to the
 * caller.
 */
#include "lib/setup.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "actions/registry.hpp"
#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "content/prepare_database.hpp"
#include "discord/connection.hpp"
#include "discord/discord_state.hpp"
#include "discord/voice.hpp"
#include "macros/hub_executor.hpp"
#include "monitors/foreground.hpp"
#include "monitors/monitor_state.hpp"
#include "monitors/monitor_targets.hpp"
#include "monitors/state_monitor.hpp"
#include "net/http_client.hpp"
#include "obs/linux/secret_service_store.hpp"
#include "obs/obs_action.hpp"
#include "pairing/local_address.hpp"
#include "pairing/mdns.hpp"
#include "pairing/pairing_info.hpp"
#include "pairing/pending_pairings.hpp"
#include "platform/data_dir.hpp"
#include "platform/event_sink.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/x11_desktop_queries.hpp"
#include "server/http.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "transport/connected_devices.hpp"
#include "transport/content_state.hpp"
#include "tray/corner_watcher.hpp"
#include "tray/tray_menu.hpp"
#include "util/detached_task.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/texts.hpp"
#include "webhook/pending_execs.hpp"
#include "webhook/webhook.hpp"

namespace qv::lib {
namespace {

// Ends with the code run() documents for a fatal start-up failure. As it does not return,
// setup_app may dereference what it has just tested.
[[noreturn]] void fatal(std::string_view message) {
    log::err_line(message);
    // Threads of the run time, the database and the window system may still run: end without teardown.
    std::_Exit(101);
}

// The rows below are plain functions of their captures that return a named coroutine: no lambda is a
// coroutine itself, so nothing a coroutine uses lives in a lambda object.
void add_integration_rows(actions::ActionRegistry& table, const AppState& state) {
    // The deck held in memory must not keep serving the password the database no longer has.
    auto reread_deck = [content = state.content, pool = state.pool] {
        return transport::reread_content(content, pool);
    };
    // Rows copy the single handles they need and not the AppState. The table ends up inside that
    // state, so a row owning the state would keep both alive in a circle.
    const obs::ObsActionDeps obs_deps{state.pool, state.blocking, state.credentials, reread_deck};
    table.add("obs", [obs_deps](actions::ActionPress press, actions::ActionRunner) {
        // Only a button of the local database has stored data to clean of a legacy password.
        auto stored_button = press.stored_button ? std::optional<std::string>(press.button_id) : std::nullopt;
        return obs::run_obs_action(obs_deps, std::move(stored_button), std::move(press.data));
    });

    const webhook::WebhookDeps webhook_deps{state.http, state.pending_execs, state.base_url};
    table.add("n8n_webhook", [webhook_deps](actions::ActionPress press, actions::ActionRunner) {
        return webhook::run_webhook(webhook_deps, std::move(press.button_id), std::move(press.data));
    });

    const macros::MacroDeps macro_deps{webhook_deps, state.connected_devices};
    table.add("macro", [macro_deps](actions::ActionPress press, actions::ActionRunner runner) {
        return macros::start_macro(macro_deps, std::move(press), std::move(runner));
    });

    table.add("discord_action", [discord = state.discord](actions::ActionPress press, actions::ActionRunner) {
        // The command is read into its own string now, because `press` is gone when this lambda
        // returns and the coroutine only runs later. A missing command becomes "", which
        // run_discord_action refuses.
        return discord::run_discord_action(discord, discord::discord_command_of(press.data));
    });

    table.on_launching([monitor_state = state.monitor_state, phones = state.connected_devices,
                        events = state.app](const std::string& key) {
        static platform::NullEventSink nobody;  // a run without desktop pages
        monitors::mark_launching(*monitor_state, *phones, events ? *events : nobody, key);
    });
}

}  // namespace

std::shared_ptr<const actions::ActionRegistry> build_action_table(platform::Platform& platform,
                                                                  const AppState& state) {
    auto table = std::make_shared<actions::ActionRegistry>(actions::build_action_registry(platform));
    add_integration_rows(*table, state);
    return table;
}

// Fills either data_dir_error or pool, never both, and does not wait for the preparation. The
// caller must look at the error first, as without a data directory the future has no result to
// wait for.
std::unique_ptr<DatabaseStart> start_database(Runtime& runtime) {
    auto start = std::make_unique<DatabaseStart>();
    auto data_dir = platform::resolve_data_dir();
    if (!data_dir) {
        start->data_dir_error = data_dir.error();
        return start;
    }
    platform::create_data_dir(*data_dir);  // a failure here shows up as a database failure
    // The preparation runs on the run time's executor; a failure comes back in the future's
    // Result, and an escaped exception is thrown again by get().
    start->pool =
        asio::co_spawn(runtime.executor(), content::prepare_database((*data_dir / "velmoran.db").string()),
                       asio::use_future);
    return start;
}

Result<SetupResult> setup_app(shell::Shell& shell, Runtime& runtime, platform::LinuxPlatform& os,
                              DatabaseStart& database) {
    // Pages hear the hub's events through the shell; the platform's fan-out reaches them and any other
    // receiver (the automation socket of test builds).
    os.events()->add(shell.event_sink());
    // The fan-out itself, not a snapshot of its receivers: the automation sink that run() adds
    // after setup also hears what is emitted through `app`.
    std::shared_ptr<platform::EventSink> app = os.events();

    // The mini-menu and its watcher live as long as the process; the watcher's display connection is its own.
    const char* display = std::getenv("DISPLAY");
    auto* desktop = new platform::X11DesktopQueries(display ? display : "");
    auto* tray_menu = new tray::TrayMenu(shell, *app, *desktop);
    shell::TrayHooks tray_hooks{
        .left_click =
            [tray_menu](shell::Shell&, shell::IconRect icon) {
                tray_menu->toggle_tray_menu_at_icon({icon.x, icon.y, icon.width, icon.height});
            },
        .watcher = [tray_menu, desktop] { tray::watch_screen_corner(*tray_menu, *desktop); },
    };
    if (auto tray = shell::create_tray(shell, std::move(tray_hooks)); !tray) return tray.failure();

    const auto& args = shell.args();
    // Compared exactly: "--minimized" anywhere among the arguments skips showing the main window
    // here, "--minimized=1" does not.
    if (std::find(args.begin(), args.end(), "--minimized") == args.end()) shell.show("main");

    // Has to come before pool.get(): in this case no future was ever stored.
    if (database.data_dir_error) fatal(texts::data_dir_unresolved(*database.data_dir_error));

    const std::string address = pairing::local_ipv4();
    // The same address and port are advertised over mDNS below, and this text is also the base for
    // the webhook row and the pairing URL, so the three agree.
    const std::string base_url = "http://" + address + ":" + std::to_string(server::SERVER_PORT);
    const std::string pairing_token = pairing::new_pairing_token();
    auto mdns = pairing::advertise_mdns(address, server::SERVER_PORT);

    // The window loop waits here for what is left of the database's preparation: nothing may use the
    // state before the database is ready.
    auto pool = database.pool.get();
    // get() has used the future up, so setup_app can run only once for each DatabaseStart.
    if (!pool) fatal(pool.error());

    // `blocking` is a plain pointer into the runtime, which must therefore outlive the state;
    // run() never destroys it.
    auto state = std::make_shared<AppState>(AppState{
        .app = app,
        .pairing_token = pairing_token,
        .base_url = base_url,
        .mdns = std::move(mdns),
        .pool = *pool,
        .blocking = &runtime.blocking(),
        .connected_devices = transport::new_connected_devices(runtime.phone_executor()),
        .actions = nullptr,  // below: its rows take the handles made here
        .http = std::make_shared<net::HttpClient>(runtime.blocking()),
        .monitor_state = std::make_shared<monitors::MonitorState>(os.platform().clock),
        .monitor_targets = std::make_shared<monitors::MonitorTargets>(),
        .discord = discord::new_discord_state(),
        .pending_execs = std::make_shared<webhook::PendingExecs>(),
        .pending_pairings = std::make_shared<pairing::PendingPairings>(),
        .credentials = obs::make_secret_service_store(),
        .content = transport::new_content_memory(),
    });
    // Set before any task is spawned, so no other thread can be reading the state and no lock is
    // needed; the commands and tasks made afterwards find the table in place.
    state->actions = build_action_table(os.platform(), *state);
    auto commands = std::make_shared<commands::UiCommandTable>(state, runtime, os.platform());

    log::out_line("[pairing] URL de emparejamiento: " + base_url + "/?token=" + pairing_token);

    auto executor = runtime.executor();
    asio::co_spawn(executor,
                   discord::run_discord_loop(discord::DiscordDeps{
                       .blocking = state->blocking,
                       .discord = state->discord,
                       .monitor_state = state->monitor_state,
                       .phones = state->connected_devices,
                       .events = app,
                   }),
                   report_escaped(texts::discord_loop_failed));
    server::ServerOptions server_options;
    server_options.phones = runtime.phone_executors();
#ifndef QV_HOSTED_ACCOUNT
    server_options.account = server::local_account_proxy(server_options.err);
#endif
    // The server takes the whole state, which its shared_ptr keeps alive after setup has returned;
    // the other tasks get only the handles they use.
    asio::co_spawn(executor, server::server_task(state, std::move(server_options)),
                   report_escaped(texts::server_task_failed));
    asio::co_spawn(executor,
                   monitors::run_state_monitor(monitors::StateMonitorDeps{
                       .app = app,
                       .monitor_state = state->monitor_state,
                       .monitor_targets = state->monitor_targets,
                       .pool = state->pool,
                       .connected_devices = state->connected_devices,
                       .processes = os.platform().processes,
                   }),
                   report_escaped(texts::state_monitor_failed));
    // Needs neither the database nor the AppState, just the event fan-out and the platform's
    // window, process and clock access.
    asio::co_spawn(executor,
                   monitors::run_foreground_monitor(monitors::ForegroundMonitorDeps{
                       .app = app,
                       .window = os.platform().foreground,
                       .processes = os.platform().processes,
                       .clock = os.platform().clock,
                   }),
                   report_escaped(texts::foreground_monitor_failed));

    // run() keeps the command table for the pages' calls and the content memory for the last write
    // at exit.
    return SetupResult{std::move(state), std::move(commands)};
}

}  // namespace qv::lib
