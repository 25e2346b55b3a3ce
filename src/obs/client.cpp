#include "obs/client.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "obs/commands.hpp"
#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/json_fields.hpp"
#include "util/texts.hpp"

namespace qv::obs {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using WsStream = websocket::stream<beast::tcp_stream>;
using Clock = std::chrono::steady_clock;

constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

constexpr std::uint64_t kOpIdentify = 1;
constexpr std::int64_t kOpIdentified = 2;
constexpr std::uint64_t kOpRequest = 6;

std::string base64_sha256(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
    OPENSSL_cleanse(digest, sizeof digest);
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

// Opens TCP and the WebSocket handshake under one deadline. Name resolution counts towards it too: a
// resolver stuck on a host name is cancelled when the deadline passes.
asio::awaitable<Outcome> open_connection(WsStream& ws, const std::string& host, std::uint64_t port,
                                         Clock::duration limit) {
    if (port > 65535) co_return fail(texts::obs_connect_failed(texts::port_out_of_range(port)));
    const auto deadline = Clock::now() + limit;
    auto executor = ws.get_executor();

    auto resolver = std::make_shared<tcp::resolver>(executor);
    asio::steady_timer guard(executor);
    guard.expires_at(deadline);
    std::weak_ptr<tcp::resolver> weak_resolver = resolver;
    auto on_deadline = [weak_resolver](error_code ec) {
        if (ec) return;
        if (auto pending = weak_resolver.lock()) pending->cancel();
    };
    guard.async_wait(std::move(on_deadline));
    auto flags = tcp::resolver::numeric_service;
    error_code not_an_address;
    asio::ip::make_address(host, not_an_address);
    if (!not_an_address) flags |= tcp::resolver::numeric_host;  // no lookup for an IP address
    const std::string service = std::to_string(port);
    auto [resolve_ec, endpoints] = co_await resolver->async_resolve(host, service, flags, use_nothrow);
    guard.cancel();
    if (resolve_ec == asio::error::operation_aborted) co_return fail(texts::obs_not_responding());
    if (resolve_ec) co_return fail(texts::obs_connect_failed(resolve_ec.message()));

    auto& socket = beast::get_lowest_layer(ws);
    socket.expires_at(deadline);
    auto [connect_ec, endpoint] = co_await socket.async_connect(endpoints, use_nothrow);
    (void)endpoint;
    if (connect_ec == beast::error::timeout) co_return fail(texts::obs_not_responding());
    if (connect_ec) co_return fail(texts::obs_connect_failed(connect_ec.message()));

    const std::string host_header = host + ":" + service;
    auto [handshake_ec] = co_await ws.async_handshake(host_header, "/", use_nothrow);
    socket.expires_never();
    if (handshake_ec == beast::error::timeout) co_return fail(texts::obs_not_responding());
    if (handshake_ec) co_return fail(texts::obs_connect_failed(handshake_ec.message()));
    co_return success();
}

struct Frame {
    error_code ec;
    std::string text;
};

// The next text frame. Beast answers pings and drops pongs itself; binary frames are skipped here.
asio::awaitable<Frame> next_text_frame(WsStream& ws) {
    for (;;) {
        beast::flat_buffer buffer;
        auto [ec, size] = co_await ws.async_read(buffer, use_nothrow);
        (void)size;
        Frame frame;
        if (ec) {
            frame.ec = ec;
            co_return frame;
        }
        if (!ws.got_text()) continue;
        frame.text = beast::buffers_to_string(buffer.data());
        co_return frame;
    }
}

Result<json> message_from(const Frame& frame) {
    // Only a read deadline set on the stream ends a read this way.
    if (frame.ec == beast::error::timeout) return fail(texts::obs_read_timed_out());
    if (frame.ec == websocket::error::closed) return fail(texts::obs_closed_connection());
    if (frame.ec == asio::error::eof || frame.ec == beast::http::error::end_of_stream)
        return fail(texts::obs_no_answer());
    if (frame.ec) return fail(frame.ec.message());
    return read_json(frame.text);
}

asio::awaitable<Result<json>> next_obs_message(WsStream& ws) {
    const Frame frame = co_await next_text_frame(ws);
    co_return message_from(frame);
}

asio::awaitable<Result<json>> recv_obs_message(WsStream& ws, Clock::duration limit) {
    auto& socket = beast::get_lowest_layer(ws);
    socket.expires_after(limit);
    auto message = co_await next_obs_message(ws);
    socket.expires_never();  // sending has no deadline
    co_return message;
}

asio::awaitable<Outcome> send_obs_message(WsStream& ws, const json& value) {
    JsonWriter writer;  // compact, members in ascending byte order of their keys
    writer.value(value);
    const std::string text = writer.take();
    ws.text(true);
    auto [ec, size] = co_await ws.async_write(asio::buffer(text), use_nothrow);
    (void)size;
    if (ec) co_return fail(ec.message());
    co_return success();
}

json envelope(std::uint64_t op, json data) {
    json message = json::object();
    message["op"] = op;
    message["d"] = std::move(data);
    return message;
}

// Any `authentication` member in the greeting's data, null included, asks for authentication.
const json* requested_authentication(const json& hello) {
    return json_member(json_object_member(&hello, "d"), "authentication");
}

// An integer 2: the text "2" or the number 2.0 do not count.
bool is_identified(const json& message) {
    const json* op = json_member(message, "op");
    return op != nullptr && json_int64(*op) == kOpIdentified;
}

const json* request_status(const json& response) {
    return json_object_member(json_object_member(&response, "d"), "requestStatus");
}

// Whatever text message comes next is taken as the answer: with no event subscriptions, OBS sends
// nothing else on this connection.
Outcome outcome_of(const json& response) {
    const json* status = request_status(response);
    if (status != nullptr) {
        if (optional_bool(status, "result") == true) return success();
        if (auto comment = optional_string(*status, "comment")) return fail(std::move(*comment));
    }
    return fail(texts::obs_command_rejected());
}

asio::awaitable<Outcome> command_session(ObsSettings settings, ObsRequest request, ObsLimits limits) {
    auto executor = co_await asio::this_coro::executor;
    WsStream ws(executor);
    auto opened = co_await open_connection(ws, settings.host, settings.port, limits.connect);
    if (!opened) co_return opened;

    auto hello = co_await recv_obs_message(ws, limits.read);
    if (!hello) co_return hello.failure();

    json identify = json::object();
    identify["rpcVersion"] = std::uint64_t{1};
    identify["eventSubscriptions"] = std::uint64_t{0};
    if (const json* authentication = requested_authentication(*hello)) {
        const std::string challenge = optional_string(*authentication, "challenge").value_or("");
        const std::string salt = optional_string(*authentication, "salt").value_or("");
        if (!settings.password) co_return fail(texts::obs_password_missing());
        identify["authentication"] = obs_auth_response(*settings.password, salt, challenge);
    }
    // A server that does not ask gets no authentication, even when a password is stored.
    const json identify_message = envelope(kOpIdentify, std::move(identify));
    auto sent = co_await send_obs_message(ws, identify_message);
    if (!sent) co_return sent;

    auto identified = co_await recv_obs_message(ws, limits.read);
    if (!identified) co_return identified.failure();
    if (!is_identified(*identified)) co_return fail(texts::obs_identify_rejected());

    json call = json::object();
    call["requestType"] = std::move(request.request_type);
    call["requestId"] = ids::new_id_text();
    call["requestData"] = std::move(request.request_data);
    const json request_message = envelope(kOpRequest, std::move(call));
    sent = co_await send_obs_message(ws, request_message);
    if (!sent) co_return sent;

    auto response = co_await recv_obs_message(ws, limits.read);
    if (!response) co_return response.failure();

    // A close frame without status or reason. Its outcome changes nothing, and Beast's wait for the
    // server's answering close is bounded so that a silent server cannot hold the caller.
    beast::get_lowest_layer(ws).expires_after(limits.close);
    auto [close_ec] = co_await ws.async_close(websocket::close_code::none, use_nothrow);
    (void)close_ec;

    co_return outcome_of(*response);
}

}  // namespace

std::string obs_auth_response(std::string_view password, std::string_view salt, std::string_view challenge) {
    std::string salted;
    salted.reserve(password.size() + salt.size());
    salted.append(password).append(salt);
    std::string secret = base64_sha256(salted);
    OPENSSL_cleanse(salted.data(), salted.size());
    secret.append(challenge);
    std::string authentication = base64_sha256(secret);
    OPENSSL_cleanse(secret.data(), secret.size());
    return authentication;
}

asio::awaitable<Outcome> run_obs_command(ObsSettings settings, ObsLimits limits) {
    auto request = build_obs_request(settings);
    if (!request) co_return request.failure();  // before any network traffic
    // One strand for the connection: Beast's timers, the resolver's cancellation and the session's own
    // steps then never run at the same time on the run time's threads.
    auto executor = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(executor);
    auto session = command_session(std::move(settings), std::move(*request), limits);
    co_return co_await asio::co_spawn(strand, std::move(session), asio::use_awaitable);
}

}  // namespace qv::obs
