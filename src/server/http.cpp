#include "server/http.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "server/account_proxy.hpp"
#include "server/phone_connection.hpp"
#include "util/detached_task.hpp"
#include "util/json.hpp"
#include "util/texts.hpp"

namespace qv::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Request = http::request<http::string_body>;

constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

// The hub's own requests are small; only the account routes take larger bodies, streamed.
constexpr std::uint64_t kOwnBodyMax = 1024 * 1024;
// Generous for a megabyte over a weak phone link, but a client that stops reading is let go.
constexpr std::chrono::seconds kAnswerWriteLimit{120};
// Out of descriptors, accepting fails at once; pausing keeps the loop from spinning until some close.
constexpr std::chrono::seconds kAcceptRetryPause{1};

enum class Methods { get, post };  // a GET route also answers HEAD

enum class RouteKind { health, phone, workflow };

struct Route {
    std::string_view path;
    Methods methods;
    RouteKind kind;
    HttpAnswer (*workflow)(const N8nContext&, const json&) = nullptr;

    bool accepts(http::verb method) const {
        if (methods == Methods::get) return method == http::verb::get || method == http::verb::head;
        return method == http::verb::post;
    }
    std::string_view allow() const { return methods == Methods::get ? "GET,HEAD" : "POST"; }
};

struct Router {
    std::vector<Route> routes;
    AssetTable assets;
    N8nContext workflows;
    std::shared_ptr<AppState> app;  // for the phones' route
    std::shared_ptr<PreLoginGate> gate;
    std::vector<asio::any_io_executor> phones;  // empty: phones stay on their HTTP connection's strand
    std::shared_ptr<std::atomic<std::size_t>> phones_placed = std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<AccountProxy> account;  // null: no account routes

    // The phone threads in turn, so that each has its share of the sockets a broadcast writes to.
    const asio::any_io_executor& next_phone_thread() const {
        return phones[phones_placed->fetch_add(1, std::memory_order_relaxed) % phones.size()];
    }

    // Exact, case-sensitive match on the path as received.
    const Route* find(std::string_view path) const {
        for (const auto& route : routes)
            if (route.path == path) return &route;
        return nullptr;
    }
};

Router build_router(std::shared_ptr<AppState> app, const ServerOptions& options,
                    asio::any_io_executor executor) {
    Router router;
    router.routes.push_back(Route{"/health", Methods::get, RouteKind::health});
    router.routes.push_back(Route{"/ws", Methods::get, RouteKind::phone});
    for (const auto& route : n8n_routes())
        router.routes.push_back(Route{route.path, Methods::post, RouteKind::workflow, route.handler});
    router.assets = options.assets;
    webhook::WebhookDeps webhook{app->http, app->pending_execs, app->base_url};
    router.workflows =
        N8nContext{std::move(webhook), app->connected_devices, options.n8n, std::move(executor)};
    router.app = std::move(app);
    router.gate = options.pre_login ? options.pre_login : PreLoginGate::make({}, options.err);
    router.phones = options.phones;
    router.account = options.account;
    return router;
}

struct Reply {
    HttpAnswer answer;
    std::string_view allow;  // only for 405
};

Reply route_request(const Router& router, const Request& req) {
    const Route* route = router.find(request_path(req.target()));
    if (route == nullptr) return Reply{serve_asset(router.assets, req.target()), {}};
    if (!route->accepts(req.method())) return Reply{HttpAnswer{405, "", ""}, route->allow()};
    switch (route->kind) {
        case RouteKind::health:
            return Reply{health(), {}};
        case RouteKind::phone:
            // Only HEAD gets here (GET is upgraded): refused as the upgrade refuses any other method.
            return Reply{
                HttpAnswer{400, "", websocket::make_error_code(websocket::error::bad_method).message()}, {}};
        case RouteKind::workflow: {
            auto body = read_json_body(req[http::field::content_type], req.body());
            if (auto* refusal = std::get_if<HttpAnswer>(&body)) return Reply{std::move(*refusal), {}};
            return Reply{route->workflow(router.workflows, std::get<json>(body)), {}};
        }
    }
    return Reply{HttpAnswer{500, "", ""}, {}};
}

template <class Body>
asio::awaitable<error_code> write_response(beast::tcp_stream& stream, http::response<Body>& res) {
    stream.expires_after(kAnswerWriteLimit);
    auto [ec, written] = co_await http::async_write(stream, res, use_nothrow);
    (void)written;
    stream.expires_never();
    co_return ec;
}

