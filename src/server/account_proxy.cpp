#include "server/account_proxy.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "util/json.hpp"
#include "util/texts.hpp"

namespace qv::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

// The service is on this machine: a connection that takes longer is not coming.
constexpr std::chrono::seconds kConnectLimit{5};
// Between two pieces of a body, either way.
constexpr std::chrono::seconds kPieceLimit{30};
constexpr std::chrono::seconds kWriteLimit{120};
constexpr std::size_t kPieceSize = 16 * 1024;
// After a refusal, what the client still sends is read and dropped for this long, up to this much.
constexpr std::chrono::seconds kDrainLimit{2};
constexpr std::size_t kDrainMax = std::size_t{1} << 20;
// Answers to an upgrade the service refuses are short texts.
constexpr std::uint64_t kRefusalBodyMax = 64 * 1024;

struct Area {
    std::string_view prefix;
    std::size_t body_max;  // the service's own limit for the area: past it the service refuses anyway
};

constexpr Area kAreas[] = {
    {"/auth/v1", std::size_t{64} << 10},    {"/rest/v1", std::size_t{8} << 20},
    {"/storage/v1", kAccountBodyMax},       {"/functions/v1", std::size_t{64} << 10},
    {"/realtime/v1", std::size_t{1} << 20},
};

const Area* find_area(std::string_view target) {
    // Only origin-form targets: the service is asked for exactly what the page asked for.
    if (!target.starts_with('/')) return nullptr;
    const std::string_view path = target.substr(0, target.find('?'));
    for (const auto& area : kAreas) {
        if (!path.starts_with(area.prefix)) continue;
        const auto rest = path.substr(area.prefix.size());
        if (rest.empty() || rest.starts_with('/')) return &area;
    }
    return nullptr;
}

// Fields that describe one hop, not the message, and what a client could claim about the hops before us.
constexpr http::field kHopFields[] = {
    http::field::connection,
    http::field::keep_alive,
    http::field::proxy_connection,
    http::field::proxy_authorization,
    http::field::proxy_authenticate,
    http::field::te,
    http::field::trailer,
    http::field::upgrade,
    http::field::expect,
    http::field::forwarded,
};
constexpr std::string_view kClaimedFields[] = {"X-Forwarded-For", "X-Forwarded-Host", "X-Forwarded-Proto",
                                               "X-Forwarded-Port", "X-Real-IP"};

// Also removes the fields the Connection header names (they are this hop's too).
void drop_hop_fields(http::fields& fields, bool keep_upgrade) {
    std::vector<std::string> named;
    for (const auto& token : http::token_list(fields[http::field::connection])) named.emplace_back(token);
    for (const auto& name : named)
        if (!(keep_upgrade && beast::iequals(name, "upgrade"))) fields.erase(name);
    for (const auto field : kHopFields)
        if (!(keep_upgrade && (field == http::field::upgrade || field == http::field::connection)))
            fields.erase(field);
}

// The request as the service gets it: the phone's own headers (Host, Origin, keys) with this hop's taken
// out, and who asked and where.
template <class Body>
void prepare_upstream(http::request<Body>& req, const std::string& peer, bool upgrade) {
    const std::string host(req[http::field::host]);
    drop_hop_fields(req, upgrade);
    for (const auto name : kClaimedFields) req.erase(name);
    req.set("X-Forwarded-For", peer);
    if (!host.empty()) req.set("X-Forwarded-Host", host);
    req.set("X-Forwarded-Proto", "http");
    // One request per connection to the service: no idle connection to race its keep-alive limit.
    if (!upgrade) req.keep_alive(false);
}

enum class Refusal { too_large, unreachable, too_many_connections, too_many_requests };

