#include "discord/connection.hpp"

#include <cassert>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "discord/discord_state.hpp"
#include "discord/voice.hpp"
#include "util/ids.hpp"
#include "util/json_fields.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/texts.hpp"

namespace qv::discord {
namespace {

bool has_event(const json& payload, const char* evt) {
    return optional_string(payload, "evt") == evt;
}

asio::awaitable<Result<IpcFrame>> read_reply(IpcSocket& pipe, std::chrono::nanoseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // The read that loses is cancelled mid-frame; the connection ends then, so the stream's state
    // does not matter any more.
    auto first = co_await (read_ipc_frame(pipe) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (first.index() == 1) co_return fail(texts::discord_reply_timed_out());
    co_return std::get<0>(std::move(first));
}

// How one pass of the loop ended: with the settings unusable, or with the connection's text.
struct PassEnd {
    Outcome ended = success();
    bool settings_unusable = false;
};

asio::awaitable<PassEnd> connect_with_settings(DiscordDeps deps, DiscordLoopOptions options) {
    PassEnd pass;
    auto settings = options.settings ? options.settings() : load_discord_settings();
    if (!settings) {
        pass.ended = settings.failure();
        pass.settings_unusable = true;
        co_return pass;
    }
    // Into a named variable: g++ 12 mishandles a braced temporary around a co_await.
    pass.ended = co_await run_discord_connection(std::move(*settings), std::move(deps), std::move(options));
    co_return pass;
}

}  // namespace

json command_payload(std::string command, json args) {
    json payload = json::object();
    payload["args"] = std::move(args);
    payload["cmd"] = std::move(command);
    payload["nonce"] = ids::new_id_text();
    return payload;
}

asio::awaitable<Result<json>> discord_request(IpcSocket& pipe, std::string command, json args,
                                              std::chrono::nanoseconds reply_limit) {
    const json payload = command_payload(command, std::move(args));
    if (auto written = co_await write_ipc_frame(pipe, kOpFrame, payload); !written)
        co_return written.failure();
    auto reply = co_await read_reply(pipe, reply_limit);
    if (!reply) co_return reply.failure();
    if (has_event(reply->payload, "ERROR"))
        co_return fail(texts::discord_request_failed(command, quoted_json(reply->payload)));
    const json* data = json_member(&reply->payload, "data");
    co_return data == nullptr ? json() : *data;
}

namespace {

// A connection that has gone through set-up, with the flags that Discord reported.
struct SetUp {
    IpcSocket pipe;
    bool mute = false;
    bool deaf = false;
};

// From opening the socket to the subscription.
asio::awaitable<Result<SetUp>> set_up_connection(DiscordSettings settings, DiscordDeps deps,
                                                 DiscordLoopOptions options) {
    assert(deps.blocking != nullptr);
    auto where = options.pipes ? options.pipes() : default_pipe_locations();
    auto opened = co_await open_discord_pipe(std::move(where));
    if (!opened) co_return opened.failure();
    IpcSocket pipe = std::move(*opened);

    json handshake = json::object();
    handshake["client_id"] = settings.client_id;
    handshake["v"] = 1;
    if (auto written = co_await write_ipc_frame(pipe, kOpHandshake, handshake); !written)
        co_return written.failure();
    auto ready = co_await read_reply(pipe, options.reply_limit);
    if (!ready) co_return ready.failure();
    if (!has_event(ready->payload, "READY"))
        co_return fail(texts::discord_unexpected_handshake(quoted_json(ready->payload)));

    json authorize_args = json::object();
    authorize_args["client_id"] = settings.client_id;
    authorize_args["scopes"] = json::array({"rpc", "rpc.voice.read", "rpc.voice.write"});
    const json authorize = command_payload("AUTHORIZE", std::move(authorize_args));
    if (auto written = co_await write_ipc_frame(pipe, kOpFrame, authorize); !written)
        co_return written.failure();
    // Discord answers once the user has accepted or declined in the client: no time limit.
    auto authorized = co_await read_ipc_frame(pipe);
    if (!authorized) co_return authorized.failure();
    const json* code = json_member(json_member(&authorized->payload, "data"), "code");
    if (code == nullptr || !code->is_string())
        co_return fail(texts::discord_authorization_refused(quoted_json(authorized->payload)));

    // The code and the token live only in this frame: never logged, stored or carried over.
    std::string token_url = token_endpoint_url(settings);
    std::string token_body = token_request_body(settings, code->get_ref<const std::string&>());
    auto token_reply = co_await request_token(*deps.blocking, std::move(token_url), std::move(token_body),
                                              options.token_limit);
    if (!token_reply) co_return token_reply.failure();
    const json* access_token = json_member(&*token_reply, "access_token");
    if (access_token == nullptr || !access_token->is_string()) {
        // The answer is quoted for the user, but any credential it carries (a refresh token, say) is not.
        json shown = *token_reply;
        if (shown.is_object())
            for (auto& [key, value] : shown.items())
                if (key.find("token") != std::string::npos || key.find("secret") != std::string::npos)
                    value = "***";
        co_return fail(texts::discord_token_exchange_failed(quoted_json(shown)));
    }

    json authenticate_args = json::object();
    authenticate_args["access_token"] = *access_token;
    const json authenticate = command_payload("AUTHENTICATE", std::move(authenticate_args));
    if (auto written = co_await write_ipc_frame(pipe, kOpFrame, authenticate); !written)
        co_return written.failure();
    auto authenticated = co_await read_reply(pipe, options.reply_limit);
    if (!authenticated) co_return authenticated.failure();
    if (has_event(authenticated->payload, "ERROR"))
        co_return fail(texts::discord_authentication_refused(quoted_json(authenticated->payload)));

    std::string get_settings = "GET_VOICE_SETTINGS";
    json no_args = json::object();
    auto voice =
        co_await discord_request(pipe, std::move(get_settings), std::move(no_args), options.reply_limit);
    if (!voice) co_return voice.failure();
    const bool mute = optional_bool(&*voice, "mute").value_or(false);
    const bool deaf = optional_bool(&*voice, "deaf").value_or(false);

    json subscribe = command_payload("SUBSCRIBE", json::object());
    subscribe["evt"] = "VOICE_SETTINGS_UPDATE";
    if (auto written = co_await write_ipc_frame(pipe, kOpFrame, subscribe); !written)
        co_return written.failure();
    auto subscribed = co_await read_reply(pipe, options.reply_limit);
    if (!subscribed) co_return subscribed.failure();
    if (has_event(subscribed->payload, "ERROR"))
        co_return fail(texts::discord_subscription_failed(quoted_json(subscribed->payload)));

    co_return SetUp{std::move(pipe), mute, deaf};
}

// Hands the write half to the voice commands, publishes the flags, then follows the updates until a
// read fails.
asio::awaitable<Outcome> follow_voice_settings(SetUp connected, DiscordDeps deps) {
    auto halves = split_ipc_pipe(std::move(connected.pipe));
    if (!halves) co_return halves.failure();
    IpcSocket reader = std::move(halves->first);
    auto& discord = *deps.discord;
    {
        const auto lock = co_await discord.lock_conn();
        discord.conn(lock) = std::move(halves->second);
    }
    discord.store_mute(connected.mute);
    discord.store_deaf(connected.deaf);
    set_voice_state(deps, kMuteStateKey, connected.mute);
    set_voice_state(deps, kDeafStateKey, connected.deaf);

    // Only voice-settings updates are looked at: replies to the voice commands, other events and
    // unreadable frames are dropped. A flag is published on every update that carries it.
    for (;;) {
        auto frame = co_await read_ipc_frame(reader);
        if (!frame) co_return frame.failure();
        if (!has_event(frame->payload, "VOICE_SETTINGS_UPDATE")) continue;
        const json* data = json_member(&frame->payload, "data");
        if (const auto flag = optional_bool(data, "mute")) {
            discord.store_mute(*flag);
            set_voice_state(deps, kMuteStateKey, *flag);
        }
        if (const auto flag = optional_bool(data, "deaf")) {
            discord.store_deaf(*flag);
            set_voice_state(deps, kDeafStateKey, *flag);
        }
    }
}

}  // namespace

asio::awaitable<Outcome> run_discord_connection(DiscordSettings settings, DiscordDeps deps,
                                                DiscordLoopOptions options) {
    auto connected = co_await set_up_connection(std::move(settings), deps, std::move(options));
    if (!connected) co_return connected.failure();
    co_return co_await follow_voice_settings(std::move(*connected), std::move(deps));
}

asio::awaitable<void> run_discord_loop(DiscordDeps deps, DiscordLoopOptions options) {
    platform::SteadyClock steady;
    platform::Clock& clock = options.clock ? *options.clock : steady;
    const auto log_line =
        options.log_line ? options.log_line : [](std::string_view line) { log::err_line(line); };
    // Settings do not fix themselves between passes: what is wrong with them is said once, and again
    // only when it changes (or after they have worked once).
    std::optional<std::string> settings_said;
    for (;;) {
        PassEnd pass;
        try {
            pass = co_await connect_with_settings(deps, options);
        } catch (const boost::system::system_error& e) {
            if (e.code() == asio::error::operation_aborted) throw;  // the task itself is being stopped
            pass.ended = fail(execution_error(e.what()));
        } catch (const std::exception& e) {
            pass.ended = fail(execution_error(e.what()));
        }
        const Outcome& ended = pass.ended;
        if (pass.settings_unusable) {
            if (settings_said != ended.error()) log_line(texts::discord_log_line(ended.error()));
            settings_said = ended.error();
        } else {
            settings_said.reset();
            if (!ended) log_line(texts::discord_log_line(ended.error()));
        }
        {
            const auto lock = co_await deps.discord->lock_conn();
            deps.discord->conn(lock).reset();
        }
        set_voice_state(deps, kMuteStateKey, false);
        set_voice_state(deps, kDeafStateKey, false);
        co_await clock.sleep_for(std::chrono::duration_cast<platform::Clock::duration>(options.pause));
    }
}

}  // namespace qv::discord
