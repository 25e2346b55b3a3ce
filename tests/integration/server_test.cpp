// The hub's HTTP server in this process, on a loopback port of its own, spoken to over real sockets.
#include "server/http.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "support/eventually.hpp"
#include "unit/server/test_hub.hpp"
#include "unit/webhook/http_target.hpp"
#include "util/texts.hpp"
#include "webhook/webhook.hpp"

namespace qv::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Lines = std::vector<std::string>;

// Holds copies of everything taken from the parser, so an answer stays usable after the connection
// and its buffer are gone.
struct Response {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    // An absent header and an empty one both give an empty string. A test that has to tell them
    // apart counts the name in the map instead.
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct Request {
    // Not explicit, so a braced list such as {http::verb::get, "/health"} converts straight into
    // the argument of send. Leaving out the last two values means no content type and no body.
    Request(http::verb m, std::string t, std::string type = {}, std::string b = {})
        : method(m), target(std::move(t)), content_type(std::move(type)), body(std::move(b)) {}
    http::verb method;
    std::string target;
    std::string content_type;  // none when empty
    std::string body;
};

// A plain client: one connection per call unless a socket is handed in.
class Client {
  public:
    // Connects at once and blocks until that is done; a refused connection throws and fails the
    // test. The io_context is never run, because every call on the socket here is a blocking one.
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    Response send(const Request& r) {
        // The 11 stands for HTTP/1.1, where a connection stays open unless one side says
        // otherwise. That is what lets one client send several requests.
        http::request<http::string_body> req{r.method, r.target, 11};
        req.set(http::field::host, "127.0.0.1");
        if (!r.content_type.empty()) req.set(http::field::content_type, r.content_type);
        req.body() = r.body;
        // Derives Content-Length from the body, so it has to come after the body is set.
        req.prepare_payload();
        http::write(socket_, req);
        http::response_parser<http::string_body> parser;
        // Without this the read below would wait for body bytes that never come.
        parser.skip(r.method == http::verb::head);  // the answer to HEAD has a length but no body
        http::read(socket_, buffer_, parser);
        Response out;
        out.status = parser.get().result_int();
        for (const auto& field : parser.get()) {
            std::string name(field.name_string());
            // Lower case makes lookups independent of how the server spells a name. The cast to
            // unsigned char is needed because tolower is undefined for negative values.
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // When a name occurs more than once, the last value replaces the earlier ones.
            out.headers[name] = std::string(field.value());
        }
        out.body = parser.get().body();
        return out;
    }

    // Raw bytes out, and the head of whatever comes back first.
    std::string send_raw_until_head(std::string_view bytes) {
        // Writes the bytes exactly as given, so a test can send an unfinished head or hold back
        // the body, which send cannot do.
        asio::write(socket_, asio::buffer(bytes));
        // This buffer lives for one call only. Bytes that arrived behind the head are dropped with
        // it, so a later call on the same connection cannot see them.
        asio::streambuf in;
        // The count runs up to and including the blank line, while the buffer may already hold
        // part of the body. Only the first n bytes are therefore returned.
        const auto n = asio::read_until(socket_, in, "\r\n\r\n");
        return std::string(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + n);
    }

    tcp::socket& socket() { return socket_; }

  private:
    // Declared before the socket, which is built on it and has to be destroyed first.
    asio::io_context io_;
    tcp::socket socket_;
    // Kept between calls because a read may take in more than one answer; the surplus belongs to
    // the next send on this connection.
    beast::flat_buffer buffer_;
};

// The server of a test hub on 127.0.0.1 and a port of the system's choice. The hub's base URL names that
// port, as the real one names 1430.
class RunningServer {
  public:
    // Returns only once the server is listening, so a test can connect straight away. The port is
    // known only after binding: the callback on_listening delivers it through the promise, and the
    // constructor waits for it.
    explicit RunningServer(AssetTable assets = {}, PreLoginLimits limits = {}) {
        ServerOptions options;
        options.host = "127.0.0.1";
        options.port = 0;
        options.assets = assets;
        // Short, so that the test of the mock workflow does not wait long for its callback.
        options.n8n.mock_delay = std::chrono::milliseconds(20);
        options.phones = hub.runtime().phone_executors();
        options.out = [this](std::string_view line) { record(out_, line); };
        options.err = [this](std::string_view line) { record(err_, line); };
        // The same gate goes to the server and stays here, so held() reads the count that the
        // server's connections change.
        gate_ = PreLoginGate::make(limits, options.err);
        options.pre_login = gate_;
        // The base URL is written before the promise is fulfilled. A test that has got past the
        // constructor therefore sees the URL with the real port and not one with port 0.
        options.on_listening = [this](std::uint16_t port) {
            hub.app()->base_url = "http://127.0.0.1:" + std::to_string(port);
            bound_.set_value(port);
        };
        // Detached, so nobody is told when the task ends. A server that cannot listen shows up
        // here only as the wait below running out.
        asio::co_spawn(hub.runtime().executor(), server_task(hub.app(), std::move(options)), asio::detached);
        auto bound = bound_.get_future();
        // The limit turns a failed start into an exception; a bare get() would block for ever.
        if (bound.wait_for(test_support::TestHub::kHangGuard) != std::future_status::ready)
            throw std::runtime_error("the server did not start");
        port_ = bound.get();
    }

