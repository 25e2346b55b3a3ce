#include "commands/run_action.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "actions/registry.hpp"
#include "discord/voice.hpp"
#include "macros/app_state_executor.hpp"
#include "monitors/monitor_state.hpp"
#include "obs/obs_action.hpp"
#include "platform/event_sink.hpp"
#include "transport/connected_devices.hpp"
#include "util/exception_text.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/texts.hpp"
#include "webhook/webhook.hpp"

namespace qv::commands {
namespace {

platform::EventSink& desktop_events(AppState& app) {
    static platform::NullEventSink nobody;  // a run without desktop pages
    return app.app ? *app.app : nobody;
}

// A macro's run ends on its own; only a fault of ours can escape it.
void report_macro_end(std::exception_ptr escaped) {
    if (escaped) log::err_line(texts::macro_task_failed(exception_text(escaped)));
}

asio::awaitable<Outcome> start_macro(std::shared_ptr<AppState> app, ActionRequest request) {
    auto steps = macros::parse_macro(request.action_data);
    if (!steps) co_return steps.failure();
    // Detached: the press is answered now, and the macro tells the phones of its progress itself.
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor,
                   macros::run_macro_task(std::move(request.button_id), std::move(*steps), std::move(app)),
                   report_macro_end);
    co_return success();
}

asio::awaitable<Outcome> run_in_registry(std::shared_ptr<AppState> app, ActionRequest request) {
    // The job owns what it reads, so it may outlive this coroutine. A named local: g++ 12 destroys a
    // lambda temporary of a co_await expression twice.
    auto job = [app, type = std::move(request.action_type),
                data = std::move(request.action_data)]() -> Outcome {
        return actions::run_registered_action(*app->actions, type, data);
    };
    co_return co_await run_blocking(*app->blocking, std::move(job));
}

}  // namespace

asio::awaitable<Outcome> dispatch_action(std::shared_ptr<AppState> app, ActionRequest request) {
    const std::string& type = request.action_type;
    // Made before the action starts and kept whatever happens to it: the state monitor settles it.
    if (type == "open_app" && request.launch_key)
        monitors::mark_launching(*app->monitor_state, *app->connected_devices, desktop_events(*app),
                                 *request.launch_key);

    if (type == "obs") {
        // Only a button of the local database has stored data to clean of a legacy password.
        auto stored_button =
            request.stored_button ? std::optional<std::string>(request.button_id) : std::nullopt;
        auto& state = *app;  // `app` keeps the state alive for the whole call
        co_return co_await obs::run_obs_action(state, std::move(stored_button),
                                               std::move(request.action_data));
    }
    if (type == "macro") co_return co_await start_macro(std::move(app), std::move(request));
    if (type == "n8n_webhook") {
        auto& state = *app;  // `app` keeps the state alive for the whole call
        co_return co_await webhook::run_webhook(state, std::move(request.button_id),
                                                std::move(request.action_data));
    }
    if (type == "discord_action") {
        auto command = discord::discord_command_of(request.action_data);
        co_return co_await discord::run_discord_action(app->discord, std::move(command));
    }
    co_return co_await run_in_registry(std::move(app), std::move(request));
}

asio::awaitable<Outcome> run_action(std::shared_ptr<AppState> app, std::string action_type, json action_data,
                                    std::optional<std::string> state_key,
                                    std::optional<std::string> button_id) {
    ActionRequest request;
    request.action_type = std::move(action_type);
    request.action_data = std::move(action_data);
    request.launch_key = std::move(state_key);  // never falls back to the button id
    request.button_id = std::move(button_id).value_or("");
    co_return co_await dispatch_action(std::move(app), std::move(request));
}

}  // namespace qv::commands
