// The one macro executor of the hub: action steps through the action registry on the blocking pool,
// webhook steps through the pending-execution map, messages to every connected phone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/app_state.hpp"
#include "macros/macro.hpp"

namespace qv::macros {

class AppMacroExecutor final : public MacroExecutor {
  public:
    explicit AppMacroExecutor(std::shared_ptr<AppState> app) : app_(std::move(app)) {}

    // Only registered types run here: a macro step cannot start another macro or an integration.
    asio::awaitable<Outcome> run_action_step(std::string action_type, json action_data) override;
    asio::awaitable<Outcome> run_webhook_step(json step) override;
    asio::awaitable<void> send_macro_message(transport::ServerMsg msg) override;

  private:
    std::shared_ptr<AppState> app_;
};

// A macro started from a desktop page. It runs to its end on its own, independent of the page that
// started it; only the phones hear of it.
asio::awaitable<void> run_macro_task(std::string button_id, std::vector<MacroStep> steps,
                                     std::shared_ptr<AppState> app);

}  // namespace qv::macros
