/*
 * Turns a button's JSON into typed steps and plays them through an executor. parse_macro builds
 * the whole list before anything runs; run_macro then walks it, and run_step picks a wait, an
 * action or a webhook by the type each variant holds. A failed outcome travels back from run_step
 * to run_macro, which reports it and stops.
 */
#include "macros/macro.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/json_fields.hpp"
#include "util/texts.hpp"

namespace qv::macros {
namespace {

constexpr std::uint64_t kDefaultDelayMs = 1000;

// Only a whole, non-negative JSON integer counts; 2.5, 10.0, -5 and "5" all fall back to the default.
std::uint64_t delay_ms(const json& step) {
    return optional_count(step, "ms").value_or(kDefaultDelayMs);
}

// Arguments of calls inside a co_await are built as named locals first: g++ 12 may destroy a temporary
// made in a co_await expression twice.
asio::awaitable<Outcome> run_step(MacroExecutor& executor, const MacroStep& step, const MacroSleep& sleep) {
    if (const auto* delay = std::get_if<macro_step::Delay>(&step)) {
        co_await sleep(delay->ms);
        co_return success();
    }
    if (const auto* action = std::get_if<macro_step::Action>(&step)) {
        std::string type = action->action_type;
        json data = action->action_data;
        co_return co_await executor.run_action_step(std::move(type), std::move(data));
    }
    // The other two alternatives have returned by now, so std::get cannot throw. A new kind of
    // step needs its own branch above this line.
    json webhook = std::get<macro_step::Webhook>(step).step;
    co_return co_await executor.run_webhook_step(std::move(webhook));
}

}  // namespace

Result<std::vector<MacroStep>> parse_macro(const json& action_data) {
    const json* list = json_member(action_data, "steps");
    if (list == nullptr || !list->is_array()) return fail(texts::macro_without_steps());

    std::vector<MacroStep> steps;
    steps.reserve(list->size());
    for (const json& element : *list) {
        // An element without a type reads as an empty one and ends in the unknown-type failure
        // below.
        const std::string type = optional_string(element, "type").value_or("");
        if (type == "delay") {
            steps.emplace_back(macro_step::Delay{delay_ms(element)});
        } else if (type == "webhook") {
            steps.emplace_back(macro_step::Webhook{element});
        } else if (type == "action") {
            auto action_type = optional_string(element, "action_type");
            if (!action_type) return fail(texts::action_step_without_type());
            const json* data = json_member(element, "action_data");
            steps.emplace_back(macro_step::Action{std::move(*action_type), data ? *data : json()});
        } else {
            return fail(texts::unknown_step_type(type));
        }
    }
    if (steps.empty()) return fail(texts::macro_without_any_step());
    return steps;
}

asio::awaitable<void> sleep_on_timer(std::uint64_t ms) {
    using Clock = std::chrono::steady_clock;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto now = Clock::now();
    // Whole milliseconds left before the clock's last instant, rounded down, so adding any smaller
    // wait cannot overflow. The comparison also guards the signed cast: 2^64-1 ms would become -1
    // there and the timer would fire at once.
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    if (ms >= static_cast<std::uint64_t>(room.count()))
        timer.expires_at(Clock::time_point::max());
    else
        timer.expires_at(now + std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> run_macro(MacroExecutor& executor, std::string button_id, std::vector<MacroStep> steps,
                                MacroSleep sleep) {
    // An empty function passed by a caller also gets the timer, since calling it would throw.
    if (!sleep) sleep = sleep_on_timer;
    const std::uint64_t total = steps.size();
    for (std::uint64_t i = 0; i < total; ++i) {
        // The index counts from 0: three steps announce 0, 1 and 2 of 3. If the second fails, the
        // failure carries index 1, the third is not announced, and no done message follows.
        transport::ServerMsg progress = transport::server_msg::MacroProgress{button_id, i, total};
        co_await executor.send_macro_message(std::move(progress));
        const Outcome outcome = co_await run_step(executor, steps[i], sleep);
        if (!outcome) {
            transport::ServerMsg failed = transport::server_msg::MacroFailed{button_id, i, outcome.error()};
            co_await executor.send_macro_message(std::move(failed));
            co_return;
        }
    }
    transport::ServerMsg done = transport::server_msg::MacroDone{button_id};
    co_await executor.send_macro_message(std::move(done));
}

}  // namespace qv::macros
