#include "macros/app_state_executor.hpp"

#include "actions/registry.hpp"
#include "transport/connected_devices.hpp"
#include "util/runtime.hpp"
#include "webhook/webhook.hpp"

namespace qv::macros {

asio::awaitable<Outcome> AppMacroExecutor::run_action_step(std::string action_type, json action_data) {
    // The job owns everything it reads. It is a named local because g++ 12 destroys a lambda temporary
    // of a co_await expression twice.
    auto job = [app = app_, type = std::move(action_type), data = std::move(action_data)]() -> Outcome {
        return actions::run_registered_action(*app->actions, type, data);
    };
    co_return co_await run_blocking(*app_->blocking, std::move(job));
}

asio::awaitable<Outcome> AppMacroExecutor::run_webhook_step(json step) {
    co_return co_await webhook::run_webhook_step(*app_, std::move(step));  // app_ keeps the state alive
}

asio::awaitable<void> AppMacroExecutor::send_macro_message(transport::ServerMsg msg) {
    transport::broadcast(*app_->connected_devices, std::move(msg));
    co_return;
}

asio::awaitable<void> run_macro_task(std::string button_id, std::vector<MacroStep> steps,
                                     std::shared_ptr<AppState> app) {
    AppMacroExecutor executor(std::move(app));
    co_await run_macro(executor, std::move(button_id), std::move(steps));
}

}  // namespace qv::macros