// Answers carry their length; a HEAD request gets the same head and no body.
asio::awaitable<error_code> send_reply(beast::tcp_stream& stream, const Request& req, Reply reply,
                                       bool keep_alive) {
    http::response<http::string_body> res{static_cast<http::status>(reply.answer.status), req.version()};
    if (!reply.answer.content_type.empty()) res.set(http::field::content_type, reply.answer.content_type);
    if (!reply.allow.empty()) res.set(http::field::allow, reply.allow);
    res.keep_alive(keep_alive);
    res.body() = std::move(reply.answer.body);
    res.prepare_payload();
    if (req.method() != http::verb::head) co_return co_await write_response(stream, res);
    const auto length = res.body().size();
    http::response<http::empty_body> head{std::move(res.base())};
    head.content_length(length);
    co_return co_await write_response(stream, head);
}

// A request that cannot be read gets a plain refusal, and the connection ends.
asio::awaitable<void> refuse_unreadable(beast::tcp_stream& stream, error_code ec) {
    if (ec.category() != http::make_error_code(http::error::bad_target).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message)
        co_return;
    const auto status =
        ec == http::error::body_limit ? http::status::payload_too_large : http::status::bad_request;
    http::response<http::empty_body> res{status, 11};
    res.keep_alive(false);
    res.content_length(0);
    (void)co_await write_response(stream, res);
}

// While the connection is still HTTP, a newcomer that takes its place closes it on its strand.
struct OpenStream {
    beast::tcp_stream* stream = nullptr;  // read and written on the connection's strand only
};

void close_when_taken(PreLoginPass& pass, const std::shared_ptr<OpenStream>& open) {
    pass.on_taken([executor = open->stream->get_executor(), weak = std::weak_ptr<OpenStream>(open)] {
        asio::post(executor, [weak] {
            const auto open = weak.lock();
            if (open && open->stream) open->stream->close();
        });
    });
}

asio::awaitable<void> upgrade_phone(beast::tcp_stream stream, Request req, std::shared_ptr<AppState> app,
                                    PreLoginPass pass) {
    PhoneSocket ws(stream.release_socket());  // no timer of the stream's is pending after the request
    ws.read_message_max(kPhoneMessageMax);
    websocket::stream_base::timeout limits{kPhoneUpgradeLimit, websocket::stream_base::none(), false};
    ws.set_option(limits);
    auto [ec] = co_await ws.async_accept(req, use_nothrow);
    if (ec) co_return;  // the refusal has been answered by the upgrade itself
    co_await serve_phone_connection(std::move(ws), std::move(app), std::move(pass));
}

// The same connection, now waited on by `executor`'s own reactor, so that its completions run on that
// executor's thread without waking another. Nothing is pending on the socket when it moves.
std::optional<tcp::socket> move_socket(tcp::socket socket, const asio::any_io_executor& executor) {
    error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) return std::nullopt;  // gone already; closed with `socket`
    const auto handle = socket.release(ec);
    if (ec) return std::nullopt;
    tcp::socket moved(executor);
    moved.assign(protocol, handle, ec);
    if (ec) {
        ::close(handle);
        return std::nullopt;
    }
    return moved;
}

