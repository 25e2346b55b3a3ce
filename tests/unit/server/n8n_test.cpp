/*
 * Checks how the hub talks with n8n: which request bodies are read as JSON, where the outcome in a
 * callback goes, and when the mock workflow starts. The callback tests fill a fresh hub's map of
 * waiting executions, call the handler, then look at the phone's queue, the step's one-shot
 * receiver and the entries left in the map. The mock run tests give the handler an io_context of
 * their own, so that started work stays queued until they poll it or destroy it. Most expectations
 * sit in tables whose rows are independent, but the test of the run limit walks its rows in order
 * over one shared counter.
 */
#include "server/n8n.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "net/one_shot.hpp"
#include "unit/server/test_hub.hpp"
#include "webhook/pending_execs.hpp"
#include "webhook/webhook.hpp"

namespace qv::server {
namespace {

using Lines = std::vector<std::string>;
using webhook::CallbackOutcome;
using webhook::PendingExec;

// The handlers' context over the test hub's shared handles, as the server builds it.
N8nContext context_of(const test_support::TestHub& hub, asio::any_io_executor executor) {
    // The reference points into the hub's state, so the hub has to be alive while the context is
    // built.
    const auto& app = *hub.app();
    // The empty braces leave that member at its defaults; a test that needs other options changes
    // them on the finished context, as the one with max_mock_runs does.
    return N8nContext{
        {app.http, app.pending_execs, app.base_url}, app.connected_devices, {}, std::move(executor)};
}

TEST(IsJsonContentType, TakesJsonAndApplicationSuffixTypesOnly) {
    struct Case {
        const char* type;
        bool json;
    };
    // A type passes in two ways: its subtype is json, or it ends in +json. Letter case, outer
    // spaces and whatever follows a semicolon do not count, so "application/ld+JSON;profile=x"
    // passes by its suffix, while "application/jsonx" has neither form and "text/json" has the
    // wrong main type.
    const Case cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON", true},
        {"  application/json  ", true},
        {"application/vnd.api+json", true},
        {"application/ld+JSON;profile=x", true},
        {"", false},  // no Content-Type at all
        {"text/json", false},
        {"text/plain", false},
        {"application/jsonx", false},
        {"application/+json", false},  // a suffix needs a subtype before it
        {"application/", false},
        {"application", false},
        {"application/x json", false},
        {"application/x-www-form-urlencoded", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(is_json_content_type(c.type), c.json);
    }
}

TEST(ReadJsonBody, RefusesOtherTypesAndUnparsableBodiesBeforeAnyHandler) {
    struct Case {
        const char* type;
        const char* body;
        unsigned status;
        const char* text_prefix;
    };
    // The first two bodies are valid JSON, so their 415 can come from the type alone. The others
    // have the right type and fail in the parser: nothing to read, an object left open, text after
    // a complete value, and single quotes.
    const Case cases[] = {
        {"text/plain", R"({"id":"x"})", 415, "Expected request with `Content-Type: application/json`"},
        {"", R"({"id":"x"})", 415, "Expected request with `Content-Type: application/json`"},
        {"application/json", "", 400, "Failed to parse the request body as JSON: "},
        {"application/json", "{", 400, "Failed to parse the request body as JSON: "},
        {"application/json", "{} x", 400, "Failed to parse the request body as JSON: "},
        {"application/json", "{'id':1}", 400, "Failed to parse the request body as JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.body);
        const auto read = read_json_body(c.type, c.body);
        // The result holds either a refusal or the parsed value. The pointer is null when the body
        // was taken, so the check below must stop the test before the fields are read.
        const auto* refusal = std::get_if<HttpAnswer>(&read);
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->status, c.status);
        EXPECT_EQ(refusal->content_type, "text/plain; charset=utf-8");
        EXPECT_TRUE(refusal->body.starts_with(c.text_prefix)) << refusal->body;
        // The 415 text is fixed and compared whole. A 400 ends in the parser's own wording, so the
        // test asks for the known start and for something after it.
        if (c.status == 415) {
            EXPECT_EQ(refusal->body, c.text_prefix);
        } else {  // the reader's own text follows
            EXPECT_GT(refusal->body.size(), std::string_view(c.text_prefix).size());
        }
    }
}

TEST(ReadJsonBody, TakesAnyJsonValueWithTheLastOfRepeatedMembers) {
    struct Case {
        const char* body;
        json value;
    };
    // The value need not be an object: an array, a text and null are taken too. Where "id" comes
    // twice, "a" is overwritten and "b" stays.
    const Case cases[] = {
        {R"({"id":"a"})", json{{"id", "a"}}},
        {R"({"id":"a","id":"b"})", json{{"id", "b"}}},
        {"[1,2]", json::array({1, 2})},
        {"\"text\"", json("text")},
        {" null ", json(nullptr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto read = read_json_body("application/json", c.body);
        // Has to stop the test on a refusal, since std::get would throw on the next line.
        ASSERT_TRUE(std::holds_alternative<json>(read));
        EXPECT_EQ(std::get<json>(read), c.value);
    }
}

// What a callback did: the phones' messages, the waiting step's outcome, and the executions left.
struct CallbackEffect {
    // Messages in the order the phone's queue gave them, as exact JSON text, so the order of
    // members counts.
    Lines phone;
    // Empty when the step was handed nothing, which differs from an outcome whose status is an
    // empty text.
    std::optional<CallbackOutcome> step;
    // Ids still in the map after the callback; the one it named should be missing.
    std::vector<std::string> left;
};

TEST(N8nCallback, HandsTheOutcomeToTheWaitingStepOrElseToEveryPhone) {
    struct Case {
        const char* body;
        CallbackEffect effect;
    };
    // Waiting before each case: button executions b1 and b2 (of buttons B1 and B2) and macro step m1.
    const Case cases[] = {
        {R"({"id":"b1","status":"ok","message":"hecho"})",
         {{R"({"type":"webhook_event","exec_id":"b1","button_id":"B1","status":"ok","message":"hecho"})"},
          std::nullopt,
          {"b2", "m1"}}},
        {R"({"_exec_id":"b2","status":"error"})",
         {{R"({"type":"webhook_event","exec_id":"b2","button_id":"B2","status":"error","message":null})"},
          std::nullopt,
          {"b1", "m1"}}},
        // `id` wins over `_exec_id`.
        {R"({"id":"b1","_exec_id":"b2"})",
         {{R"({"type":"webhook_event","exec_id":"b1","button_id":"B1","status":"ok","message":null})"},
          std::nullopt,
          {"b2", "m1"}}},
        // An `id` that is not a text names the empty execution; b2 stays.
        {R"({"id":null,"_exec_id":"b2"})",
         {{R"({"type":"webhook_event","exec_id":"","button_id":null,"status":"ok","message":null})"},
          std::nullopt,
          {"b1", "b2", "m1"}}},
        // Status and message that are not texts count as absent.
        {R"({"id":"b1","status":3,"message":4})",
         {{R"({"type":"webhook_event","exec_id":"b1","button_id":"B1","status":"ok","message":null})"},
          std::nullopt,
          {"b2", "m1"}}},
        {"[1,2]",
         {{R"({"type":"webhook_event","exec_id":"","button_id":null,"status":"ok","message":null})"},
          std::nullopt,
          {"b1", "b2", "m1"}}},
        {R"({"id":"unknown","message":"x"})",
         {{R"({"type":"webhook_event","exec_id":"unknown","button_id":null,"status":"ok","message":"x"})"},
          std::nullopt,
          {"b1", "b2", "m1"}}},
        // A waiting step gets the outcome as it came, the empty status too; the phones get nothing.
        {R"({"id":"m1","status":"","message":"falló"})", {{}, CallbackOutcome{"", "falló"}, {"b1", "b2"}}},
        {R"({"id":"m1"})", {{}, CallbackOutcome{"ok", std::nullopt}, {"b1", "b2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // A callback takes its entry out of the map, so each case needs a hub of its own with all
        // three entries in place.
        test_support::TestHub hub;
        auto& pending = *hub.app()->pending_execs;
        // An entry without a sender but with a button belongs to a button press, and its outcome
        // goes to the phones with that button's id.
        pending.insert("b1", PendingExec{std::nullopt, "B1"});
        pending.insert("b2", PendingExec{std::nullopt, "B2"});
        // The sender moves into the map with the entry, as for a macro step, while the receiver
        // stays here to show what the step would get.
        auto [sender, receiver] = net::make_one_shot<CallbackOutcome>(hub.runtime().executor());
        pending.insert("m1", PendingExec{std::move(sender), std::nullopt});

        const N8nContext context = context_of(hub, hub.runtime().executor());
        // The answer is the same empty 200 in all cases, for an unknown id or a body that is no
        // object as well.
        EXPECT_EQ(n8n_callback(context, json::parse(c.body)), (HttpAnswer{200, "", ""}));

        CallbackEffect got;
        // Reading the queue to its end takes the phone off the hub, so this must follow the
        // callback; a message sent later would not be seen.
        got.phone = hub.phone_received();
        // Removing an entry also tells whether it was there. For m1 it destroys an unused sender
        // too, which is what ends the wait below. The fixed order of ids makes the list comparable
        // whatever order the map keeps.
        for (const char* id : {"b1", "b2", "m1"})
            if (pending.remove(id)) got.left.emplace_back(id);
        // The step's sender is used or dropped by now, so this does not wait.
        const auto received = hub.db.run(receiver.receive_for(test_support::TestHub::kHangGuard));
        // There is no value when the sender was dropped unused, and the step then stays empty, as
        // the button cases expect.
        if (received.value) got.step = *received.value;
        EXPECT_EQ(got.phone, c.effect.phone);
        EXPECT_EQ(got.step, c.effect.step);
        EXPECT_EQ(got.left, c.effect.left);
    }
}

TEST(N8nCallback, DropsTheOutcomeOfAStepThatStoppedWaiting) {
    test_support::TestHub hub;
    {
        // Only the sender outlives this block, inside the map. That is how things stand when a
        // step gives up before its callback arrives.
        auto [sender, receiver] = net::make_one_shot<CallbackOutcome>(hub.runtime().executor());
        hub.app()->pending_execs->insert("m1", PendingExec{std::move(sender), std::nullopt});
    }  // the step's receiver is gone, its entry still there
    const N8nContext context = context_of(hub, hub.runtime().executor());
    EXPECT_EQ(n8n_callback(context, json{{"id", "m1"}}), (HttpAnswer{200, "", ""}));
    // An outcome that cannot be delivered to its step is not passed on to the phones instead.
    EXPECT_EQ(hub.phone_received(), Lines{});
    // The entry is used up even though nobody received the outcome, so it does not stay in the map
    // for good.
    EXPECT_FALSE(hub.app()->pending_execs->contains("m1"));
}

TEST(MockN8nRun, StartsTheWorkflowOnlyForAnExecutionAndThisHubsOwnCallback) {
    struct Case {
        json body;
        bool started;
    };
    const std::string own = "http://127.0.0.1:1430/n8n/callback";
    const Case cases[] = {
        {json{{"_exec_id", "e1"}, {"_callback_url", own}}, true},
        {json{{"_exec_id", "e1"}}, false},
        {json{{"_callback_url", own}}, false},
        {json{{"_exec_id", ""}, {"_callback_url", own}}, false},
        {json{{"_exec_id", 5}, {"_callback_url", own}}, false},
        // Anywhere else would turn the hub into a relay for whoever asks.
        {json{{"_exec_id", "e1"}, {"_callback_url", "http://127.0.0.1:9/n8n/callback"}}, false},
        {json{{"_exec_id", "e1"}, {"_callback_url", "http://localhost:1430/n8n/callback"}}, false},
        {json{{"_exec_id", "e1"}, {"_callback_url", own + "?x=1"}}, false},
        {json::array({own}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        test_support::TestHub hub;
        // A private executor that nothing runs: a started workflow shows as work queued on it.
        asio::io_context io;
        const N8nContext context = context_of(hub, io.get_executor());
        // The caller gets the same answer whether or not a workflow started, so the difference has
        // to be read from the executor.
        EXPECT_EQ(mock_n8n_run(context, c.body),
                  (HttpAnswer{200, "application/json", R"({"accepted":true})"}));
        // poll runs what is ready without waiting for timers and returns how many handlers ran.
        // Zero therefore means that nothing was started.
        EXPECT_EQ(io.poll() > 0, c.started);
    }
}

TEST(MockN8nRun, RefusesRunsBeyondTheBoundAtOnceAndTakesThemAgainWhenOneEnds) {
    const std::string own = "http://127.0.0.1:1430/n8n/callback";
    const HttpAnswer accepted{200, "application/json", R"({"accepted":true})"};
    const HttpAnswer busy{503, "text/plain; charset=utf-8",
                          "demasiadas ejecuciones de prueba en curso (máximo 2); inténtalo de nuevo en unos "
                          "segundos"};
    struct Step {
        json body;
        HttpAnswer answer;
        // Runs counted after the step, including those that are only queued.
        std::size_t in_flight;  // afterwards
    };
    const Step steps[] = {
        {json{{"_exec_id", "e1"}, {"_callback_url", own}}, accepted, 1},
        {json{{"_exec_id", "e2"}, {"_callback_url", own}}, accepted, 2},
        {json{{"_exec_id", "e3"}, {"_callback_url", own}}, busy, 2},
        // Bodies that start nothing take no place and are answered as always, even at the bound.
        {json{{"_exec_id", "e4"}}, accepted, 2},
        {json{{"_exec_id", "e5"}, {"_callback_url", own}}, busy, 2},
    };
    test_support::TestHub hub;
    // Held by pointer so that the test can destroy it, with the runs inside, before the context
    // goes.
    auto io = std::make_unique<asio::io_context>();
    N8nContext context = context_of(hub, io->get_executor());
    // With two places, e1 and e2 bring the count to 1 and 2, then e3 is refused and leaves it at
    // 2.
    context.options.max_mock_runs = 2;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.body.dump());
        EXPECT_EQ(mock_n8n_run(context, step.body), step.answer);
        // Nothing has been polled yet, so the count shows that a place is taken within the call
        // itself. If it were taken when the run begins, a burst of requests could pass the limit.
        EXPECT_EQ(context.mock_runs->in_flight.load(), step.in_flight);
    }
    io->poll();  // both runs now wait on their timers
    EXPECT_EQ(context.mock_runs->in_flight.load(), 2u);
    // Destroying the io_context destroys the suspended runs, and each must give its place back on
    // that path as well as when it finishes.
    io.reset();  // the runs end without calling back, as at shutdown
    EXPECT_EQ(context.mock_runs->in_flight.load(), 0u);

    asio::io_context later;
    // The context still refers to the destroyed io_context, so it needs a live executor before it
    // is used again. The counter stays the same one, now back at 0.
    context.executor = later.get_executor();
    EXPECT_EQ(mock_n8n_run(context, json{{"_exec_id", "e6"}, {"_callback_url", own}}), accepted);
    EXPECT_EQ(later.poll() > 0, true);
}

TEST(MockCallbackBody, NamesTheExecutionWithTheFixedMessage) {
    // The raw string needs its js delimiter because the message ends in a parenthesis followed by
    // a quote, which would close a plain one. The quote inside the id must come out escaped, or
    // the body would not be valid JSON.
    const std::string expected =
        R"js({"id":"e\"1","message":"Workflow completado (mock n8n)","status":"ok"})js";
    EXPECT_EQ(mock_callback_body("e\"1"), expected);
}

}  // namespace
}  // namespace qv::server
