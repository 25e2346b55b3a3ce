// The account routes on the hub's port, carried to a stand-in for the local account service; the hub's
// server runs in this process on a loopback port, both spoken to over real sockets.
#include "server/account_proxy.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "server/http.hpp"
#include "unit/server/test_hub.hpp"
#include "unit/webhook/http_target.hpp"
#include "util/texts.hpp"

namespace qv::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Lines = std::vector<std::string>;

// Completions come back as a tuple led by the error code instead of throwing, so each coroutine
// below can unpack `ec` and end quietly when its peer goes away.
constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

// What the stand-in service received.
struct Seen {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;

    // A missing header reads as "(none)", so a failed comparison shows it plainly and a header
    // sent with an empty value stays distinguishable from one not sent.
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? "(none)" : it->second;
    }
};

// Used for requests the service receives and for answers the client reads, so lookups on both
// sides need lower-case names: "X-Service" is found as "x-service".
std::map<std::string, std::string> lower_headers(const http::fields& fields) {
    std::map<std::string, std::string> out;
    for (const auto& field : fields) {
        std::string name(field.name_string());
        // `std::tolower` is undefined for negative values, which a plain `char` can hold, hence
        // the cast first.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A header that appears twice keeps its last value.
        out[name] = std::string(field.value());
    }
    return out;
}

// The local account service as far as the hub can tell: HTTP/1.1 on loopback, a realtime socket that
// echoes, a large answer ended by closing the connection, and a refusal of foreign origins.
class StandInService {
  public:
    static constexpr std::size_t kLargeAnswer = 3 << 20;

    // Port 0 lets the system choose a free port. The acceptor is already listening when the
    // constructor returns, so connections can queue before the thread gets to them. The accept
    // loop is spawned before `run()` starts, because a context without work would return at once.
    StandInService() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // Stopping the context makes `run()` return even with connections still open. The join must
    // come before the members go, since the thread uses all of them.
    ~StandInService() {
        io_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // Returns a copy taken under the lock, as the service thread may add further requests while
    // the test looks at the result.
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    // Each connection gets a coroutine of its own on the one service thread, so an open realtime
    // socket doesn't hold up later requests.
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(use_nothrow);
            if (ec) co_return;
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }

