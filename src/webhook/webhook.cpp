/*
 * Runs a webhook call from its JSON settings to its result. Both kinds of call parse the settings,
 * make a new execution id, register it in the pending map and only then send; a failed send takes
 * the registration back. A button call ends there. A macro step goes on to wait on a one-shot
 * channel whose sender sits in the map until it is taken or dropped. The overloads that take
 * shared handles hold them while the inner call works with plain references.
 */
#include "webhook/webhook.hpp"

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "util/ids.hpp"
#include "util/texts.hpp"

namespace qv::webhook {

using net::HttpClient;
using net::HttpRequest;
using net::is_http_token;
using net::make_one_shot;
using net::OneShotReceived;
using net::status_reason_phrase;

std::string callback_url_for(std::string_view base_url) {
    return std::string(base_url) + "/n8n/callback";
}

std::string webhook_body(const json& payload, std::string_view exec_id, std::string_view callback_url) {
    JsonWriter writer;
    if (payload.is_object()) {
        // The payload is read-only here, so the two members go into a copy.
        json body = payload;
        body["_exec_id"] = std::string(exec_id);
        body["_callback_url"] = std::string(callback_url);
        writer.value(body);
    } else {
        writer.value(payload);
    }
    return writer.take();
}

asio::awaitable<Outcome> send_webhook_request(HttpClient& http, WebhookConfig config, std::string exec_id,
                                              std::string callback_url) {
    HttpRequest request;
    request.json_body = webhook_body(config.payload, exec_id, callback_url);
    // A refused method leaves as an ordinary failure, so callers undo their registration just as
    // they do for a network error.
    if (!is_http_token(config.method)) co_return fail(texts::webhook_invalid_method(config.method));
    request.method = std::move(config.method);
    request.url = std::move(config.url);
    // Map keys are const, so the name is copied while the value can be moved.
    for (auto& [name, value] : config.headers) request.headers.emplace_back(name, std::move(value));

    auto response = co_await http.send(std::move(request));
    if (!response) co_return fail(texts::webhook_send_failed(response.error()));
    const int status = response->status;
    if (status < 200 || status > 299)
        co_return fail(texts::webhook_bad_status(status, status_reason_phrase(status)));
    co_return success();
}

asio::awaitable<Outcome> run_webhook(HttpClient& http, PendingExecs& pending, std::string base_url,
                                     std::string button_id, json action_data) {
    auto config = parse_webhook_config(action_data);
    // Fails before anything is registered, so there is nothing to undo.
    if (!config) co_return config.failure();
    const std::string exec_id = ids::new_id_text();
    std::string callback_url = callback_url_for(base_url);

    // Registered before the request leaves: a workflow may call back before its endpoint answers.
    pending.insert(exec_id, PendingExec{std::nullopt, std::move(button_id)});
    // The id is passed as a copy because it is still needed for the removal below.
    auto sent = co_await send_webhook_request(http, std::move(*config), exec_id, std::move(callback_url));
    if (!sent) pending.remove(exec_id);
    co_return sent;
}

asio::awaitable<Outcome> run_webhook(WebhookDeps deps, std::string button_id, json action_data) {
    // `deps` owns the shared handles for the whole call.
    co_return co_await run_webhook(*deps.http, *deps.pending, std::move(deps.base_url), std::move(button_id),
                                   std::move(action_data));
}

asio::awaitable<Outcome> run_webhook_step(HttpClient& http, PendingExecs& pending, std::string base_url,
                                          json step, std::chrono::steady_clock::duration wait_limit) {
    auto config = parse_webhook_config(step);
    if (!config) co_return config.failure();
    const std::string exec_id = ids::new_id_text();
    std::string callback_url = callback_url_for(base_url);

    // The two halves part here: the sender goes into the map, the receiver stays in this
    // coroutine.
    auto [notify, outcome] = make_one_shot<CallbackOutcome>(co_await asio::this_coro::executor);
    pending.insert(exec_id, PendingExec{std::move(notify), std::nullopt});
    auto sent = co_await send_webhook_request(http, std::move(*config), exec_id, std::move(callback_url));
    if (!sent) {
        pending.remove(exec_id);
        co_return sent;
    }

    // The limit starts counting only now, after the endpoint's answer, so the whole step can last
    // longer than `wait_limit`.
    auto received = co_await outcome.receive_for(wait_limit);
    using End = OneShotReceived<CallbackOutcome>::End;
    switch (received.end) {
        case End::received:
            // An exact comparison: "OK" counts as a failure.
            if (received.value->status == "ok") co_return success();
            // A message counts even when empty: it is what the workflow chose to say.
            co_return fail(received.value->message ? *received.value->message
                                                   : texts::webhook_returned_error());
        // Reached when the entry is removed from the map and its sender destroyed without a
        // report.
        case End::sender_dropped:
            co_return fail(texts::webhook_callback_cancelled());
        case End::timed_out:
            break;
    }
    // Only a timeout needs this. The map gives out a sender only by taking its entry, so after the
    // other two ends the entry is already gone. Left in place, it would stay for good, since the
    // sweep on insert skips entries that have a sender.
    pending.remove(exec_id);
    co_return fail(texts::webhook_wait_timed_out());
}

asio::awaitable<Outcome> run_webhook_step(WebhookDeps deps, json step) {
    co_return co_await run_webhook_step(*deps.http, *deps.pending, std::move(deps.base_url), std::move(step),
                                        kWebhookStepWait);
}

}  // namespace qv::webhook
