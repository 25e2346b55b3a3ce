// The one macro executor of the hub: action steps through the action table's built-in executors,
// webhook steps through the pending-execution map, messages to every connected phone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "actions/registry.hpp"
#include "macros/macro.hpp"
#include "webhook/webhook.hpp"

namespace qv::transport {
class ConnectedDevices;
}

namespace qv::macros {

// What a running macro uses of the hub besides the action table.
struct MacroDeps {
    webhook::WebhookDeps webhook;
    std::shared_ptr<transport::ConnectedDevices> phones;
};

class HubMacroExecutor final : public MacroExecutor {
  public:
    HubMacroExecutor(actions::ActionRunner actions, MacroDeps deps)
        : actions_(std::move(actions)), deps_(std::move(deps)) {}

    // Only built-in types run here: a macro step cannot start another macro or an integration.
    asio::awaitable<Outcome> run_action_step(std::string action_type, json action_data) override;
    asio::awaitable<Outcome> run_webhook_step(json step) override;
    asio::awaitable<void> send_macro_message(transport::ServerMsg msg) override;

  private:
    actions::ActionRunner actions_;
    MacroDeps deps_;
};

// A macro that runs to its end on its own, independent of the phone or page that started it; only the
// phones hear of it.
asio::awaitable<void> run_macro_task(std::string button_id, std::vector<MacroStep> steps,
                                     actions::ActionRunner actions, MacroDeps deps);

// The "macro" row of the action table: reads the steps and starts the task. The press is answered at
// once; an exception that escapes the task is written to the log.
asio::awaitable<Outcome> start_macro(MacroDeps deps, actions::ActionPress press,
                                     actions::ActionRunner actions);

}  // namespace qv::macros