    std::uint16_t port() const { return port_; }
    // The temporary client goes away with the statement, so each call uses a new connection and
    // leaves none open on this side.
    Response send(const Request& r) { return Client(port_).send(r); }
    // Returns a copy made under the lock, since the server's threads may append while the test
    // compares.
    Lines out() const {
        std::lock_guard lock(mutex_);
        return out_;
    }
    Lines err() const {
        std::lock_guard lock(mutex_);
        return err_;
    }
    // Connections that hold a place among those without a login (every HTTP connection does).
    std::size_t held() const { return gate_->waiting(); }

  private:
    // Before the hub, so they outlive it: the server's threads record lines until its run time stops.
    mutable std::mutex mutex_;
    Lines out_, err_;

  public:
    test_support::TestHub hub;

  private:
    std::shared_ptr<PreLoginGate> gate_;
    void record(Lines& lines, std::string_view line) {
        std::lock_guard lock(mutex_);
        lines.emplace_back(line);
    }

    // Can be fulfilled once only, so on_listening must not be called a second time for the same
    // server.
    std::promise<std::uint16_t> bound_;
    std::uint16_t port_ = 0;
};

// Paths have no leading slash, unlike request targets. The font gives its length of 6 because it
// contains a zero byte; taken as a plain C string it would end after the 4 characters "wOF2".
const EmbeddedAsset kAssets[] = {
    {.path = "assets/app-1.js", .last_modified = {}, .created = {}, .hash = {}, .data = "console.log(1)"},
    {.path = "assets/inter-latin.woff2",
     .last_modified = {},
     .created = {},
     .hash = {},
     .data = std::string_view("wOF2\0\x01", 6)},
    {.path = "index.html", .last_modified = {}, .created = {}, .hash = {}, .data = "<html>phone</html>"},
};

TEST(Server, PrintsTheListeningLineWithTheAddressItWasAskedFor) {
    RunningServer server;
    // The line shows the port asked for, 0, and not the one the system chose. It is read without
    // waiting, so the server has to print it before it calls on_listening.
    EXPECT_EQ(server.out(), Lines{"[server] escuchando en http://127.0.0.1:0"});
    EXPECT_EQ(server.err(), Lines{});
    // Only the text for the default address is checked; no server is started on it.
    const ServerOptions defaults;
    EXPECT_EQ(texts::server_listening(defaults.host + ":" + std::to_string(defaults.port)),
              "[server] escuchando en http://0.0.0.0:1430");
}

TEST(Server, EndsItsTaskWithTheErrorLineWhenItCannotListen) {
    asio::io_context io;
    // Port 0 lets the system pick a free one, which the first case then asks for again. The
    // acceptor must live through the loop to keep that port taken.
    tcp::acceptor holder(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));  // already listening
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string line;
    };
    const Case cases[] = {
        {"127.0.0.1", holder.local_endpoint().port(), "[server] error: Address already in use (os error 98)"},
        {"not-an-address", 0, "[server] error: could not resolve to any address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        test_support::TestHub hub;
        // The callbacks hold references to these two lists, which works because run() below
        // returns only when the task has ended.
        Lines out, err;
        ServerOptions options;
        options.host = c.host;
        options.port = c.port;
        options.out = [&out](std::string_view line) { out.emplace_back(line); };
        options.err = [&err](std::string_view line) { err.emplace_back(line); };
        hub.db.run(server_task(hub.app(), std::move(options)));  // returns: the task has ended
        EXPECT_EQ(out, Lines{});
        EXPECT_EQ(err, Lines{c.line});
        // The rest of the hub goes on: the run time and the phones' queues still work.
        transport::broadcast(*hub.app()->connected_devices, transport::server_msg::Pong{});
        EXPECT_EQ(hub.next_phone_message(), R"({"type":"pong"})");
    }
}

