/*
 * Runs webhook calls against a local HTTP endpoint and checks the request sent, the outcome's text
 * and the entries left in the map of pending executions. A button's call ends with the endpoint's
 * answer and leaves its entry for a later callback. A step's call also waits for a report through
 * the sender in its entry, so the tests play the callback from inside the endpoint's responder.
 * Entries are added before the request leaves, and a failed call must take its own out again.
 */
#include "webhook/webhook.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "db/database.hpp"
#include "unit/webhook/http_target.hpp"
#include "util/runtime.hpp"

namespace qv::webhook {
namespace {

using namespace std::chrono_literals;
using net::HttpClient;
using testing::CapturedRequest;
using ::testing::HasSubstr;
using testing::HttpTarget;
using ::testing::StartsWith;

constexpr const char* kBaseUrl = "http://127.0.0.1:1430";
// Must stay equal to kBaseUrl plus the path that callback_url_for adds.
constexpr const char* kCallbackUrl = "http://127.0.0.1:1430/n8n/callback";

// Gives an empty string when the body is not JSON or has no text id. The `false` makes parse
// return a discarded value instead of throwing: responders call this on the endpoint's thread,
// where an uncaught exception would end the program.
std::string exec_id_in(const CapturedRequest& request) {
    const auto body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("_exec_id") || !body["_exec_id"].is_string()) return "";
    return body["_exec_id"].get<std::string>();
}

// The 4 that opens the third group is the UUID version, and 8, 9, a or b at the start of the
// fourth is its variant. Upper-case digits do not match.
bool is_uuid_v4(const std::string& text) {
    static const std::regex pattern("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(text, pattern);
}

// Each test gets a fresh fixture, so entries never carry over. The order of the members matters:
// the client uses the run time's blocking pool and must be destroyed before it.
class WebhookTest : public ::testing::Test {
  protected:
    // run_sync blocks until the coroutine has ended, so the references passed on stay valid
    // throughout and the map can be inspected right after.
    Outcome run_button(const json& data, std::string button_id = "b1") {
        return run_sync(runtime_.executor(),
                        run_webhook(http_, pending_, kBaseUrl, std::move(button_id), data));
    }
    // `wait` limits the wait for the callback and is separate from the client's own limit for the
    // HTTP call.
    Outcome run_step(const json& step, std::chrono::milliseconds wait = 10s) {
        return run_sync(runtime_.executor(), run_webhook_step(http_, pending_, kBaseUrl, step, wait));
    }

    Runtime runtime_{2};
    // The client's own time limit: calls wait for their answer, however slow a loaded machine makes it.
    HttpClient http_{runtime_.blocking()};
    PendingExecs pending_;  // holds senders bound to the run time: destroyed before it
};

// Both added members replace the caller's own of the same name. Keys come out in byte order:
// digits, capitals, underscore, small letters, hence 1x, A, _callback_url, _exec_id, b. Other
// kinds of JSON have no place for members and are sent unchanged.
TEST(WebhookBody, AddsTheExecutionToObjectsOnly) {
    struct Case {
        const char* payload;
        const char* body;
    };
    const Case cases[] = {
        {R"({"b":1,"A":true,"1x":0,"_exec_id":"old","_callback_url":"old"})",
         R"({"1x":0,"A":true,"_callback_url":"http://h/n8n/callback","_exec_id":"E","b":1})"},
        {R"({})", R"({"_callback_url":"http://h/n8n/callback","_exec_id":"E"})"},
        {R"([1,2])", R"([1,2])"},
        {R"("text")", R"("text")"},
        {R"(null)", R"(null)"},
        {R"(3.5)", R"(3.5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(webhook_body(json::parse(c.payload), "E", callback_url_for("http://h")), c.body);
    }
}

TEST_F(WebhookTest, SendsTheCallAsConfigured) {
    HttpTarget target([](const CapturedRequest&) { return HttpTarget::answer(200, "OK"); });
    const std::string url = target.url("/hook?x=1");
    struct Case {
        json data;
        const char* request_line;
        // The body for the execution id that was sent.
        std::function<std::string(const std::string& exec_id)> body;
        // An empty list means that the header must be absent, as for X-N, whose number is dropped;
        // a list with one empty string means sent with an empty value, as for X-E. The absent
        // Expect shows that the client does not ask for a 100 Continue before the body, which
        // HttpTarget does not send by itself.
        std::vector<std::pair<const char*, std::vector<std::string>>> headers;  // name: every value sent
    };
    // Wraps the two added members in the rest of the body. Sorting puts them after capitals and
    // before small letters, so A goes in `before` and b in `after`. Both strings are captured by
    // value because the returned function outlives this call.
    const auto with_exec = [](std::string before, std::string after) {
        return [=](const std::string& id) {
            return before + R"("_callback_url":")" + kCallbackUrl + R"(","_exec_id":")" + id + "\"" + after;
        };
    };
    // The GET row gives its array directly, so it falls back to {} and gains the two members; the
    // row before it gives "[1,2]" as text, which stays an array and gains none.
    const Case cases[] = {
        {{{"url", "  " + url + " \n"},
          {"method", "patch"},
          {"payload", {{"b", 1}, {"A", true}, {"_exec_id", "x"}}}},
         "PATCH /hook?x=1 HTTP/1.1",
         with_exec(R"({"A":true,)", R"(,"b":1})"),
         {{"Content-Type", {"application/json"}}}},
        {{{"url", url}, {"headers", {{"X-A", "1"}, {"X-N", 5}, {"X-E", ""}}}},
         "POST /hook?x=1 HTTP/1.1",
         with_exec("{", "}"),
         {{"X-A", {"1"}}, {"X-N", {}}, {"X-E", {""}}, {"Expect", {}}}},
        {{{"url", url}, {"method", ""}, {"payload", "[1,2]"}, {"headers", R"({"Authorization":"Bearer t"})"}},
         "POST /hook?x=1 HTTP/1.1",
         [](const std::string&) { return std::string("[1,2]"); },
         {{"Authorization", {"Bearer t"}}}},
        {{{"url", url}, {"method", "get"}, {"payload", json::array({1})}},
         "GET /hook?x=1 HTTP/1.1",
         with_exec("{", "}"),
         {}},
        // A caller's content type is sent after ours, not in its place.
        {{{"url", url}, {"headers", {{"Content-Type", "text/plain"}}}},
         "POST /hook?x=1 HTTP/1.1",
         with_exec("{", "}"),
         {{"Content-Type", {"application/json", "text/plain"}}}},
    };
    size_t seen = 0;
    size_t kept = 0;  // entries whose id the body does not show
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.dump());
        const auto outcome = run_button(c.data);
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        const auto requests = target.requests();
        // One request for each row, so back() below is the one this row sent.
        ASSERT_EQ(requests.size(), ++seen);
        const auto& request = requests.back();
        EXPECT_EQ(request.request_line, c.request_line);
        // The rows share one map. The array body shows no id, so its entry cannot be taken and
        // `kept` becomes 1; the next row then expects 2 entries, takes its own and leaves 1.
        ASSERT_EQ(pending_.size(), kept + 1);  // kept for the callback
        const std::string id = exec_id_in(request);
        if (id.empty()) {
            ++kept;
        } else {
            EXPECT_TRUE(is_uuid_v4(id)) << id;
            const auto entry = pending_.take(id);
            ASSERT_TRUE(entry.has_value());
            EXPECT_EQ(entry->button_id, "b1");
            EXPECT_FALSE(entry->notify.has_value());
        }
        EXPECT_EQ(request.body, c.body(id));
        // HttpTarget already cuts the body by the first such header, so what this adds is that the
        // header is sent exactly once.
        EXPECT_EQ(request.values_of("Content-Length"),
                  std::vector<std::string>{std::to_string(request.body.size())});
        for (const auto& [name, values] : c.headers) {
            SCOPED_TRACE(name);
            EXPECT_EQ(request.values_of(name), values);
        }
    }
}

// A workflow may call back before it answers the request, so an entry added only after the answer
// would come too late. Looking from inside the responder tests just that moment.
TEST_F(WebhookTest, RegistersTheExecutionBeforeTheRequestLeaves) {
    // Has no value until the responder runs, so a request that never arrives fails the comparison
    // below as well.
    std::optional<bool> registered;
    HttpTarget target([&](const CapturedRequest& request) {
        registered = pending_.contains(exec_id_in(request));
        return HttpTarget::answer(204, "No Content");
    });
    ASSERT_TRUE(run_button({{"url", target.url()}}, "b7").ok());
    EXPECT_EQ(registered, true);
    EXPECT_EQ(pending_.size(), 1u);
}

TEST_F(WebhookTest, FailedCallsLeaveNoEntry) {
    HttpTarget target([](const CapturedRequest& request) -> std::optional<std::string> {
        const auto status = request.values_of("X-Answer");
        if (status.empty()) return HttpTarget::answer(200, "OK");
        if (status.front() == "silent") return std::nullopt;
        // The Location header is there so that a client that followed the 302 would send a second
        // request, which the count of requests in the loop would show.
        return "HTTP/1.1 " + status.front() + "\r\nContent-Length: 0\r\nLocation: /elsewhere\r\n\r\n";
    });
    // The status travels to the target in a request header, so one endpoint can give each row its
    // own answer.
    const auto answering = [&](const char* status) {
        return json{{"url", target.url()}, {"headers", {{"X-Answer", status}}}};
    };
    const std::string payload_error = "payload: JSON inválido (" + read_json("{").error() + ")";
    struct Case {
        json data;
        std::string error;
        bool reaches_target;
    };
    // The method is put in capitals before it is checked, so the error shows PO ST for "po st".
    // The words after the status come from its number, not from the answer: "404 Nope" is reported
    // as Not Found. A line break in a header value is refused, as it would start another header
    // line, and so is a content length set by the caller.
    const Case cases[] = {
        {json::object(), "falta la URL del webhook", false},
        {{{"url", "   "}}, "falta la URL del webhook", false},
        {{{"url", target.url()}, {"headers", "[1]"}}, "cabeceras: JSON inválido", false},
        {{{"url", target.url()}, {"payload", "{"}}, payload_error, false},
        {{{"url", target.url()}, {"method", "po st"}}, "método HTTP inválido: PO ST", false},
        {{{"url", target.url()}, {"method", "GET\r\nX: y"}}, "método HTTP inválido: GET\r\nX: Y", false},
        {{{"url", target.url()}, {"method", "ñ"}}, "método HTTP inválido: Ñ", false},
        {answering("500 Internal Server Error"), "el webhook respondió 500 Internal Server Error", true},
        {answering("404 Nope"), "el webhook respondió 404 Not Found", true},
        {answering("302 Found"), "el webhook respondió 302 Found", true},  // not followed
        {answering("599 Odd"), "el webhook respondió 599 <unknown status code>", true},
        {{{"url", target.url()}, {"headers", {{"X A", "1"}}}},
         "no se pudo enviar el webhook: nombre de cabecera inválido: X A",
         false},
        {{{"url", target.url()}, {"headers", {{"X-Inj", "a\r\nX-B: c"}}}},
         "no se pudo enviar el webhook: valor de cabecera inválido: X-Inj",
         false},
        {{{"url", target.url()}, {"headers", {{"content-length", "1"}}}},
         "no se pudo enviar el webhook: cabecera no permitida: content-length",
         false},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.dump());
        const auto outcome = run_button(c.data);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.error);
        // Counts only the rows meant to reach the target, so a refused call that still sent
        // something would make the totals differ.
        if (c.reaches_target) ++seen;
        EXPECT_EQ(target.requests().size(), seen);
        EXPECT_EQ(pending_.size(), 0u);
    }
}

