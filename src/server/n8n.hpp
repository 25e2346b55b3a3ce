// The workflow routes: POST /n8n/callback, where a workflow reports the outcome of an execution a
// webhook started, and POST /mock-n8n/run, a stand-in workflow server that calls back by itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "server/http_answer.hpp"
#include "util/json.hpp"
#include "webhook/webhook.hpp"

namespace qv::transport {
class ConnectedDevices;
}

namespace qv::server {

namespace asio = boost::asio;

// How long the stand-in workflow "runs" before it calls back.
inline constexpr std::chrono::milliseconds kMockWorkflowDelay{900};

// Each stand-in run holds a timer and, when it calls back, a connection of its own: without a bound,
// anyone on the network could make the hub open as many as they send requests.
inline constexpr std::size_t kMaxMockRuns = 64;

struct N8nOptions {
    std::chrono::milliseconds mock_delay = kMockWorkflowDelay;
    std::size_t max_mock_runs = kMaxMockRuns;
};

// Stand-in runs started and not yet ended.
struct MockRuns {
    std::atomic<std::size_t> in_flight{0};
};

// What the two handlers work with besides the request body: the client, the waiting executions and the
// hub's own address, and the phones that hear of outcomes nobody waits for. Any handle may be null.
struct N8nContext {
    webhook::WebhookDeps webhook;
    std::shared_ptr<transport::ConnectedDevices> phones;
    N8nOptions options;
    asio::any_io_executor executor;  // where the stand-in workflow runs, apart from any connection
    std::shared_ptr<MockRuns> mock_runs = std::make_shared<MockRuns>();
};

// application/json, or any application/…+json, parameters allowed; compared without regard to case.
bool is_json_content_type(std::string_view content_type);

// The body as any JSON value, or the refusal to send instead: 415 for a content type that is not JSON,
// 400 for a body that does not parse. Nothing else happens for a refused request.
std::variant<json, HttpAnswer> read_json_body(std::string_view content_type, std::string_view body);

// Hands the outcome to the macro step waiting for it, or else tells every phone. Answers 200, empty.
HttpAnswer n8n_callback(const N8nContext& context, const json& body);

// Starts the stand-in workflow when the body names an execution and this hub's own callback route
// (anything else would make the hub post wherever a stranger asks) and answers {"accepted":true}; with
// `max_mock_runs` runs already in flight it starts nothing and answers 503 with a plain text instead.
HttpAnswer mock_n8n_run(const N8nContext& context, const json& body);

// {"id":…,"message":"Workflow completado (mock n8n)","status":"ok"}
std::string mock_callback_body(std::string_view exec_id);

// Waits, posts the mock callback, and ignores how that went.
asio::awaitable<void> mock_n8n_workflow(std::shared_ptr<net::HttpClient> http, std::string callback_url,
                                        std::string exec_id,
                                        std::chrono::milliseconds delay = kMockWorkflowDelay);

// The two routes, POST only, for the server to merge into its own.
struct N8nRoute {
    std::string_view path;
    HttpAnswer (*handler)(const N8nContext& context, const json& body);
};
std::span<const N8nRoute> n8n_routes();

}  // namespace qv::server