TEST(Server, AnswersHealthOnGetAndHeadWithTheSameHead) {
    RunningServer server;
    const Response get = server.send({http::verb::get, "/health"});
    EXPECT_EQ(get.status, 200u);
    EXPECT_EQ(get.header("content-type"), "application/json");
    EXPECT_EQ(get.body, R"({"service":"velmoran","status":"ok"})");
    const Response head = server.send({http::verb::head, "/health"});
    EXPECT_EQ(head.status, 200u);
    // Compares the complete maps, so a header that only one of the two answers carries, or a
    // different value such as another length, fails the test.
    EXPECT_EQ(head.headers, get.headers);
    EXPECT_EQ(head.body, "");
    // With a query the path is still /health.
    EXPECT_EQ(server.send({http::verb::get, "/health?x=1"}).body, get.body);
}

TEST(Server, RefusesOtherMethodsOnItsOwnPathsWith405) {
    struct Case {
        http::verb method;
        const char* target;
        const char* allow;
    };
    const Case cases[] = {
        {http::verb::post, "/health", "GET,HEAD"},   {http::verb::delete_, "/health", "GET,HEAD"},
        {http::verb::post, "/ws", "GET,HEAD"},       {http::verb::get, "/n8n/callback", "POST"},
        {http::verb::head, "/n8n/callback", "POST"}, {http::verb::put, "/n8n/callback", "POST"},
        {http::verb::get, "/mock-n8n/run", "POST"},
    };
    // The web files are loaded on purpose: if one of these paths fell through to them, the answer
    // would be 200 with the phone page and not 405.
    RunningServer server(kAssets);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.target);
        // Every request carries a valid JSON body and type, so the method alone can be the reason
        // for the refusal.
        const Response r = server.send({c.method, c.target, "application/json", "{}"});
        EXPECT_EQ(r.status, 405u);
        EXPECT_EQ(r.header("allow"), c.allow);
        EXPECT_EQ(r.header("content-length"), "0");
        EXPECT_EQ(r.body, "");
    }
    EXPECT_EQ(server.hub.phone_received(), Lines{});  // no callback ran
}

TEST(Server, AnswersEveryOtherPathWithAWebFileOrThePhonePage) {
    struct Case {
        http::verb method;
        std::string target;
        std::string type;
        std::string body;
    };
    const std::string page = "<html>phone</html>";
    // The path decides and the method does not. The query and the scheme and host of a full URL
    // are dropped, extra leading slashes are ignored and a backslash counts as a slash. Percent
    // codes are not decoded and case matters, so /assets/app-1%2Ejs and /Index.html match no file
    // and give the page. A trailing slash turns /health/ and /ws/ into unknown paths, which also
    // give the page.
    const Case cases[] = {
        {http::verb::get, "/", "text/html", page},
        {http::verb::get, "/index.html", "text/html", page},
        {http::verb::get, "/assets/app-1.js", "text/javascript", "console.log(1)"},
        {http::verb::get, "//assets/app-1.js?v=3", "text/javascript", "console.log(1)"},
        {http::verb::get, "/assets\\app-1.js", "text/javascript", "console.log(1)"},
        {http::verb::get, "/assets/inter-latin.woff2", "font/woff2", std::string("wOF2\0\x01", 6)},
        {http::verb::get, "/assets/app-1%2Ejs", "text/html", page},
        {http::verb::get, "/sw.js", "text/html", page},
        {http::verb::get, "/manifest.webmanifest", "text/html", page},
        {http::verb::get, "/Index.html", "text/html", page},
        {http::verb::get, "/health/", "text/html", page},
        {http::verb::get, "/Health", "text/html", page},
        {http::verb::get, "/ws/", "text/html", page},
        {http::verb::get, "http://127.0.0.1/assets/app-1.js", "text/javascript", "console.log(1)"},
        {http::verb::post, "/assets/app-1.js", "text/javascript", "console.log(1)"},
        {http::verb::put, "/anything", "text/html", page},
        {http::verb::delete_, "/", "text/html", page},
        {http::verb::post, "/n8n/callback/", "text/html", page},
    };
    RunningServer server(kAssets);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.target);
        const Response r = server.send({c.method, c.target});
        EXPECT_EQ(r.status, 200u);
        // An exact comparison: the types of web files come without a charset, unlike those of the
        // plain text error answers.
        EXPECT_EQ(r.header("content-type"), c.type);
        EXPECT_EQ(r.body, c.body);
        // The web files carry no caching or range headers.
        EXPECT_EQ(r.headers.count("etag") + r.headers.count("last-modified") +
                      r.headers.count("cache-control") + r.headers.count("accept-ranges"),
                  0u);
    }
    const Response head = server.send({http::verb::head, "/assets/app-1.js"});
    EXPECT_EQ(head.status, 200u);
    // The length of "console.log(1)", which HEAD states although it sends none of it.
    EXPECT_EQ(head.header("content-length"), "14");
    EXPECT_EQ(head.body, "");
}