    // Handles one request per connection: read it whole, record it, then answer by kind (refused
    // or echoing socket, large answer, or the plain 201). The socket is a local, so returning from
    // here closes the connection.
    asio::awaitable<void> serve(tcp::socket socket) {
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        // Beast stops request bodies at 1 MiB by default, which the 3 MiB post would exceed. With
        // 64 MiB allowed here, a refusal seen by a test comes from the hub.
        parser.body_limit(64 << 20);
        auto [ec, n] = co_await http::async_read(socket, buffer, parser, use_nothrow);
        if (ec) co_return;
        auto req = parser.release();
        {
            // Recorded before any answer goes out, so a client holding its answer can rely on
            // `seen()` including that request. The lock ends with this block and isn't held across
            // a `co_await`.
            std::lock_guard lock(mutex_);
            seen_.push_back(Seen{std::string(req.method_string()), std::string(req.target()),
                                 lower_headers(req), req.body()});
        }
        if (websocket::is_upgrade(req)) {
            // The refusal is an ordinary HTTP answer in place of the handshake. The request has
            // already been recorded, which lets a test tell the service's refusal from one made by
            // the hub.
            if (req[http::field::origin] == "http://ajeno.example") {
                http::response<http::string_body> res{http::status::forbidden, 11};
                res.body() = "origen no permitido";
                res.prepare_payload();
                co_await http::async_write(socket, res, use_nothrow);
                co_return;
            }
            websocket::stream<tcp::socket> ws(std::move(socket));
            // The upgrade request has already been read from the socket, so it is handed over here
            // instead of being awaited again.
            auto [accept_ec] = co_await ws.async_accept(req, use_nothrow);
            if (accept_ec) co_return;
            for (;;) {
                // A fresh buffer for each message; a shared one would keep the earlier messages
                // and echo them again.
                beast::flat_buffer frame;
                auto [read_ec, size] = co_await ws.async_read(frame, use_nothrow);
                if (read_ec) co_return;
                ws.text(true);
                auto [write_ec, written] = co_await ws.async_write(frame.data(), use_nothrow);
                if (write_ec) co_return;
            }
        }
        if (req.target() == "/storage/v1/object/public/grande") {
            // Neither a length nor chunks: the answer ends where the connection does.
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
            // The head is written by hand because `prepare_payload` would add a Content-Length.
            co_await asio::async_write(socket, asio::buffer(head), use_nothrow);
            const std::string body(kLargeAnswer, 'x');
            co_await asio::async_write(socket, asio::buffer(body), use_nothrow);
            co_return;
        }
        http::response<http::string_body> res{http::status::created, 11};
        res.set(http::field::content_type, "application/json");
        res.set("X-Service", "cuentas");
        // Reports the size of the body that arrived, so the client can check it: a 3 MiB post
        // gives {"received":3145728}.
        res.body() = R"({"received":)" + std::to_string(req.body().size()) + "}";
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        co_await http::async_write(socket, res, use_nothrow);
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    // Guards `seen_`, which the service thread fills and the test thread reads.
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

struct Response {
    unsigned status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};

// A blocking client that keeps one connection for its lifetime, so several `send` calls show
// whether the server leaves the connection open between requests.
class Client {
  public:
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    Response send(http::request<http::string_body> req) {
        if (req.find(http::field::host) == req.end()) req.set(http::field::host, "192.0.2.1:1430");
        req.prepare_payload();
        http::write(socket_, req);
        return read();
    }

    // Separate from `send` so that tests writing raw bytes to the socket can still read the
    // answer. A failed read throws and so fails the test.
    Response read() {
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 << 20);
        http::read(socket_, buffer_, parser);
        return Response{parser.get().result_int(), lower_headers(parser.get()), parser.get().body()};
    }

    // True when the server has closed the connection (nothing more to read).
    bool closed() {
        // Blocks until the server sends something or closes. A reset counts as closed too, because
        // closing a socket with unread input can send one instead of an orderly end.
        char byte;
        boost::system::error_code ec;
        socket_.read_some(asio::buffer(&byte, 1), ec);
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }

    tcp::socket& socket() { return socket_; }

  private:
    // The context is never run: blocking calls need it just to create the socket, so it must be
    // declared first.
    asio::io_context io_;
    tcp::socket socket_;
    // Lives as long as the connection, because a read may take in bytes beyond one answer and the
    // next read must find them.
    beast::flat_buffer buffer_;
};

http::request<http::string_body> request(http::verb method, std::string target, std::string body = {}) {
    http::request<http::string_body> req{method, target, 11};
    req.body() = std::move(body);
    return req;
}

// The hub's server with the account routes carried to `upstream_port`.
class Hub {
  public:
    // Starts the server on a port the system chooses and returns once it listens, so a test can
    // connect straight away. The gate, the proxy and the server share one sink, which puts their
    // lines into `err_` in the order they were reported.
    explicit Hub(std::uint16_t upstream_port, AccountProxyLimits limits = {}, PreLoginLimits pre_login = {}) {
        auto sink = [this](std::string_view line) {
            // The sink may run on the server's side while the test calls `err()`, so both take the
            // lock.
            std::lock_guard lock(mutex_);
            err_.emplace_back(line);
        };
        gate = PreLoginGate::make(pre_login, sink);
        proxy = AccountProxy::make({.upstream_port = upstream_port, .limits = limits}, sink);
        ServerOptions options;
        options.host = "127.0.0.1";
        options.port = 0;
        options.pre_login = gate;
        options.account = proxy;
        options.out = [](std::string_view) {};
        options.err = sink;
        options.on_listening = [this](std::uint16_t port) { bound_.set_value(port); };
        asio::co_spawn(hub_.runtime().executor(), server_task(hub_.app(), std::move(options)),
                       asio::detached);
        auto bound = bound_.get_future();
        // The wait is bounded, so a server that fails to start ends the test with an error instead
        // of hanging it.
        if (bound.wait_for(test_support::TestHub::kHangGuard) != std::future_status::ready)
            throw std::runtime_error("the server did not start");
        port_ = bound.get();
    }

    std::uint16_t port() const { return port_; }
    Lines err() const {
        std::lock_guard lock(mutex_);
        return err_;
    }

    // Open to the tests, which ask the gate and the proxy how many connections they count for an
    // address.
    std::shared_ptr<PreLoginGate> gate;
    std::shared_ptr<AccountProxy> proxy;

