/*
 * Checks the two halves of a macro: turning its JSON into typed steps, and running those steps in
 * order against an executor. The parser tests are tables of JSON text with the expected steps or
 * the expected error. The run tests use a RecordingExecutor, whose single log holds actions,
 * webhooks, sent messages and fake sleeps, so one comparison proves both content and order. The
 * last tests use the real timer, and an executor that broadcasts to phones while one of them
 * leaves.
 */
#include "macros/macro.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "transport/connected_devices.hpp"

namespace qv::macros {
namespace {

using Lines = std::vector<std::string>;
using namespace macro_step;

// The largest delay a step can carry. It serves both as a parser limit and as the value that would
// overflow if it were carelessly added to the current time.
constexpr std::uint64_t kMaxMs = std::numeric_limits<std::uint64_t>::max();

// Records every call in one log. A step fails when its data says so: an action whose data has a text
// "fail", a webhook step with a text "fail".
class RecordingExecutor : public MacroExecutor {
  public:
    Lines log;
    std::function<void()> on_action;  // runs while an action step is under way

    // The call is logged before the hook and the outcome, so a step that fails still appears in
    // the log.
    asio::awaitable<Outcome> run_action_step(std::string action_type, json action_data) override {
        log.push_back("action " + action_type + " " + action_data.dump());
        if (on_action) on_action();
        co_return outcome_of(action_data);
    }
    asio::awaitable<Outcome> run_webhook_step(json step) override {
        log.push_back("webhook " + step.dump());
        co_return outcome_of(step);
    }
    // Messages share the log with the steps, which lets a test see that progress goes out before
    // the step it announces.
    asio::awaitable<void> send_macro_message(transport::ServerMsg msg) override {
        log.push_back("send " + transport::serialize_server_msg(msg));
        co_return;
    }

