#include "server/n8n.hpp"

#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/http_client.hpp"
#include "transport/connected_devices.hpp"
#include "util/ascii_case.hpp"
#include "util/detached_task.hpp"
#include "util/json_fields.hpp"
#include "util/texts.hpp"
#include "webhook/pending_execs.hpp"
#include "webhook/webhook.hpp"

namespace qv::server {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// Letters, digits and the marks HTTP allows in a token. Empty text is refused, which is why
// "/json" and "application/" both fail in is_json_content_type.
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// Strips spaces and tabs only. The result points into the caller's text, and is empty when there
// is nothing else in it.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A member's text; `absent` when there is no such member, and the empty text when it is not a text.
std::optional<std::string> text_member(const json& body, const char* name) {
    if (json_member(body, name) == nullptr) return std::nullopt;
    return optional_string(body, name).value_or("");
}

HttpAnswer accepted_answer() {
    JsonWriter writer;
    writer.begin_object().member("accepted", true).end_object();
    return HttpAnswer{200, "application/json", writer.take()};
}

// Holds one place among the stand-in runs in flight and gives it back when the run's frame goes, however
// the run ends.
class MockRunSlot {
  public:
    explicit MockRunSlot(std::shared_ptr<MockRuns> runs) : runs_(std::move(runs)) {}
    // Moving empties the other slot's pointer, so its destructor gives nothing back and one place
    // is never returned twice.
    MockRunSlot(MockRunSlot&& other) noexcept = default;
    MockRunSlot(const MockRunSlot&) = delete;
    MockRunSlot& operator=(const MockRunSlot&) = delete;
    MockRunSlot& operator=(MockRunSlot&&) = delete;
    ~MockRunSlot() {
        if (runs_) runs_->in_flight.fetch_sub(1);
    }

  private:
    std::shared_ptr<MockRuns> runs_;
};

// A failed exchange reloads `now`, so the limit is checked again before each new try. With a limit
// of 64 and 63 runs in flight, two racing requests cannot both get in: one raises the count to 64,
// the other then reads 64 and gets nothing.
std::optional<MockRunSlot> take_mock_run_slot(const std::shared_ptr<MockRuns>& runs, std::size_t limit) {
    std::size_t now = runs->in_flight.load();
    do {
        if (now >= limit) return std::nullopt;
    } while (!runs->in_flight.compare_exchange_weak(now, now + 1));
    return MockRunSlot(runs);
}

// The slot is taken by value so that it lives in this coroutine's frame: the place stays occupied
// through the delay and the callback, and is freed even if the frame is destroyed before the run
// finishes.
asio::awaitable<void> counted_mock_workflow([[maybe_unused]] MockRunSlot slot,
                                            std::shared_ptr<net::HttpClient> http,
                                            std::string callback_url, std::string exec_id,
                                            std::chrono::milliseconds delay) {
    co_await mock_n8n_workflow(std::move(http), std::move(callback_url), std::move(exec_id), delay);
}

constexpr N8nRoute kRoutes[] = {
    {"/n8n/callback", &n8n_callback},
    {"/mock-n8n/run", &mock_n8n_run},
};

}  // namespace

bool is_json_content_type(std::string_view content_type) {
    // Without a ';' the whole text is kept. "Application/JSON; charset=utf-8" is cut to
    // "Application/JSON", and the parameters are not examined.
    const std::string_view essence = trim(content_type.substr(0, content_type.find(';')));
    const auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view type = essence.substr(0, slash);
    const std::string_view subtype = essence.substr(slash + 1);
    if (!is_token(type) || !is_token(subtype) || !equals_ignoring_ascii_case(type, "application"))
        return false;
    if (equals_ignoring_ascii_case(subtype, "json")) return true;
    // Something must stand before the suffix: "ld+json" passes, while a bare "+json" is five
    // characters long and does not.
    return subtype.size() > 5 && equals_ignoring_ascii_case(subtype.substr(subtype.size() - 5), "+json");
}

std::variant<json, HttpAnswer> read_json_body(std::string_view content_type, std::string_view body) {
    if (!is_json_content_type(content_type))
        return HttpAnswer{415, std::string(kPlainText), texts::json_content_type_expected()};
    // Workflow tools are not ours: take any well-formed JSON, a repeated member keeping its last value.
    JsonReadOptions options;
    options.reject_duplicate_keys = false;
    auto value = read_json(body, options);
    if (!value) return HttpAnswer{400, std::string(kPlainText), texts::json_body_unparsable(value.error())};
    return std::move(*value);
}