TEST(Server, AnswersNotFoundWhenTheTableHasNoPhonePage) {
    RunningServer server;  // no web files compiled in
    for (const char* target : {"/", "/index.html", "/x.js"}) {
        SCOPED_TRACE(target);
        const Response r = server.send({http::verb::get, target});
        EXPECT_EQ(r.status, 404u);
        EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.body, "no encontrado");
    }
}

TEST(Server, UpgradesWsAndRefusesRequestsThatAreNoUpgrade) {
    RunningServer server(kAssets);
    const Response plain = server.send({http::verb::get, "/ws"});
    EXPECT_EQ(plain.status, 400u);
    // With the web files loaded, a /ws request that fell through to them would bring back the
    // page; this rules it out.
    EXPECT_NE(plain.body, "<html>phone</html>");
    const Response head = server.send({http::verb::head, "/ws"});
    EXPECT_EQ(head.status, 400u);
    EXPECT_EQ(head.body, "");

    Client client(server.port());
    // The stream only refers to the client's socket, so the client is declared first and outlives
    // it.
    beast::websocket::stream<tcp::socket&> ws(client.socket());
    beast::websocket::response_type answer;
    boost::system::error_code ec;
    // The form with an error code does not throw, so a refused handshake is reported by the checks
    // below with its message.
    ws.handshake(answer, "127.0.0.1", "/ws", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(answer.result_int(), 101u);
}

TEST(Server, KeepsAConnectionOpenAcrossRequests) {
    RunningServer server(kAssets);
    // One client for all six requests. RunningServer::send would open a new connection each time
    // and prove nothing here; if the server closed after an answer, the next send would throw.
    Client client(server.port());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(client.send({http::verb::get, "/health"}).status, 200u);
        EXPECT_EQ(client.send({http::verb::get, "/assets/app-1.js"}).body, "console.log(1)");
    }
}