  private:
    test_support::TestHub hub_;
    mutable std::mutex mutex_;
    Lines err_;
    std::promise<std::uint16_t> bound_;
    std::uint16_t port_ = 0;
};

TEST(AccountProxy, CarriesRequestsAndAnswersWithWhoAskedAndKeepsTheConnection) {
    StandInService service;
    Hub hub(service.port());
    Client client(hub.port());

    // Larger than any request of the hub's own, within the service's limit for tables.
    const std::string rows(3 << 20, 'r');
    auto post = request(http::verb::post, "/rest/v1/buttons?select=*", rows);
    post.set("X-Forwarded-For", "203.0.113.9");  // a phone's claims about earlier hops are not passed on
    post.set("X-Forwarded-Host", "otro.example");
    post.set(http::field::authorization, "Bearer t");
    const Response created = client.send(post);
    EXPECT_EQ(created.status, 201u);
    EXPECT_EQ(created.body, R"({"received":3145728})");
    EXPECT_EQ(created.headers.at("x-service"), "cuentas");

    // The same connection goes on with the hub's own routes and the account's.
    EXPECT_EQ(client.send(request(http::verb::get, "/health")).status, 200u);
    // The service ends this answer by closing its connection, yet the next request goes out on the
    // same client connection. The hub must therefore mark the end of the answer for the phone
    // itself.
    const Response large = client.send(request(http::verb::get, "/storage/v1/object/public/grande"));
    EXPECT_EQ(large.status, 200u);
    EXPECT_EQ(large.body.size(), StandInService::kLargeAnswer);
    EXPECT_EQ(client.send(request(http::verb::get, "/auth/v1/user")).status, 201u);

    const auto seen = service.seen();
    // Four requests were sent but three arrive: /health is answered by the hub.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/rest/v1/buttons?select=*");
    EXPECT_EQ(seen[0].body, rows);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer t");
    EXPECT_EQ(seen[0].header("x-forwarded-for"), "127.0.0.1");
    EXPECT_EQ(seen[0].header("x-forwarded-host"), "192.0.2.1:1430");
    EXPECT_EQ(seen[0].header("x-forwarded-proto"), "http");
    EXPECT_EQ(seen[0].header("host"), "192.0.2.1:1430");
    EXPECT_EQ(seen[2].target, "/auth/v1/user");
    EXPECT_EQ(hub.err(), Lines{});
}

TEST(AccountProxy, RefusesBodiesPastTheServiceLimitsWithoutPassingThemOn) {
    StandInService service;
    Hub hub(service.port());
    struct Case {
        std::string target;
        std::size_t length;
    };
    // Each length is one byte over its limit, for example (64 << 10) + 1 = 65537 for the sign-in
    // route.
    const Case cases[] = {
        {"/auth/v1/token?grant_type=password", (64 << 10) + 1},
        {"/rest/v1/buttons", (8 << 20) + 1},
        {"/functions/v1/delete-account", (64 << 10) + 1},
        {"/n8n/callback", (1 << 20) + 1},  // the hub's own limit still holds for its own routes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // A new connection for each case, since the refusal closes the one it came on.
        Client client(hub.port());
        const std::string head =
            "POST " + c.target + " HTTP/1.1\r\nHost: 192.0.2.1:1430\r\n" +
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n";
        // The head goes out without a byte of the body, so the 413 has to come from the declared
        // length alone.
        asio::write(client.socket(), asio::buffer(head));
        EXPECT_EQ(client.read().status, 413u);
        EXPECT_TRUE(client.closed());
    }
    // Chunks carry no length up front: the limit stops them as they come.
    Client client(hub.port());
    // 40 << 10 is 40960 bytes, or a000 in hexadecimal, the size written before each chunk below.
    // One chunk fits the 65536-byte limit; the second brings the total to 81920 and crosses it.
    const std::string chunk(40 << 10, 'a');
    std::string chunked =
        "POST /auth/v1/signup HTTP/1.1\r\nHost: 192.0.2.1:1430\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 2; ++i) chunked += "a000\r\n" + chunk + "\r\n";
    chunked += "0\r\n\r\n";
    asio::write(client.socket(), asio::buffer(chunked));
    EXPECT_EQ(client.read().status, 413u);
    // The service records a request after reading all of it, so the refused table request must not
    // appear here.
    for (const auto& seen : service.seen()) EXPECT_NE(seen.target, "/rest/v1/buttons");
}

TEST(AccountProxy, SaysSoWhenTheServiceIsNotRunning) {
    testing::ClosedPort nothing;
    Hub hub(nothing.port());
    Client client(hub.port());
    const Response answer =
        client.send(request(http::verb::post, "/auth/v1/token?grant_type=password", "{}"));
    // A service that can't be reached gives a 502 whose JSON has a fixed code for programs and a
    // message for people. The message comes from `texts`, so rewording it there doesn't break this
    // test.
    EXPECT_EQ(answer.status, 502u);
    EXPECT_EQ(answer.body, R"({"code":"account_service_unreachable","message":")" +
                               texts::account_service_unreachable() + R"("})");
}