// An HTTP connection never logs in: it keeps its pass until it ends, or hands it to the phone it becomes.
// It holds a place only while a request is on its way (its head within a few seconds, its body soon
// after) or its answer is being written.
asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router,
                                       PreLoginPass pass) {
    beast::tcp_stream stream(std::move(socket));
    auto open = std::make_shared<OpenStream>(OpenStream{&stream});
    close_when_taken(pass, open);
    const PreLoginLimits limits = pass.limits();
    beast::flat_buffer buffer;
    AccountSlot account_slot;
    for (;;) {
        http::request_parser<http::string_body> parser;
        // The account routes check their own body sizes; the hub's own limit is applied once the route is
        // known.
        parser.body_limit(router->account ? kAccountBodyMax : kOwnBodyMax);
        // Also the keep-alive: the next request's head must come as soon after the previous answer.
        stream.expires_after(limits.request_head);
        auto [head_ec, head_bytes] = co_await http::async_read_header(stream, buffer, parser, use_nothrow);
        (void)head_bytes;
        if (head_ec) {
            co_await refuse_unreadable(stream, head_ec);
            co_return;
        }
        if (router->account && is_account_route(parser.get().target())) {
            stream.expires_never();
            if (!co_await router->account->carry(stream, buffer, parser, pass, account_slot)) co_return;
            continue;
        }
        if (const auto length = parser.content_length(); length && *length > kOwnBodyMax) {
            co_await refuse_unreadable(stream, http::error::body_limit);
            co_return;
        }
        parser.body_limit(kOwnBodyMax);
        // Clients that ask first (curl does for larger bodies) would otherwise stall before sending it.
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
            if (co_await write_response(stream, go_on)) co_return;
        }
        if (!parser.is_done()) {
            stream.expires_after(limits.request_body);
            auto [body_ec, body_bytes] = co_await http::async_read(stream, buffer, parser, use_nothrow);
            (void)body_bytes;
            if (body_ec) {
                co_await refuse_unreadable(stream, body_ec);
                co_return;
            }
        }
        stream.expires_never();
        Request req = parser.release();

        const Route* route = router->find(request_path(req.target()));
        if (route != nullptr && route->kind == RouteKind::phone && req.method() == http::verb::get) {
            open->stream = nullptr;  // moved on: the phone connection closes it from now on
            if (router->phones.empty()) {
                co_await upgrade_phone(std::move(stream), std::move(req), router->app, std::move(pass));
                co_return;
            }
            const auto phones = router->next_phone_thread();
            auto socket = move_socket(stream.release_socket(), phones);
            if (!socket) co_return;
            asio::co_spawn(phones,
                           upgrade_phone(beast::tcp_stream(std::move(*socket)), std::move(req), router->app,
                                         std::move(pass)),
                           report_escaped(texts::http_connection_failed));
            co_return;
        }
        const bool keep_alive = req.keep_alive();
        if (co_await send_reply(stream, req, route_request(*router, req), keep_alive)) co_return;
        if (!keep_alive) {
            error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

// The peer's address as the caps count it: an IPv4 peer reached over an IPv6 socket is the IPv4 address.
std::optional<std::string> peer_address(const tcp::socket& socket) {
    error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec) return std::nullopt;  // gone already
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

Outcome bind_listener(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // Lets a restarted hub bind while old connections linger; another listener still makes bind fail.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return success();
    return fail(ec.category() == boost::system::system_category() ? texts::os_error(ec.value())
                                                                  : ec.message());
}

}  // namespace

std::shared_ptr<AccountProxy> local_account_proxy(LineSink err) {
    return AccountProxy::make({}, std::move(err));
}

HttpAnswer health() {
    JsonWriter writer;
    writer.begin_object().member("service", "velmoran").member("status", "ok").end_object();
    return HttpAnswer{200, "application/json", writer.take()};
}

asio::awaitable<Outcome> run_server(std::shared_ptr<AppState> app, ServerOptions options) {
    auto executor = co_await asio::this_coro::executor;
    const std::string address_text = options.host + ":" + std::to_string(options.port);
    error_code ec;
    const auto address = asio::ip::make_address(options.host, ec);
    if (ec) co_return fail(texts::address_unresolvable());

    tcp::acceptor acceptor(executor);
    if (auto bound = bind_listener(acceptor, tcp::endpoint(address, options.port)); !bound) co_return bound;
    if (options.out) options.out(texts::server_listening(address_text));
    if (options.on_listening) options.on_listening(acceptor.local_endpoint().port());

    auto router = std::make_shared<const Router>(build_router(std::move(app), options, executor));
    for (;;) {
        // Each connection on a strand of its own: its handlers never run at the same time.
        asio::any_io_executor strand = asio::make_strand(executor);
        auto [accept_ec, socket] = co_await acceptor.async_accept(strand, use_nothrow);
        if (accept_ec == asio::error::operation_aborted || !acceptor.is_open())
            co_return fail(accept_ec.message());
        if (accept_ec) {
            asio::steady_timer pause(executor, kAcceptRetryPause);
            auto [paused] = co_await pause.async_wait(use_nothrow);
            (void)paused;
            continue;
        }
        // Past the caps a connection is closed before anything is read from it.
        const auto peer = peer_address(socket);
        auto pass = peer ? router->gate->admit(*peer) : std::nullopt;
        if (!pass) {
            error_code ignored;
            socket.close(ignored);
            continue;
        }
        asio::co_spawn(strand, serve_connection(std::move(socket), router, std::move(*pass)),
                       report_escaped(texts::http_connection_failed));
    }
}

asio::awaitable<void> server_task(std::shared_ptr<AppState> app, ServerOptions options) {
    const LineSink err = options.err;
    const Outcome outcome = co_await run_server(std::move(app), std::move(options));
    if (!outcome && err) err(texts::server_error(outcome.error()));
}

}  // namespace qv::server
