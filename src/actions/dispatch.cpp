#include "actions/dispatch.hpp"

#include <utility>

#include "util/runtime.hpp"

namespace qv::actions {

asio::awaitable<Outcome> dispatch_action(ActionRunner runner, ActionPress press) {
    const ActionRegistry& registry = *runner.registry;  // `runner` keeps the table alive for the call
    if (press.type == "open_app" && press.launch_key) registry.mark_launching(*press.launch_key);
    // Nothing that can block: no hand-off to another thread is worth its cost.
    if (registry.answers_in_memory(press.type))
        co_return run_registered_action(registry, press.type, press.data);
    const auto* row = registry.row(press.type);
    if (row != nullptr && !row->needs_blocking_pool()) {
        const AwaitedAction& awaited = row->awaited;
        co_return co_await awaited(std::move(press), runner);  // `runner` keeps the row alive
    }
    // A built-in executor that may block.
    co_return co_await run_builtin_action(std::move(runner), std::move(press.type), std::move(press.data));
}

asio::awaitable<Outcome> run_builtin_action(ActionRunner runner, std::string type, json data) {
    BlockingPool& pool = *runner.blocking;
    // The job owns what it reads, so it may outlive this coroutine. A named local: g++ 12 destroys a
    // lambda temporary of a co_await expression twice.
    auto job = [registry = std::move(runner.registry), type = std::move(type),
                data = std::move(data)]() -> Outcome { return run_registered_action(*registry, type, data); };
    co_return co_await run_blocking(pool, std::move(job));
}

}  // namespace qv::actions