TEST(AccountProxy, CarriesTheRealtimeSocketBothWaysAndTheServiceRefusals) {
    StandInService service;
    Hub hub(service.port());
    {
        Client client(hub.port());
        // The stream refers to the client's socket without owning it, so the client must outlive
        // it.
        websocket::stream<tcp::socket&> ws(client.socket());
        ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& req) { req.set(http::field::origin, "http://192.0.2.1:1430"); }));
        ws.handshake("192.0.2.1:1430", "/realtime/v1/websocket?apikey=k&vsn=1.0.0");
        // One short message and one of 200,000 bytes, to show that a long message also comes back
        // whole.
        for (const std::string& text : {std::string("hola"), std::string(200'000, 'z')}) {
            ws.write(asio::buffer(text));
            beast::flat_buffer echoed;
            ws.read(echoed);
            EXPECT_EQ(beast::buffers_to_string(echoed.data()), text);
        }
        ws.close(websocket::close_code::normal);
    }
    {
        Client client(hub.port());
        websocket::stream<tcp::socket&> ws(client.socket());
        ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& req) { req.set(http::field::origin, "http://ajeno.example"); }));
        websocket::response_type answer;
        boost::system::error_code ec;
        // This overload hands back the server's answer, so the status of a refused handshake can
        // be read along with the error.
        ws.handshake(answer, "192.0.2.1:1430", "/realtime/v1/websocket", ec);
        EXPECT_TRUE(ec);
        EXPECT_EQ(answer.result_int(), 403u);
    }
    const auto seen = service.seen();
    // Both handshakes reached the service, the refused one included, so the 403 is the service's
    // own answer carried back.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/realtime/v1/websocket?apikey=k&vsn=1.0.0");
    EXPECT_EQ(seen[0].header("origin"), "http://192.0.2.1:1430");
    EXPECT_EQ(seen[0].header("x-forwarded-for"), "127.0.0.1");
    EXPECT_EQ(seen[0].header("upgrade"), "websocket");
}

TEST(AccountProxy, HoldsPhonesToLimitsOfTheirOwnOutsideThePreLoginCount) {
    StandInService service;
    // Two phone-protocol places per address: account connections must not use them up.
    Hub hub(service.port(), {.per_peer = 3, .total = 8, .request_burst = 4, .requests_per_second = 0.001},
            {.per_peer = 2});
    // The clients are kept because the limit counts open connections; dropping one would free its
    // place. They are held by pointer since a client contains an `io_context`, which can't be
    // moved.
    std::vector<std::unique_ptr<Client>> open;
    // Fills all three places for the address and spends three of the four requests in the burst.
    // At 0.001 requests per second a new one takes about 1000 seconds to earn, so none comes back
    // during the test.
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<Client>(hub.port()));
        EXPECT_EQ(open.back()->send(request(http::verb::get, "/rest/v1/decks")).status, 201u);
    }
    EXPECT_EQ(hub.proxy->connections_from("127.0.0.1"), 3u);
    // Three connections are open where the gate allows two per address, and it counts none of
    // them.
    EXPECT_EQ(hub.gate->waiting_from("127.0.0.1"), 0u);

    // A fourth account connection from the address is one too many; the hub's own routes still answer.
    Client fourth(hub.port());
    // Turned away for the connection count without spending a request of the burst: the
    // /rest/v1/pages request further down still passes as the fourth.
    const Response busy = fourth.send(request(http::verb::get, "/rest/v1/decks"));
    EXPECT_EQ(busy.status, 503u);
    EXPECT_EQ(busy.body,
              R"({"code":"over_connection_limit","message":")" + texts::account_proxy_busy() + R"("})");
    EXPECT_EQ(Client(hub.port()).send(request(http::verb::get, "/health")).status, 200u);

    // The fourth request of the burst passes; the fifth waits for the rate.
    EXPECT_EQ(open[0]->send(request(http::verb::get, "/rest/v1/pages")).status, 201u);
    const Response flooded = open[0]->send(request(http::verb::get, "/rest/v1/pages"));
    EXPECT_EQ(flooded.status, 429u);
    EXPECT_EQ(flooded.headers.at("retry-after"), "1");
    // Three deck requests and one page request. Neither the 503 nor the 429 was passed on.
    EXPECT_EQ(service.seen().size(), 4u);

    // One line for each kind of refusal, in the order they happened.
    const Lines expected = {texts::account_peer_over_cap("127.0.0.1", 3),
                            texts::account_peer_over_rate("127.0.0.1")};
    EXPECT_EQ(hub.err(), expected);
}

}  // namespace
}  // namespace qv::server