TEST_F(WebhookTest, UnreachableOrSilentEndpointsGiveTheClientsText) {
    testing::ClosedPort closed;
    HttpTarget silent([](const CapturedRequest&) { return std::nullopt; });
    HttpClient impatient{runtime_.blocking(), 500ms};  // the silent endpoint's answer never comes
    const std::string port = std::to_string(closed.port());
    struct Case {
        std::string url;
        std::vector<std::string> parts;  // the client's text, minus what varies (elapsed times)
    };
    // The silent row depends on the client's limit of 500 ms. Port 99999 is above the highest
    // possible 65535, so that URL is refused before any connection is tried.
    const Case cases[] = {
        {"http://127.0.0.1:" + port + "/hook",
         {"no se pudo enviar el webhook: Failed to connect to 127.0.0.1 port " + port + " after ",
          " ms: Couldn't connect to server"}},
        {silent.url(),
         {"no se pudo enviar el webhook: Operation timed out after ", " milliseconds with 0 bytes received"}},
        {"file:///etc/hostname", {"no se pudo enviar el webhook: Protocol \"file\" not supported"}},
        {"http://127.0.0.1:99999/hook",
         {"no se pudo enviar el webhook: URL using bad/illegal format or missing URL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The failure lies in the HTTP call that buttons and steps share, so both must give the
        // same text. The step must fail without using its ten-second wait, and neither may leave
        // an entry.
        for (const bool step : {false, true}) {
            const json data = {{"url", c.url}};
            const auto outcome = run_sync(runtime_.executor(),
                                          step ? run_webhook_step(impatient, pending_, kBaseUrl, data, 10s)
                                               : run_webhook(impatient, pending_, kBaseUrl, "b1", data));
            ASSERT_FALSE(outcome.ok());
            EXPECT_THAT(outcome.error(), StartsWith(c.parts.front()));
            // The parts after the first may stand anywhere, which leaves a gap for the elapsed
            // time between them.
            for (const auto& part : c.parts) EXPECT_THAT(outcome.error(), HasSubstr(part));
            EXPECT_EQ(pending_.size(), 0u);
        }
    }
}

// The callback is played before the endpoint answers, so the report arrives while the step's HTTP
// call is still open. The outcome must be kept until the step gets to its wait.
TEST_F(WebhookTest, StepEndsWithTheWorkflowsOutcome) {
    struct Case {
        const char* name;
        // What the workflow does with the step's entry while its call is still open.
        std::function<void(PendingExec&)> callback;
        std::optional<std::string> error;  // nothing: success
    };
    // Copies both arguments into the returned function, which runs later on the endpoint's thread,
    // after this call has ended.
    const auto report = [](std::string status, std::optional<std::string> message) {
        return [=](PendingExec& entry) { EXPECT_TRUE(entry.notify->send({status, message})); };
    };
    // Only the exact status "ok" is success, and its message is then ignored. Other statuses give
    // the message as the error, or a fixed text when there is none; an empty message still counts
    // as a message, so that row expects an empty error. A dropped sender has a text of its own.
    const Case cases[] = {
        {"ok", report("ok", std::nullopt), std::nullopt},
        {"ok with a message", report("ok", "listo"), std::nullopt},
        {"error with a message", report("error", "falló el flujo"), "falló el flujo"},
        {"error without a message", report("error", std::nullopt), "el webhook devolvió error"},
        {"empty status and message", report("", ""), ""},
        {"OK is not ok", report("OK", std::nullopt), "el webhook devolvió error"},
        {"sender dropped", [](PendingExec& entry) { entry.notify.reset(); }, "callback cancelado"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<bool> was_step_entry;
        HttpTarget target([&](const CapturedRequest& request) {
            auto entry = pending_.take(exec_id_in(request));
            // A step's entry holds a sender and no button id; a button's entry is the reverse.
            was_step_entry = entry && entry->notify && !entry->button_id;
            if (entry) c.callback(*entry);
            return HttpTarget::answer(200, "OK");
        });
        const auto outcome = run_step({{"url", target.url()}, {"payload", {{"k", "v"}}}});
        EXPECT_EQ(was_step_entry, true);
        // Tests whether an error is expected, not whether its text is empty: the row with the
        // empty message must fail too.
        if (c.error) {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error(), *c.error);
        } else {
            EXPECT_TRUE(outcome.ok()) << outcome.error();
        }
        const auto requests = target.requests();
        ASSERT_EQ(requests.size(), 1u);
        const std::string id = exec_id_in(requests[0]);
        EXPECT_EQ(requests[0].body, R"({"_callback_url":")" + std::string(kCallbackUrl) +
                                        R"(","_exec_id":")" + id + R"(","k":"v"})");
        EXPECT_EQ(pending_.size(), 0u);
    }
}