HttpAnswer n8n_callback(const N8nContext& context, const json& body) {
    // `_exec_id` is consulted only when `id` is absent. An `id` that is not a text gives an empty
    // id: {"id":7,"_exec_id":"a"} does not fall back to "a".
    std::optional<std::string> id = text_member(body, "id");
    if (!id) id = text_member(body, "_exec_id");
    std::string exec_id = id.value_or(std::string());

    std::optional<webhook::PendingExec> entry;
    // With no table of waiting executions the entry stays empty, and the callback is handled as
    // one nobody waits for.
    if (context.webhook.pending) entry = context.webhook.pending->take(exec_id);

    // A status that is missing or not a text counts as "ok"; a message in that state stays absent.
    std::string status = optional_string(body, "status").value_or("ok");
    std::optional<std::string> message = optional_string(body, "message");

    // A waiting step gets the outcome alone: the return below skips the broadcast. An entry
    // without `notify` goes on to the phones, carrying its button id.
    if (entry && entry->notify) {
        // A step that stopped waiting has dropped its receiver; its outcome has nowhere to go.
        (void)entry->notify->send(webhook::CallbackOutcome{std::move(status), std::move(message)});
        return HttpAnswer{};
    }
    // Also for an unknown or empty id: phones show the outcome of a workflow they did not start too.
    std::optional<std::string> button_id = entry ? entry->button_id : std::nullopt;
    if (context.phones) {
        transport::server_msg::WebhookEvent event{std::move(exec_id), std::move(button_id), std::move(status),
                                                  std::move(message)};
        transport::broadcast(*context.phones, transport::ServerMsg(std::move(event)));
    }
    return HttpAnswer{};
}

HttpAnswer mock_n8n_run(const N8nContext& context, const json& body) {
    std::string exec_id = optional_string(body, "_exec_id").value_or(std::string());
    std::string callback_url = optional_string(body, "_callback_url").value_or(std::string());
    const webhook::WebhookDeps& deps = context.webhook;
    // The address must equal the hub's own callback URL character for character. When any of these
    // conditions fails, nothing starts, yet the answer is still the accepted one.
    if (!exec_id.empty() && callback_url == webhook::callback_url_for(deps.base_url) && deps.http) {
        // The place is taken before the run is spawned, so the very next request already sees it
        // counted.
        auto slot = take_mock_run_slot(context.mock_runs, context.options.max_mock_runs);
        if (!slot)
            return HttpAnswer{503, std::string(kPlainText),
                              texts::mock_runs_busy(context.options.max_mock_runs)};
        // The run owns its strings and shares the client, so it needs nothing from this request
        // once the handler has returned.
        asio::co_spawn(context.executor,
                       counted_mock_workflow(std::move(*slot), deps.http, std::move(callback_url),
                                             std::move(exec_id), context.options.mock_delay),
                       report_escaped(texts::mock_workflow_failed));
    }
    return accepted_answer();
}

// The execution goes out under "id", the member n8n_callback looks at first.
std::string mock_callback_body(std::string_view exec_id) {
    JsonWriter writer;
    writer.begin_object()
        .member("id", exec_id)
        .member("message", texts::mock_workflow_message())
        .member("status", "ok")
        .end_object();
    return writer.take();
}

asio::awaitable<void> mock_n8n_workflow(std::shared_ptr<net::HttpClient> http, std::string callback_url,
                                        std::string exec_id, std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    // as_tuple hands a cancelled wait back as an error code instead of throwing, so the run can
    // end quietly below.
    auto [waited] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (waited) co_return;  // the run time is shutting down
    net::HttpRequest request;
    request.method = "POST";
    request.url = std::move(callback_url);
    request.json_body = mock_callback_body(exec_id);
    // Awaited although the answer is ignored: the run's place must stay taken until its request
    // has ended.
    auto answer = co_await http->send(std::move(request));
    (void)answer;  // a stand-in has no one to report a failed callback to
}

// The span views a constant array with static lifetime, so callers may keep it.
std::span<const N8nRoute> n8n_routes() {
    return kRoutes;
}

}  // namespace qv::server