  private:
    static Outcome outcome_of(const json& data) {
        // The check is for a text, not for a non-empty one, so {"fail":""} is a failure with an
        // empty error. Null data, as an action without "action_data" has, is not an object and
        // succeeds. contains() must come before the lookup, because operator[] on a const json
        // requires the key to exist.
        if (data.is_object() && data.contains("fail") && data["fail"].is_string())
            return fail(data["fail"].get<std::string>());
        return success();
    }
};

// Any exception escaping the run fails the test through io.run().
void run_to_end(asio::io_context& io, asio::awaitable<void> task) {
    // The handler runs inside io.run(), so what it rethrows leaves run() and reaches the test.
    // With asio::detached an exception would not be handed to the test this way.
    asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
    // Returns when no work is left, so the log is complete once run_to_end() is back.
    io.run();
}

// For macros that are expected to parse. A parse error is reported here and yields no steps, so
// the calling test goes on and fails on its own comparison as well instead of dereferencing a
// missing value.
std::vector<MacroStep> parsed(const char* text) {
    auto steps = parse_macro(json::parse(text));
    EXPECT_TRUE(steps.ok()) << steps.error();
    return steps.ok() ? *steps : std::vector<MacroStep>{};
}

TEST(ParseMacro, ReadsEveryStepKindInOrder) {
    struct Case {
        const char* data;
        std::vector<MacroStep> steps;
    };
    // The limit is exact: 18446744073709551615 fits in 64 bits and is kept, while one more does
    // not fit, is no longer an integer to the JSON parser and becomes 1000. In the same way 10.0
    // and 1e3 are floating-point numbers in JSON and get the default, although their values are
    // whole.
    const Case cases[] = {
        {R"({"steps":[{"type":"delay","ms":250}]})", {Delay{250}}},
        {R"({"steps":[{"type":"delay","ms":0}]})", {Delay{0}}},
        {R"({"steps":[{"type":"delay","ms":18446744073709551615}]})", {Delay{kMaxMs}}},
        // Anything but a whole, non-negative integer waits the default second.
        {R"({"steps":[{"type":"delay"},{"type":"delay","ms":-5},{"type":"delay","ms":2.5},)"
         R"({"type":"delay","ms":"5"},{"type":"delay","ms":10.0},{"type":"delay","ms":1e3},)"
         R"({"type":"delay","ms":null},{"type":"delay","ms":18446744073709551616}]})",
         {Delay{1000}, Delay{1000}, Delay{1000}, Delay{1000}, Delay{1000}, Delay{1000}, Delay{1000},
          Delay{1000}}},
        {R"({"steps":[{"type":"action","action_type":"open_url","action_data":{"target":"https://x"},"x":1}]})",
         {Action{"open_url", json{{"target", "https://x"}}}}},
        // No data is null; the empty type is accepted here and means "no action" when it runs.
        {R"({"steps":[{"type":"action","action_type":""},{"type":"action","action_type":"a","action_data":null}]})",
         {Action{"", json()}, Action{"a", json()}}},
        // A webhook step keeps every key, read only when it runs.
        {R"({"steps":[{"type":"webhook","url":"http://h","extra":[1]}]})",
         {Webhook{json{{"type", "webhook"}, {"url", "http://h"}, {"extra", {1}}}}}},
        {R"({"other":1,"steps":[{"type":"webhook"},{"type":"delay","ms":1},{"type":"action","action_type":"a"}]})",
         {Webhook{json{{"type", "webhook"}}}, Delay{1}, Action{"a", json()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        const auto steps = parse_macro(json::parse(c.data));
        // An assertion, because the next line dereferences the result.
        ASSERT_TRUE(steps.ok()) << steps.error();
        EXPECT_EQ(*steps, c.steps);
    }
}

TEST(ParseMacro, FailsWithTheFirstProblem) {
    struct Case {
        const char* data;
        const char* error;
    };
    // A type that is missing or is not a text is reported as an unknown type with an empty name,
    // which is why some messages end after the colon. In the last two cases the order decides:
    // with "macro" before the incomplete action the unknown type is told, and with the two swapped
    // the missing "action_type" is.
    const Case cases[] = {
        {R"({})", "la macro no tiene 'steps'"},
        {R"([])", "la macro no tiene 'steps'"},
        {R"(null)", "la macro no tiene 'steps'"},
        {R"({"steps":{}})", "la macro no tiene 'steps'"},
        {R"({"steps":"[]"})", "la macro no tiene 'steps'"},
        {R"({"steps":[]})", "la macro no tiene pasos"},
        {R"({"steps":[{"type":"Delay","ms":1}]})", "tipo de paso desconocido: Delay"},  // case-sensitive
        {R"({"steps":[7]})", "tipo de paso desconocido: "},
        {R"({"steps":[{"type":5}]})", "tipo de paso desconocido: "},
        {R"({"steps":[{"ms":5}]})", "tipo de paso desconocido: "},
        {R"({"steps":[{"type":"action"}]})", "paso 'action' sin 'action_type'"},
        {R"({"steps":[{"type":"action","action_type":5}]})", "paso 'action' sin 'action_type'"},
        {R"({"steps":[{"type":"action","action_type":null}]})", "paso 'action' sin 'action_type'"},
        // Good steps before a bad one do not save the macro; only the first problem is told.
        {R"({"steps":[{"type":"delay"},{"type":"macro"},{"type":"action"}]})",
         "tipo de paso desconocido: macro"},
        {R"({"steps":[{"type":"action"},{"type":"macro"}]})", "paso 'action' sin 'action_type'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        const auto steps = parse_macro(json::parse(c.data));
        ASSERT_FALSE(steps.ok());
        EXPECT_EQ(steps.error(), c.error);
    }
}

TEST(RunMacro, SendsProgressBeforeEachStepAndEndsWithDoneOrTheFirstFailure) {
    struct Case {
        const char* name;
        const char* button;
        const char* macro;
        Lines log;
    };
    // The step index counts from 0 and the total covers the whole macro, even when it stops early.
    // In the case where the second of three fails, the log has progress 0, the sleep, progress 1,
    // the action and the failure at index 1; neither progress 2 nor macro_done follows. Webhook
    // lines list "fail" before "type" because dump() writes object keys in sorted order.
    const Case cases[] = {
        {"one delay of 0",
         "B",
         R"({"steps":[{"type":"delay","ms":0}]})",
         {R"(send {"type":"macro_progress","button_id":"B","step_index":0,"total":1})", "sleep 0",
          R"(send {"type":"macro_done","button_id":"B"})"}},
        {"every kind succeeds",
         "B",
         R"({"steps":[{"type":"action","action_type":"a","action_data":{"k":1}},{"type":"webhook","url":"u"},)"
         R"({"type":"delay","ms":5}]})",
         {R"(send {"type":"macro_progress","button_id":"B","step_index":0,"total":3})", R"(action a {"k":1})",
          R"(send {"type":"macro_progress","button_id":"B","step_index":1,"total":3})",
          R"(webhook {"type":"webhook","url":"u"})",
          R"(send {"type":"macro_progress","button_id":"B","step_index":2,"total":3})", "sleep 5",
          R"(send {"type":"macro_done","button_id":"B"})"}},
        {"the second of three fails",
         "B",
         R"({"steps":[{"type":"delay","ms":0},{"type":"action","action_type":"macro",)"
         R"("action_data":{"fail":"acción desconocida: macro"}},{"type":"delay","ms":0}]})",
         {R"(send {"type":"macro_progress","button_id":"B","step_index":0,"total":3})", "sleep 0",
          R"(send {"type":"macro_progress","button_id":"B","step_index":1,"total":3})",
          R"(action macro {"fail":"acción desconocida: macro"})",
          R"(send {"type":"macro_failed","button_id":"B","step_index":1,"error":"acción desconocida: macro"})"}},
        {"the first fails, with an empty button id",
         "",
         R"({"steps":[{"type":"webhook","fail":"callback cancelado"},{"type":"delay","ms":0}]})",
         {R"(send {"type":"macro_progress","button_id":"","step_index":0,"total":2})",
          R"(webhook {"fail":"callback cancelado","type":"webhook"})",
          R"(send {"type":"macro_failed","button_id":"","step_index":0,"error":"callback cancelado"})"}},
        {"an empty error text is still a failure",
         "B",
         R"({"steps":[{"type":"webhook","fail":""},{"type":"delay","ms":0}]})",
         {R"(send {"type":"macro_progress","button_id":"B","step_index":0,"total":2})",
          R"(webhook {"fail":"","type":"webhook"})",
          R"(send {"type":"macro_failed","button_id":"B","step_index":0,"error":""})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        RecordingExecutor executor;
        // Replaces the timer: a delay is written to the log and finishes at once, so a test can
        // check its length without waiting. The co_return makes the lambda a coroutine although it
        // awaits nothing.
        auto sleep = [&executor](std::uint64_t ms) -> asio::awaitable<void> {
            executor.log.push_back("sleep " + std::to_string(ms));
            co_return;
        };
        run_to_end(io, run_macro(executor, c.button, parsed(c.macro), sleep));
        EXPECT_EQ(executor.log, c.log);
    }
}

TEST(RunMacro, DelaysWaitOnTheRunTimeTimer) {
    asio::io_context io;
    RecordingExecutor executor;
    // No sleep function is passed, so these delays use the default one and the second really waits
    // a millisecond.
    run_to_end(io, run_macro(executor, "B", {Delay{0}, Delay{1}}));
    EXPECT_EQ(executor.log.back(), R"(send {"type":"macro_done","button_id":"B"})");

    // The largest delay must not wrap round into the past: it waits for ever.
    bool woke = false;
    // A separate context for a coroutine that is meant never to finish. It is declared after woke,
    // so it is destroyed first, while the flag that the suspended coroutine refers to still
    // exists.
    asio::io_context waiting;
    asio::co_spawn(
        waiting,
        [&]() -> asio::awaitable<void> {
            co_await sleep_on_timer(kMaxMs);
            woke = true;
        },
        asio::detached);
    // poll() runs only what is ready and returns, whereas run() would block on the pending timer.
    // The first round starts the coroutine; a deadline that had wrapped into the past would let a
    // later round resume it and set woke.
    for (int i = 0; i < 10; ++i) waiting.poll();
    EXPECT_FALSE(woke);
}

// Messages go to every phone through the registry; a phone that leaves mid-run stops nothing.
class BroadcastingExecutor : public RecordingExecutor {
  public:
    explicit BroadcastingExecutor(transport::ConnectedDevices& devices) : devices_(devices) {}
    // Overrides the recording version without calling it, so sent messages go to the phones and
    // the log keeps only the steps.
    asio::awaitable<void> send_macro_message(transport::ServerMsg msg) override {
        transport::broadcast(devices_, std::move(msg));
        co_return;
    }

  private:
    transport::ConnectedDevices& devices_;
};

TEST(RunMacro, KeepsRunningAndReachingOtherPhonesAfterTheStartingPhoneLeaves) {
    transport::ConnectedDevices devices;
    auto [starter_tx, starter_rx] = transport::make_outbox();
    auto [other_tx, other_rx] = transport::make_outbox();
    devices.insert("starter", std::move(starter_tx));
    devices.insert("other", std::move(other_tx));

    BroadcastingExecutor executor(devices);
    // Held in an optional so that the receiver can be destroyed in the middle of the run.
    std::optional<transport::OutboxReceiver> starter(std::move(starter_rx));
    // The hook runs in both actions. The first destroys the receiver after progress 0 has gone
    // out, and the second reset finds it empty and does nothing. The phone's entry is not removed
    // from the registry here, so later broadcasts meet a registered sender whose receiver is gone.
    executor.on_action = [&] { starter.reset(); };  // the phone that pressed the button disconnects

    asio::io_context io;
    run_to_end(io, run_macro(executor, "B",
                             parsed(R"({"steps":[{"type":"action","action_type":"a"},)"
                                    R"({"type":"action","action_type":"b"}]})")));
    EXPECT_EQ(executor.log, (Lines{R"(action a null)", R"(action b null)"}));

    // Ends the other phone's queue once it is drained; otherwise the reading loop below would have
    // no end to find.
    ASSERT_TRUE(devices.remove("other", other_rx));
    Lines seen;
    // A fresh context, because io has run out of work and is stopped; it would need a restart
    // before it could run anything again.
    asio::io_context reader;
    asio::co_spawn(
        reader,
        [&]() -> asio::awaitable<void> {
            while (auto msg = co_await other_rx.next()) seen.push_back(**msg);
        },
        asio::detached);
    reader.run();
    EXPECT_EQ(seen, (Lines{R"({"type":"macro_progress","button_id":"B","step_index":0,"total":2})",
                           R"({"type":"macro_progress","button_id":"B","step_index":1,"total":2})",
                           R"({"type":"macro_done","button_id":"B"})"}));
}

}  // namespace
}  // namespace qv::macros
