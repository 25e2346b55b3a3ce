/*
 * Runs a button's macro against the hub's real services. start_macro checks the press, spawns
 * run_macro_task and returns; that task builds the executor and hands it to run_macro. From there
 * each step comes back through the executor, as a built-in action, a webhook call or a broadcast
 * to the phones.
 */
#include "macros/hub_executor.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "actions/dispatch.hpp"
#include "transport/connected_devices.hpp"
#include "util/detached_task.hpp"
#include "util/texts.hpp"

namespace qv::macros {

asio::awaitable<Outcome> HubMacroExecutor::run_action_step(std::string action_type, json action_data) {
    co_return co_await actions::run_builtin_action(actions_, std::move(action_type), std::move(action_data));
}

asio::awaitable<Outcome> HubMacroExecutor::run_webhook_step(json step) {
    co_return co_await webhook::run_webhook_step(deps_.webhook, std::move(step));
}

asio::awaitable<void> HubMacroExecutor::send_macro_message(transport::ServerMsg msg) {
    transport::broadcast(*deps_.phones, std::move(msg));
    co_return;
}

asio::awaitable<void> run_macro_task(std::string button_id, std::vector<MacroStep> steps,
                                     actions::ActionRunner actions, MacroDeps deps) {
    // The executor lives in this coroutine's frame, so the reference given to run_macro stays
    // valid across every suspension.
    HubMacroExecutor executor(std::move(actions), std::move(deps));
    co_await run_macro(executor, std::move(button_id), std::move(steps));
}

asio::awaitable<Outcome> start_macro(MacroDeps deps, actions::ActionPress press,
                                     actions::ActionRunner actions) {
    auto steps = parse_macro(press.data);
    // A bad step list fails the press itself; nothing has been spawned yet and no phone hears of
    // it.
    if (!steps) co_return steps.failure();
    // Detached: the press is answered now, and the macro tells the phones of its progress itself.
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(
        executor,
        run_macro_task(std::move(press.button_id), std::move(*steps), std::move(actions), std::move(deps)),
        report_escaped(texts::macro_task_failed));
    co_return success();
}

}  // namespace qv::macros
