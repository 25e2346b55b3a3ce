#include "commands/run_action.hpp"

#include <utility>

#include "actions/dispatch.hpp"

namespace qv::commands {

asio::awaitable<Outcome> run_action(actions::ActionRunner runner, std::string action_type, json action_data,
                                    std::optional<std::string> state_key,
                                    std::optional<std::string> button_id) {
    actions::ActionPress press;
    press.type = std::move(action_type);
    press.data = std::move(action_data);
    press.launch_key = std::move(state_key);  // never falls back to the button id
    press.button_id = std::move(button_id).value_or("");
    co_return co_await actions::dispatch_action(std::move(runner), std::move(press));
}

}  // namespace qv::commands