// The 202 completes the HTTP call but does not end the step. Nobody uses the sender, so the 20 ms
// run out and the step itself must take its entry out of the map.
TEST_F(WebhookTest, StepGivesUpAfterItsWaitAndRemovesItsEntry) {
    std::string exec_id;
    HttpTarget target([&](const CapturedRequest& request) {
        exec_id = exec_id_in(request);
        return HttpTarget::answer(202, "Accepted");
    });
    const auto outcome = run_step({{"url", target.url()}}, 20ms);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "tiempo de espera del webhook agotado");
    EXPECT_TRUE(is_uuid_v4(exec_id)) << exec_id;
    EXPECT_FALSE(pending_.contains(exec_id));
    EXPECT_EQ(pending_.size(), 0u);
    EXPECT_EQ(kWebhookStepWait, 30s);
}

// The rows fail at three stages: reading the settings, checking the method and judging the answer.
// In the last one the entry was already needed for the request, so it has to be removed on the way
// out.
TEST_F(WebhookTest, StepFailuresBeforeTheWaitLeaveNoEntry) {
    HttpTarget target(
        [](const CapturedRequest&) { return HttpTarget::answer(500, "Internal Server Error"); });
    struct Case {
        json step;
        const char* error;
    };
    const Case cases[] = {
        {{{"type", "webhook"}}, "falta la URL del webhook"},
        {{{"url", target.url()}, {"method", "a b"}}, "método HTTP inválido: A B"},
        {{{"url", target.url()}}, "el webhook respondió 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step.dump());
        const auto outcome = run_step(c.step);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_EQ(pending_.size(), 0u);
    }
}

TEST(WebhookWithDeps, UsesTheSharedClientMapAndBaseUrl) {
    // Declared first and so destroyed last: the client in `deps` uses its blocking pool.
    Runtime runtime{2};
    const WebhookDeps deps{.http = std::make_shared<HttpClient>(runtime.blocking()),
                           .pending = std::make_shared<PendingExecs>(),
                           .base_url = "http://192.0.2.7:1430"};
    HttpTarget target([&](const CapturedRequest& request) {
        auto step = deps.pending->take(exec_id_in(request));  // only a step's entry is taken
        if (step && step->notify) {
            step->notify->send({"ok", std::nullopt});
        } else if (step) {
            // take removes the entry before its kind is known, so a button's entry has to go back
            // under the same id; otherwise the check at the end would not find it.
            deps.pending->insert(exec_id_in(request), std::move(*step));
        }
        return HttpTarget::answer(200, "OK");
    });
    EXPECT_TRUE(run_sync(runtime.executor(), run_webhook(deps, "b3", {{"url", target.url()}})).ok());
    EXPECT_TRUE(run_sync(runtime.executor(), run_webhook_step(deps, {{"url", target.url()}})).ok());

    const auto requests = target.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The base URL appears only as text in the body. Nothing connects to it, as both calls go to
    // the local target.
    for (const auto& request : requests)
        EXPECT_EQ(json::parse(request.body)["_callback_url"], "http://192.0.2.7:1430/n8n/callback");
    // The calls ran one after the other, so the first request is the button's. Its entry is still
    // there, while the step's was taken by the responder, and taking this one empties the map.
    const auto button = deps.pending->take(exec_id_in(requests[0]));
    ASSERT_TRUE(button.has_value());
    EXPECT_EQ(button->button_id, "b3");
    EXPECT_EQ(deps.pending->size(), 0u);
}

}  // namespace
}  // namespace qv::webhook