// A refusal of ours, in the service's shape ({code, message}); the connection ends after it, since the
// request's body may be unread. (The refusal is named by a plain value: g++ 12 may destroy a temporary
// holding a string twice when it is built in a co_await expression.)
asio::awaitable<void> refuse(beast::tcp_stream& stream, unsigned version, Refusal refusal) {
    http::status status = http::status::payload_too_large;
    std::string_view code = "payload_too_large";
    std::string message = "Request body too large";  // the service's own words for it
    switch (refusal) {
        case Refusal::too_large:
            break;
        case Refusal::unreachable:
            status = http::status::bad_gateway;
            code = "account_service_unreachable";
            message = texts::account_service_unreachable();
            break;
        case Refusal::too_many_connections:
            status = http::status::service_unavailable;
            code = "over_connection_limit";
            message = texts::account_proxy_busy();
            break;
        case Refusal::too_many_requests:
            status = http::status::too_many_requests;
            code = "over_request_rate_limit";
            message = texts::account_proxy_busy();
            break;
    }
    JsonWriter writer;
    writer.begin_object().member("code", code).member("message", message).end_object();
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    if (status == http::status::too_many_requests) res.set(http::field::retry_after, "1");
    res.keep_alive(false);
    res.body() = writer.take();
    res.prepare_payload();
    stream.expires_after(kWriteLimit);
    auto [ec, n] = co_await http::async_write(stream, res, use_nothrow);
    (void)ec;
    (void)n;
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Reading, for a moment, what the client still sends lets it read the answer: closing on unread bytes
    // would reset the connection and take the answer with it.
    std::vector<char> sink(kPieceSize);
    for (std::size_t drained = 0; drained < kDrainMax;) {
        stream.expires_after(kDrainLimit);
        auto [read_ec, read] = co_await stream.async_read_some(asio::buffer(sink), use_nothrow);
        if (read_ec) break;
        drained += read;
    }
}

asio::awaitable<error_code> connect_upstream(beast::tcp_stream& upstream,
                                             const AccountProxyOptions& options) {
    error_code ec;
    const auto address = asio::ip::make_address(options.upstream_host, ec);
    if (ec) co_return ec;
    upstream.expires_after(kConnectLimit);
    auto [connect_ec] =
        co_await upstream.async_connect(tcp::endpoint(address, options.upstream_port), use_nothrow);
    co_return connect_ec;
}

struct Relayed {
    error_code read;   // reading the message from its source
    error_code write;  // writing it on
};

// Moves a message's body from `in` to `out` in pieces once its header has been written, never holding
// more than one piece.
template <bool isRequest>
asio::awaitable<Relayed> relay_body(beast::tcp_stream& in, beast::flat_buffer& in_buffer,
                                    http::parser<isRequest, http::buffer_body>& parser,
                                    beast::tcp_stream& out,
                                    http::serializer<isRequest, http::buffer_body>& serializer) {
    std::vector<char> piece(kPieceSize);
    do {
        auto& body = parser.get().body();
        if (!parser.is_done()) {
            body.data = piece.data();
            body.size = piece.size();
            in.expires_after(kPieceLimit);
            auto [ec, n] = co_await http::async_read(in, in_buffer, parser, use_nothrow);
            (void)n;
            if (ec == http::error::need_buffer) ec = {};
            if (ec) co_return Relayed{ec, {}};
            body.size = piece.size() - body.size;
            body.data = piece.data();
            body.more = !parser.is_done();
        } else {
            body.data = nullptr;
            body.size = 0;
            body.more = false;
        }
        out.expires_after(kWriteLimit);
        auto [ec, n] = co_await http::async_write(out, serializer, use_nothrow);
        (void)n;
        if (ec == http::error::need_buffer) ec = {};
        if (ec) co_return Relayed{{}, ec};
    } while (!parser.is_done() && !serializer.is_done());
    co_return Relayed{};
}

