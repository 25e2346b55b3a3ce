// Webhook calls: a button's webhook, which only has to be accepted by its endpoint, and a macro's
// webhook step, which also waits for the workflow's callback.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/http_client.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "webhook/pending_execs.hpp"
#include "webhook/webhook_config.hpp"

namespace qv::webhook {

// What a webhook call uses of the hub: its one HTTP client, the map of executions waiting for their
// callback, and the hub's own address (for the callback URL).
struct WebhookDeps {
    std::shared_ptr<net::HttpClient> http;
    std::shared_ptr<PendingExecs> pending;
    std::string base_url;
};

// How long a macro step waits for its workflow's callback once the endpoint has accepted the call.
inline constexpr std::chrono::seconds kWebhookStepWait{30};

// Where workflows report back: the hub's own callback route.
std::string callback_url_for(std::string_view base_url);

// The payload as sent: an object gets `_exec_id` and `_callback_url` (in place of members of the same
// names); any other value goes unchanged. Compact, object members in ascending byte order of their keys.
std::string webhook_body(const json& payload, std::string_view exec_id, std::string_view callback_url);

// Sends one call and waits for the answer's head; success for a 2xx status. Registering the execution
// is the caller's business.
asio::awaitable<Outcome> send_webhook_request(net::HttpClient& http, WebhookConfig config,
                                              std::string exec_id, std::string callback_url);

// A button's webhook. Its execution stays registered after a successful call, for the callback route to
// report the outcome with the button's id. The client and the map must outlive the call.
asio::awaitable<Outcome> run_webhook(net::HttpClient& http, PendingExecs& pending, std::string base_url,
                                     std::string button_id, json action_data);
asio::awaitable<Outcome> run_webhook(WebhookDeps deps, std::string button_id, json action_data);

// A macro's webhook step: the same call, then up to `wait_limit` for the workflow's outcome, which
// is a success only for the status "ok".
asio::awaitable<Outcome> run_webhook_step(net::HttpClient& http, PendingExecs& pending, std::string base_url,
                                          json step,
                                          std::chrono::steady_clock::duration wait_limit = kWebhookStepWait);
asio::awaitable<Outcome> run_webhook_step(WebhookDeps deps, json step);

}  // namespace qv::webhook
