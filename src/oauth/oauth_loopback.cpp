#include "oauth/oauth_loopback.hpp"

#include <memory>
#include <set>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "net/one_shot.hpp"
#include "oauth/oauth_callback.hpp"
#include "util/detached_task.hpp"
#include "util/texts.hpp"

namespace qv::oauth {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using net::make_one_shot;
using net::OneShotReceived;
using net::OneShotReceiver;
using net::OneShotSender;

constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);
// A browser's request line and headers fit easily; anything larger is not a redirect.
constexpr std::uint32_t kMaxRequestHeaderBytes = 16 * 1024;
constexpr std::uint64_t kMaxRequestBodyBytes = 16 * 1024;
// Longer than anything the listener waits for: the shutdown channel completes long before.
constexpr auto kForever = std::chrono::hours(24 * 365);

struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    bool answering = false;
};

// The listener's state. Everything here is touched only on the listener's strand, except the slot,
// which has its own lock.
struct Listener {
    Listener(tcp::acceptor a, std::shared_ptr<OauthCodeSlot> s)
        : acceptor(std::move(a)), slot(std::move(s)) {}
    tcp::acceptor acceptor;
    std::shared_ptr<OauthCodeSlot> slot;
    std::set<std::shared_ptr<Connection>> connections;
    bool stopping = false;
};

void close_socket(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

http::response<http::string_body> make_response(const OauthAnswer& answer, unsigned version) {
    http::response<http::string_body> response(static_cast<http::status>(answer.status), version);
    if (!answer.content_type.empty()) response.set(http::field::content_type, answer.content_type);
    if (answer.allow_get) response.set(http::field::allow, "GET");
    // One answer per connection: a browser's kept-alive connection would otherwise hold the listener open.
    response.keep_alive(false);
    response.body() = std::string(answer.body);
    response.prepare_payload();
    return response;
}

asio::awaitable<void> serve_connection(std::shared_ptr<Listener> listener,
                                       std::shared_ptr<Connection> connection) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxRequestHeaderBytes);
    parser.body_limit(kMaxRequestBodyBytes);
    auto [read_error, read_bytes] =
        co_await http::async_read(connection->socket, buffer, parser, use_nothrow);
    if (!read_error && !listener->stopping) {
        connection->answering = true;
        const auto& request = parser.get();
        const auto answer = route_oauth_request(*listener->slot, std::string_view(request.method_string()),
                                                std::string_view(request.target()));
        auto response = make_response(answer, request.version());
        (void)co_await http::async_write(connection->socket, response, use_nothrow);
    }
    close_socket(connection->socket);
    listener->connections.erase(connection);
}

asio::awaitable<void> accept_connections(std::shared_ptr<Listener> listener) {
    for (;;) {
        auto [error, socket] = co_await listener->acceptor.async_accept(use_nothrow);
        if (error == asio::error::operation_aborted || !listener->acceptor.is_open()) co_return;
        if (error) continue;  // a connection that failed before it was accepted
        auto connection = std::make_shared<Connection>(std::move(socket));
        listener->connections.insert(connection);
        asio::co_spawn(listener->acceptor.get_executor(), serve_connection(listener, connection),
                       report_escaped(texts::oauth_connection_failed));
    }
}

// Completes when the shutdown channel does: a signal was sent, or its sender was dropped.
asio::awaitable<void> await_oauth_shutdown(OneShotReceiver<bool> shutdown) {
    (void)co_await shutdown.receive_for(kForever);
}

// Serves until the shutdown signal, then stops gracefully: no new connections, connections still
// waiting for a request closed at once, answers being written given `limit` to finish. `ended`
// is dropped on return, which tells the command the listener is gone.
asio::awaitable<void> serve_oauth_callback(std::shared_ptr<Listener> listener, OneShotReceiver<bool> shutdown,
                                           OneShotSender<bool> ended, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    co_await (accept_connections(listener) || await_oauth_shutdown(std::move(shutdown)));
    listener->stopping = true;
    boost::system::error_code ignored;
    listener->acceptor.close(ignored);
    for (const auto& connection : listener->connections)
        if (!connection->answering) close_socket(connection->socket);

    asio::steady_timer wait(co_await asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!listener->connections.empty() && std::chrono::steady_clock::now() < deadline) {
        wait.expires_after(std::chrono::milliseconds(10));
        (void)co_await wait.async_wait(use_nothrow);
    }
    for (const auto& connection : listener->connections) close_socket(connection->socket);
    (void)ended;
}

Result<tcp::acceptor> bind_loopback(const asio::any_io_executor& executor, std::uint16_t port) {
    tcp::acceptor acceptor(executor);
    boost::system::error_code error;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), error);
    // Lets a second sign-in bind the port at once while the first one's closed connections linger
    // in TIME_WAIT; a port another program listens on still refuses the bind.
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return fail(texts::oauth_port_unavailable(port, texts::os_error(error.value())));
    return acceptor;
}

}  // namespace

asio::awaitable<Result<std::string>> oauth_loopback(std::string url, std::uint16_t port,
                                                    platform::ProcessLauncher& launcher,
                                                    BlockingPool& blocking, OauthLoopbackOptions options) {
    auto executor = co_await asio::this_coro::executor;
    auto [code_sender, code_receiver] = make_one_shot<std::string>(executor);
    auto slot = std::make_shared<OauthCodeSlot>(std::move(code_sender), state_of_address(url));

    auto strand = asio::make_strand(executor);
    auto acceptor = bind_loopback(strand, port);
    if (!acceptor) co_return acceptor.failure();  // nothing started, no browser

    auto [stop_sender, stop_receiver] = make_one_shot<bool>(strand);
    auto [ended_sender, ended_receiver] = make_one_shot<bool>(executor);
    auto listener = std::make_shared<Listener>(std::move(*acceptor), std::move(slot));
    asio::co_spawn(strand,
                   serve_oauth_callback(std::move(listener), std::move(stop_receiver),
                                        std::move(ended_sender), options.shutdown_limit),
                   report_escaped(texts::oauth_listener_failed));

    const auto asked = std::chrono::steady_clock::now();
    // A named job, not a lambda inside the co_await: g++ 12 would destroy that temporary twice.
    auto open_browser = [&launcher, url] { return launcher.open_with_default_handler(url); };
    auto opened = co_await run_blocking(blocking, std::move(open_browser));
    if (!opened) co_return fail(texts::oauth_browser_failed(opened.error()));  // drops the stop sender

    const auto waited = std::chrono::steady_clock::now() - asked;
    const auto left =
        waited < options.timeout ? options.timeout - waited : std::chrono::steady_clock::duration::zero();
    auto received = co_await code_receiver.receive_for(left);
    stop_sender.send(true);
    switch (received.end) {
        case OneShotReceived<std::string>::End::received:
            // The listener bounds its own shutdown; the margin only guards against a stuck run time.
            (void)co_await ended_receiver.receive_for(options.shutdown_limit + std::chrono::seconds(1));
            co_return std::move(*received.value);
        case OneShotReceived<std::string>::End::sender_dropped:
            co_return fail(texts::oauth_no_code());
        case OneShotReceived<std::string>::End::timed_out:
            break;
    }
    co_return fail(texts::oauth_timed_out());
}

}  // namespace qv::oauth