// Bytes one way until either end stops; then both ends' pending operations are cancelled.
asio::awaitable<void> pump(beast::tcp_stream& from, beast::tcp_stream& to, std::chrono::milliseconds idle) {
    std::vector<char> piece(kPieceSize);
    for (;;) {
        from.expires_after(idle);
        auto [ec, n] = co_await from.async_read_some(asio::buffer(piece), use_nothrow);
        if (n > 0) {
            to.expires_after(kWriteLimit);
            auto [write_ec, written] =
                co_await asio::async_write(to, asio::buffer(piece.data(), n), use_nothrow);
            (void)written;
            if (write_ec) break;
        }
        if (ec) break;
    }
    error_code ignored;
    to.socket().shutdown(tcp::socket::shutdown_send, ignored);
    from.cancel();
    to.cancel();
}

asio::awaitable<bool> send_bytes(beast::tcp_stream& to, beast::flat_buffer& from) {
    if (from.size() == 0) co_return true;
    to.expires_after(kWriteLimit);
    auto [ec, n] = co_await asio::async_write(to, from.data(), use_nothrow);
    from.consume(n);
    co_return !ec;
}

// A realtime socket: the upgrade goes to the service; once it agrees, bytes pass both ways unchanged (the
// service keeps its own frame limits) until either side ends.
asio::awaitable<void> tunnel(beast::tcp_stream& client, beast::flat_buffer& client_buffer,
                             http::request<http::string_body> req, const std::string& peer,
                             const AccountProxyOptions& options) {
    const unsigned version = req.version();
    beast::tcp_stream upstream(co_await asio::this_coro::executor);
    if (co_await connect_upstream(upstream, options)) {
        co_await refuse(client, version, Refusal::unreachable);
        co_return;
    }
    http::request<http::empty_body> up{std::move(req.base())};
    prepare_upstream(up, peer, true);
    upstream.expires_after(kWriteLimit);
    auto [write_ec, written] = co_await http::async_write(upstream, up, use_nothrow);
    (void)written;
    if (write_ec) {
        co_await refuse(client, version, Refusal::unreachable);
        co_return;
    }
    beast::flat_buffer up_buffer;
    http::response_parser<http::string_body> answer;
    answer.body_limit(kRefusalBodyMax);
    upstream.expires_after(options.limits.answer_wait);
    auto [read_ec, read] = co_await http::async_read(upstream, up_buffer, answer, use_nothrow);
    (void)read;
    if (read_ec) {
        co_await refuse(client, version, Refusal::unreachable);
        co_return;
    }
    auto& res = answer.get();
    const bool switching = res.result() == http::status::switching_protocols;
    drop_hop_fields(res, switching);
    if (!switching) res.keep_alive(false);
    client.expires_after(kWriteLimit);
    auto [answer_ec, answered] = co_await http::async_write(client, res, use_nothrow);
    (void)answered;
    if (answer_ec || !switching) co_return;
    // What either side sent right behind its head is already in our buffers.
    if (!co_await send_bytes(upstream, client_buffer) || !co_await send_bytes(client, up_buffer)) co_return;
    co_await (pump(client, upstream, options.limits.tunnel_idle) &&
              pump(upstream, client, options.limits.tunnel_idle));
}