// Whether the server ends the connection (after whatever it still sends) before the hang guard.
bool ended_by_server(tcp::socket& socket) {
    // In non-blocking mode recv would return EAGAIN at once, which is read below as a connection
    // still open.
    socket.non_blocking(false);
    // The count goes into the seconds field, so kHangGuard has to be a duration in seconds.
    timeval guard{static_cast<time_t>(test_support::TestHub::kHangGuard.count()), 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    char chunk[4096];
    // Bytes still on their way, such as the body of an answer, are read and thrown away until the
    // end comes. The time limit applies to each recv and not to the whole loop.
    for (;;) {
        const ssize_t n = ::recv(socket.native_handle(), chunk, sizeof chunk, 0);
        if (n == 0) return true;
        // EAGAIN or EWOULDBLOCK means that the time limit ran out with the connection still open.
        // Other errors, such as a reset, count as ended by the server.
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

TEST(Server, ClosesConnectionsWhoseRequestIsLateOrThatIdleAfterAnAnswer) {
    PreLoginLimits limits;
    // Short limits, so that each case ends soon; they must stay well below the hang guard, or
    // ended_by_server would give up first.
    limits.request_head = std::chrono::milliseconds(200);
    limits.request_body = std::chrono::milliseconds(200);
    struct Case {
        const char* name;
        std::string bytes;
        bool answered;
    };
    // Each case stops at a different point: before the first byte, before the blank line that ends
    // the head, inside the body (6 bytes of the 100 announced) and after a complete exchange.
    const Case cases[] = {
        {"nothing sent", "", false},
        {"a head never finished", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n", false},
        {"a body never finished",
         "POST /n8n/callback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: 100\r\n\r\n{\"id\":",
         false},
        // Kept alive, then nothing more.
        {"idle after an answer", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
    };
    RunningServer server({}, limits);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server.port());
        if (c.answered) {
            // Reads only as far as the head; whatever remains of the answer is drained by
            // ended_by_server.
            EXPECT_TRUE(client.send_raw_until_head(c.bytes).starts_with("HTTP/1.1 200 OK\r\n"));
        } else if (!c.bytes.empty()) {
            asio::write(client.socket(), asio::buffer(c.bytes));
        }
        EXPECT_TRUE(ended_by_server(client.socket()));
    }
    // The client can see the close before the server has given the place back, so the count is
    // polled and not read once.
    EXPECT_TRUE(
        test_support::eventually([&] { return server.held() == 0; }, test_support::TestHub::kHangGuard));
    EXPECT_EQ(server.hub.phone_received(), Lines{});
}

TEST(Server, AnswersContinueBeforeABodyAndRefusesOversizedOnes) {
    RunningServer server;
    {
        Client client(server.port());
        const std::string body = R"({"id":"x","status":"ok"})";
        const std::string head =
            "POST /n8n/callback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Expect: 100-continue\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n";
        // The body is not sent until this interim answer has arrived, so a server that waited for
        // the body first would hang here.
        EXPECT_EQ(client.send_raw_until_head(head), "HTTP/1.1 100 Continue\r\n\r\n");
        EXPECT_TRUE(client.send_raw_until_head(body).starts_with("HTTP/1.1 200 OK\r\n"));
        // No execution "x" is pending, so the event still goes out but with a null button_id.
        // Taking it here also empties the queue for the last check.
        EXPECT_EQ(server.hub.next_phone_message(),
                  R"({"type":"webhook_event","exec_id":"x","button_id":null,"status":"ok","message":null})");
    }
    {
        Client client(server.port());
        // Announces 2000000 bytes and sends none of them, so the refusal has to come from the
        // length alone.
        const std::string head =
            "POST /n8n/callback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 2000000\r\n\r\n";
        EXPECT_TRUE(client.send_raw_until_head(head).starts_with("HTTP/1.1 413 Payload Too Large\r\n"));
    }
    EXPECT_EQ(server.hub.phone_received(), Lines{});
}

TEST(Server, RefusesCallbacksThatAreNotJsonWithoutTouchingAnything) {
    struct Case {
        const char* type;
        const char* body;
        unsigned status;
        const char* prefix;
    };
    // The first two bodies are valid JSON, so only the type can be at fault. The last two have the
    // right type, with a missing closing brace and with nothing at all.
    const Case cases[] = {
        {"", R"({"id":"b1"})", 415, "Expected request with `Content-Type: application/json`"},
        {"text/plain", R"({"id":"b1"})", 415, "Expected request with `Content-Type: application/json`"},
        {"application/json", R"({"id":"b1")", 400, "Failed to parse the request body as JSON: "},
        {"application/json", "", 400, "Failed to parse the request body as JSON: "},
    };
    RunningServer server;
    // A refused request that was processed all the same would consume this execution, which the
    // check after the loop would notice.
    server.hub.app()->pending_execs->insert("b1", webhook::PendingExec{std::nullopt, "B1"});
    for (const auto& c : cases) {
        for (const char* target : {"/n8n/callback", "/mock-n8n/run"}) {
            SCOPED_TRACE(std::string(target) + " " + c.type + " " + c.body);
            const Response r = server.send({http::verb::post, target, c.type, c.body});
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
            // Only the start is compared, because the parser's own message follows it.
            EXPECT_TRUE(r.body.starts_with(c.prefix)) << r.body;
        }
    }
    EXPECT_TRUE(server.hub.app()->pending_execs->contains("b1"));
    EXPECT_EQ(server.hub.phone_received(), Lines{});
}

TEST(Server, ReportsCallbacksToTheWaitingStepOrTheButtonsPhones) {
    RunningServer server;
    auto& pending = *server.hub.app()->pending_execs;
    // A pending execution is one of two kinds: "b1" carries a button and is reported to the
    // phones, "m1" carries a sender and wakes the step that waits on the receiver.
    pending.insert("b1", webhook::PendingExec{std::nullopt, "B1"});
    auto [sender, receiver] = net::make_one_shot<webhook::CallbackOutcome>(server.hub.runtime().executor());
    pending.insert("m1", webhook::PendingExec{std::move(sender), std::nullopt});

    const auto post = [&](const char* body) {
        const Response r =
            server.send({http::verb::post, "/n8n/callback", "application/json; charset=utf-8", body});
        EXPECT_EQ(r.status, 200u);
        // Counted and not looked up, because header() would also return an empty string for a
        // header that is present but empty.
        EXPECT_EQ(r.headers.count("content-type"), 0u);
        EXPECT_EQ(r.body, "");
    };
    post(R"({"id":"m1","status":"error","message":"sin datos"})");
    const auto step = server.hub.db.run(receiver.receive_for(test_support::TestHub::kHangGuard));
    // Stops the test when no outcome arrived in time, since the next line reads the value.
    ASSERT_TRUE(step.value.has_value());
    EXPECT_EQ(*step.value, (webhook::CallbackOutcome{"error", "sin datos"}));

    post(R"({"id":"b1","message":"listo"})");
    post(R"({"id":"b1"})");  // the execution was consumed by the first
    // Neither message is about "m1", because its outcome went to the waiting step only. The two
    // for "b1" differ: the first has the button, the second finds no execution and has null. A
    // callback without a status is reported as "ok".
    EXPECT_EQ(
        server.hub.phone_received(),
        (Lines{R"({"type":"webhook_event","exec_id":"b1","button_id":"B1","status":"ok","message":"listo"})",
               R"({"type":"webhook_event","exec_id":"b1","button_id":null,"status":"ok","message":null})"}));
    EXPECT_EQ(pending.size(), 0u);
}

TEST(Server, MockWorkflowCallsBackToThisHubOnly) {
    RunningServer server;
    // A real server that would accept the callback, so an empty list of requests means that none
    // was sent and not that one failed.
    testing::HttpTarget stranger(
        [](const testing::CapturedRequest&) { return testing::HttpTarget::answer(200, "OK"); });
    const std::string foreign =
        R"({"_exec_id":"f1","_callback_url":")" + stranger.url("/n8n/callback") + R"("})";
    // The foreign callback address is not reported to the caller: the answer is the usual
    // acceptance, and the callback is simply left out.
    const Response refused = server.send({http::verb::post, "/mock-n8n/run", "application/json", foreign});
    EXPECT_EQ(refused.status, 200u);
    EXPECT_EQ(refused.header("content-type"), "application/json");
    EXPECT_EQ(refused.body, R"({"accepted":true})");

    // A webhook button pointed at the stand-in: accepted at once, completed a moment later.
    const json action{{"url", server.hub.app()->base_url + "/mock-n8n/run"}};
    const auto& app = *server.hub.app();
    const webhook::WebhookDeps deps{app.http, app.pending_execs, app.base_url};
    // Runs the whole circle within one process: the webhook posts to the mock, the mock posts to
    // this hub's callback path, and that callback consumes the pending execution and becomes a
    // phone message.
    const Outcome sent = server.hub.db.run(webhook::run_webhook(deps, "B7", action));
    ASSERT_TRUE(sent.ok()) << sent.error();
    const auto event = server.hub.next_phone_message();
    ASSERT_TRUE(event.has_value());
    const json got = json::parse(*event);
    EXPECT_EQ(got["type"], "webhook_event");
    EXPECT_EQ(got["button_id"], "B7");
    EXPECT_EQ(got["status"], "ok");
    EXPECT_EQ(got["message"], "Workflow completado (mock n8n)");
    EXPECT_EQ(server.hub.app()->pending_execs->size(), 0u);
    // The foreign request came first with the same delay; its callback would have been sent by now.
    EXPECT_TRUE(stranger.requests().empty());
    // The one expected event was taken above, so anything left would be a second report.
    EXPECT_EQ(server.hub.phone_received(), Lines{});
}

}  // namespace
}  // namespace qv::server
