// Macros: a button's list of steps (waits, registered actions, webhook calls that wait for their
// callback) run one after the other, with every phone told of the progress, the failure or the end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "transport/messages.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::macros {

namespace asio = boost::asio;

namespace macro_step {

struct Delay {
    std::uint64_t ms = 1000;
    bool operator==(const Delay&) const = default;
};
struct Action {
    std::string action_type;
    json action_data;  // null when the step gives none
    bool operator==(const Action&) const = default;
};
// The whole step object: its webhook settings are read only when the step runs.
struct Webhook {
    json step;
    bool operator==(const Webhook&) const = default;
};

}  // namespace macro_step

using MacroStep = std::variant<macro_step::Delay, macro_step::Action, macro_step::Webhook>;

// Reads {"steps":[…]}. The first bad step fails the whole macro, so nothing runs half-read.
Result<std::vector<MacroStep>> parse_macro(const json& action_data);

// What a running macro acts through. Each operation is awaited before the run goes on.
class MacroExecutor {
  public:
    virtual ~MacroExecutor() = default;
    virtual asio::awaitable<Outcome> run_action_step(std::string action_type, json action_data) = 0;
    virtual asio::awaitable<Outcome> run_webhook_step(json step) = 0;
    // To every connected phone; cannot fail.
    virtual asio::awaitable<void> send_macro_message(transport::ServerMsg msg) = 0;
};

// How a delay step waits; tests replace the run time's timer with one that returns at once.
using MacroSleep = std::function<asio::awaitable<void>(std::uint64_t ms)>;

// Waits on a steady timer of the calling coroutine's executor. A wait too long for the clock to
// represent waits for ever instead of overflowing into an immediate wake-up.
asio::awaitable<void> sleep_on_timer(std::uint64_t ms);

// Runs the steps in order: `macro_progress` before each step, `macro_failed` at the first failing
// step (the run ends there), `macro_done` after the last. The executor must outlive the run.
asio::awaitable<void> run_macro(MacroExecutor& executor, std::string button_id, std::vector<MacroStep> steps,
                                MacroSleep sleep = sleep_on_timer);

}  // namespace qv::macros