// One request and its answer, both bodies streamed. True when the connection may carry another request.
asio::awaitable<bool> forward(beast::tcp_stream& client, beast::flat_buffer& client_buffer,
                              AccountProxy::Request& head, const Area& area, const std::string& peer,
                              const AccountProxyOptions& options) {
    const unsigned version = head.get().version();
    const bool keep_alive = head.get().keep_alive();
    const bool is_head = head.get().method() == http::verb::head;
    const bool wants_continue = beast::iequals(head.get()[http::field::expect], "100-continue");
    if (const auto length = head.content_length(); length && *length > area.body_max) {
        co_await refuse(client, version, Refusal::too_large);
        co_return false;
    }

    beast::tcp_stream upstream(co_await asio::this_coro::executor);
    if (co_await connect_upstream(upstream, options)) {
        co_await refuse(client, version, Refusal::unreachable);
        co_return false;
    }

    http::request_parser<http::buffer_body> request{std::move(head)};
    request.body_limit(area.body_max);
    prepare_upstream(request.get(), peer, false);
    http::request_serializer<http::buffer_body> to_service{request.get()};
    upstream.expires_after(kWriteLimit);
    if (auto [ec, n] = co_await http::async_write_header(upstream, to_service, use_nothrow); ec) {
        co_await refuse(client, version, Refusal::unreachable);
        co_return false;
    }
    if (wants_continue && !request.is_done()) {
        http::response<http::empty_body> go_on{http::status::continue_, version};
        client.expires_after(kWriteLimit);
        auto [ec, n] = co_await http::async_write(client, go_on, use_nothrow);
        (void)n;
        if (ec) co_return false;
    }
    const auto sent = co_await relay_body(client, client_buffer, request, upstream, to_service);
    if (sent.read == http::error::body_limit) {
        co_await refuse(client, version, Refusal::too_large);
        co_return false;
    }
    if (sent.read) co_return false;  // the phone went away or stalled
    if (sent.write) {
        co_await refuse(client, version, Refusal::unreachable);
        co_return false;
    }

    beast::flat_buffer up_buffer;
    http::response_parser<http::buffer_body> answer;
    answer.body_limit(boost::none);  // streamed, never held
    answer.skip(is_head);
    upstream.expires_after(options.limits.answer_wait);
    if (auto [ec, n] = co_await http::async_read_header(upstream, up_buffer, answer, use_nothrow); ec) {
        co_await refuse(client, version, Refusal::unreachable);
        co_return false;
    }
    auto& res = answer.get();
    const bool until_close = !answer.is_done() && !answer.content_length() && !answer.chunked();
    drop_hop_fields(res, false);
    res.version(version);
    // The service ends such an answer by closing; the phone learns the end from the chunks instead.
    if (until_close && version == 11) res.chunked(true);
    const bool may_continue = keep_alive && !(until_close && version != 11);
    res.keep_alive(may_continue);
    http::response_serializer<http::buffer_body> to_client{res};
    client.expires_after(kWriteLimit);
    if (auto [ec, n] = co_await http::async_write_header(client, to_client, use_nothrow); ec) co_return false;
    if (!is_head) {
        const auto relayed = co_await relay_body(upstream, up_buffer, answer, client, to_client);
        // An answer delimited by the close ends with end_of_stream once all of it has been read.
        if (relayed.write || (relayed.read && relayed.read != http::error::end_of_stream)) co_return false;
        if (relayed.read == http::error::end_of_stream && !res.chunked()) co_return false;
    }
    co_return may_continue;
}

}  // namespace

bool is_account_route(std::string_view target) {
    return find_area(target) != nullptr;
}

AccountSlot::AccountSlot(std::shared_ptr<AccountProxy> proxy, std::string peer)
    : proxy_(std::move(proxy)), peer_(std::move(peer)) {}

AccountSlot::AccountSlot(AccountSlot&& other) noexcept
    : proxy_(std::move(other.proxy_)), peer_(std::move(other.peer_)) {}

AccountSlot& AccountSlot::operator=(AccountSlot&& other) noexcept {
    if (this != &other) {
        leave();
        proxy_ = std::move(other.proxy_);
        peer_ = std::move(other.peer_);
    }
    return *this;
}

AccountSlot::~AccountSlot() {
    leave();
}

void AccountSlot::leave() {
    if (!proxy_) return;
    auto proxy = std::move(proxy_);
    proxy->leave(peer_);
}

std::shared_ptr<AccountProxy> AccountProxy::make(AccountProxyOptions options, Sink err) {
    return std::shared_ptr<AccountProxy>(new AccountProxy(std::move(options), std::move(err)));
}

AccountProxy::AccountProxy(AccountProxyOptions options, Sink err)
    : options_(std::move(options)), lines_(std::move(err)) {}

asio::awaitable<bool> AccountProxy::carry(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                          Request& parser, PreLoginPass& pass, AccountSlot& slot) {
    const unsigned version = parser.get().version();
    const Area* area = find_area(parser.get().target());
    if (area == nullptr) co_return false;  // the caller asks only for account routes
    if (!slot) {
        auto admitted = admit(pass.peer());
        if (!admitted) {
            co_await refuse(stream, version, Refusal::too_many_connections);
            co_return false;
        }
        slot = std::move(*admitted);
        // Account traffic is no attempt at the phone protocol: it leaves that count for good.
        pass.release();
    }
    if (!take_request(slot.peer_)) {
        co_await refuse(stream, version, Refusal::too_many_requests);
        co_return false;
    }
    if (beast::websocket::is_upgrade(parser.get())) {
        auto upgrade = parser.release();
        co_await tunnel(stream, buffer, std::move(upgrade), slot.peer_, options_);
        co_return false;
    }
    co_return co_await forward(stream, buffer, parser, *area, slot.peer_, options_);
}

std::optional<AccountSlot> AccountProxy::admit(const std::string& peer) {
    bool peer_full = false;
    {
        std::lock_guard lock(mutex_);
        auto& entry = peers_[peer];
        if (entry.connections == 0 && entry.refilled == std::chrono::steady_clock::time_point{}) {
            entry.tokens = static_cast<double>(options_.limits.request_burst);
            entry.refilled = std::chrono::steady_clock::now();
        }
        peer_full = entry.connections >= options_.limits.per_peer;
        if (!peer_full && total_ < options_.limits.total) {
            ++entry.connections;
            ++total_;
            return AccountSlot(shared_from_this(), peer);
        }
    }
    if (peer_full) {
        lines_.write("peer full", texts::account_peer_over_cap(peer, options_.limits.per_peer));
    } else {
        lines_.write("all full", texts::account_everyone_over_cap(peer, options_.limits.total));
    }
    return std::nullopt;
}

bool AccountProxy::take_request(const std::string& peer) {
    {
        std::lock_guard lock(mutex_);
        auto it = peers_.find(peer);
        if (it == peers_.end()) return false;
        auto& entry = it->second;
        const auto now = std::chrono::steady_clock::now();
        const std::chrono::duration<double> elapsed = now - entry.refilled;
        entry.tokens = std::min(static_cast<double>(options_.limits.request_burst),
                                entry.tokens + elapsed.count() * options_.limits.requests_per_second);
        entry.refilled = now;
        if (entry.tokens >= 1.0) {
            entry.tokens -= 1.0;
            return true;
        }
    }
    lines_.write("rate", texts::account_peer_over_rate(peer));
    return false;
}

void AccountProxy::leave(const std::string& peer) {
    std::lock_guard lock(mutex_);
    const auto it = peers_.find(peer);
    if (it == peers_.end()) return;
    --total_;
    if (--it->second.connections > 0) return;
    // An address without connections keeps its bucket until it has refilled: reconnecting must not buy a
    // fresh burst, and the map must not keep every address ever seen.
    const auto now = std::chrono::steady_clock::now();
    const auto burst = static_cast<double>(options_.limits.request_burst);
    for (auto entry = peers_.begin(); entry != peers_.end();) {
        const std::chrono::duration<double> idle = now - entry->second.refilled;
        const bool refilled =
            entry->second.tokens + idle.count() * options_.limits.requests_per_second >= burst;
        entry = entry->second.connections == 0 && refilled ? peers_.erase(entry) : std::next(entry);
    }
}

std::size_t AccountProxy::connections() const {
    std::lock_guard lock(mutex_);
    return total_;
}

std::size_t AccountProxy::connections_from(const std::string& peer) const {
    std::lock_guard lock(mutex_);
    const auto it = peers_.find(peer);
    return it == peers_.end() ? 0 : it->second.connections;
}

}  // namespace qv::server
