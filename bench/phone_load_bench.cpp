// The phone server under a full house, seen from outside: the hub runs in a process of its own (twice:
// as the program runs it, phones on their own thread; and, to compare, phones on strands of the
// server's threads, one per processor), 200 and then 1,000 trusted phones log in at once, one presses a
// button again and again while the others keep sending frames the hub must ignore, content changes fan
// out to every phone (240 for 200 phones, 40 for 1,000), and the hub's resident memory is read before,
// during and after. Yardsticks answer the same client code: an asynchronous WebSocket server on as
// many threads as the hub for every phase, and plain TCP ping-pong for the press. Before the crowds, a
// lone phone's presses alternate with round trips to a synchronous Beast WebSocket echo (a thread per
// connection, blocking reads and writes) from one blocking client. Run it in the test namespace
// (scripts/netns-run). Exits non-zero when a phone was dropped, a message was lost or answered wrongly,
// or the run overran its time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include "actions/registry.hpp"
#include "app/app_state.hpp"
#include "db/database.hpp"
#include "db/db_pool.hpp"
#include "discord/discord_state.hpp"
#include "lib/setup.hpp"
#include "monitors/monitor_state.hpp"
#include "monitors/monitor_targets.hpp"
#include "net/http_client.hpp"
#include "obs/fake/credential_store.hpp"
#include "pairing/pending_pairings.hpp"
#include "platform/clock.hpp"
#include "platform/fake/platform.hpp"
#include "server/http.hpp"
#include "transport/connected_devices.hpp"
#include "transport/content_state.hpp"
#include "transport/messages.hpp"
#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "webhook/pending_execs.hpp"

namespace {

using namespace qv;

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace server_msg = transport::server_msg;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using WsStream = websocket::stream<beast::tcp_stream>;

// The two crowds of one run; the devices are paired for the larger.
constexpr int kCrowds[] = {200, 1000};
constexpr int kPhones = 1000;
constexpr int kPages = 10;
constexpr int kButtonsPerPage = 24;
constexpr int kPresses = 2000;
// Content changes per crowd: each is one `state` to every phone. The resident memory is read after
// the 240 of the smaller crowd.
constexpr int kChanges[] = {240, 40};
// Each of the other phones sends one unreadable frame and one ping per period: about 2000 of each a
// second at most in all, steady pressure on the hub without starving the phone that presses.
constexpr std::chrono::milliseconds kGarbagePeriod{100};
constexpr int kClientThreads = 4;
// Everything, the child processes included, is over by then whatever happens.
constexpr std::chrono::seconds kRunLimit{600};
// How long a phase waits for its phones before it shuts their sockets and counts what is missing.
constexpr std::chrono::seconds kPhaseLimit{30};
constexpr std::chrono::seconds kStartLimit{30};
// Only so that the hub has let go of closed connections before its memory is read; nothing is timed.
constexpr std::chrono::milliseconds kSettle{500};
// Phones whose first wrong message is printed; the counts cover all of them.
constexpr int kWrongShown = 5;

constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

// Fixed identities: the phones know their ids and tokens, and the expected texts, without asking.

std::string uuid_text(unsigned kind, unsigned n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", kind, n);
    return text;
}
std::string page_id(int p) {
    return uuid_text(0x9a6e, static_cast<unsigned>(p));
}
std::string button_id(int p, int b) {
    return uuid_text(0xb0770, static_cast<unsigned>(p * kButtonsPerPage + b));
}
std::string device_id(int i) {
    return uuid_text(0xde71ce, static_cast<unsigned>(i));
}
std::string device_name(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "Teléfono %03d", i + 1);
    return text;
}
// 32 lower-case hex digits, like the tokens pairing hands out.
std::string device_token(int i) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x%024x", 0x7e1ef0u, static_cast<unsigned>(i));
    return text;
}

std::string hello_frame(int i) {
    const json msg = {{"type", "hello"}, {"device_name", device_name(i)}, {"device_token", device_token(i)}};
    return msg.dump();
}
std::string change_label(int round) {
    return "Botón 1 · cambio " + std::to_string(round + 1);
}
std::string change_frame(const std::string& button, int round) {
    const json msg = {{"type", "update_button"},
                      {"id", button},
                      {"label", change_label(round)},
                      {"action_type", "none"},
                      {"action_data", "{}"}};
    return msg.dump();
}

// Everything a phone sends and expects, made before any process or thread exists.
struct Script {
    std::string pressed = button_id(3, 7);  // pressed again and again
    std::string changed = button_id(0, 0);  // relabelled by each content change
    std::string press = R"({"type":"execute_action","button_id":")" + pressed + R"("})";
    std::string answer =
        transport::serialize_server_msg(server_msg::ActionResult{pressed, true, std::nullopt});
    std::string ping = R"({"type":"ping"})";
    std::string pong = transport::serialize_server_msg(server_msg::Pong{});
    std::string states = transport::serialize_server_msg(server_msg::States{});
};

// Frames a logged-in phone may send that the hub must let pass without a word: not JSON, no such
// message, fields of the wrong type, binary. A hub that took one of the content changes by mistake
// would answer every phone with a new state, which the check sees.
struct Garbage {
    std::string_view bytes;
    bool text;
};
constexpr Garbage kGarbage[] = {
    {"{nope", true},
    {"¿Qué tal? Esto no es JSON.", true},
    {R"({"type":"ping"} {"type":"ping"})", true},  // a second value after the first
    {R"({"type":"shutdown"})", true},
    {R"({"type":"Ping"})", true},  // tags are case-sensitive
    {R"({"type":"execute_action","button_id":7})", true},
    {R"({"type":"create_page","name":"Juegos","rows":"3","cols":4})", true},
    {R"({"type":"create_page","name":"Juegos","rows":3.0,"cols":4})", true},
    {R"({"type":"delete_page","id":null})", true},
    {std::string_view("\x01\x02\xff\x00", 4), false},
    {R"({"type":"ping"})", false},  // a valid message, but in a binary frame
};

// The child processes, the hub and the yardstick: each reports its port on a pipe and serves until
// it is killed.

void report_port(int fd, std::uint16_t port) {
    const auto written = ::write(fd, &port, sizeof port);
    (void)written;  // a parent that is gone kills this process anyway
    ::close(fd);
}

// The parent may die without cleaning up (a crash, a kill): the children go with it.
void die_with_parent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) std::_Exit(1);
}

asio::awaitable<Result<db::DbPool>> seed_hub(std::string path) {
    auto pool = co_await db::open_database(path);
    if (!pool) co_return pool;
    auto connection = co_await pool->acquire();
    if (!connection) co_return connection.failure();
    if (auto begun = co_await connection->begin(); !begun) co_return begun.failure();
    for (int p = 0; p < kPages; ++p) {
        db::Params page = {page_id(p), "Página " + std::to_string(p + 1), std::int64_t{p}};
        auto stored = co_await connection->execute(
            "INSERT INTO pages (id, name, rows, cols, position) VALUES (?1, ?2, 4, 6, ?3)", std::move(page));
        if (!stored) co_return stored.failure();
        for (int b = 0; b < kButtonsPerPage; ++b) {
            db::Params button = {button_id(p, b),
                                 page_id(p),
                                 "Botón " + std::to_string(b + 1),
                                 b % 3 == 0 ? db::Value() : db::Value(std::string("mdi:play-circle-outline")),
                                 b % 4 == 0 ? db::Value() : db::Value(std::string("#1e88e5")),
                                 std::int64_t{b}};
            auto added = co_await connection->execute(
                "INSERT INTO buttons (id, page_id, label, icon, color, position, action_type, action_data) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'none', '{}')",
                std::move(button));
            if (!added) co_return added.failure();
        }
    }
    for (int i = 0; i < kPhones; ++i) {
        // Stored as the hub stores paired phones: the token's hash only.
        db::Params device = {device_id(i), device_name(i), ids::sha256_hex(device_token(i))};
        auto added = co_await connection->execute(
            "INSERT INTO devices (id, name, token, trusted) VALUES (?1, ?2, ?3, 1)", std::move(device));
        if (!added) co_return added.failure();
    }
    if (auto committed = co_await connection->commit(); !committed) co_return committed.failure();
    co_return std::move(*pool);
}

// The hub's server as the hub runs it: the same run time, shared state and server task. The desktop
// side is the recording fakes; presses of "none" never reach it.
// `phone_thread`: phones and broadcasts on the run time's phone threads, as in the hub; false to compare
// with each phone on a strand of the server's threads and broadcasts filled by the broadcaster.
[[noreturn]] void serve_hub(int port_fd, const std::string& db_path, bool phone_thread) {
    Runtime runtime;
    auto pool = run_sync(runtime.executor(), seed_hub(db_path));
    if (!pool) {
        log::err_line("[hub] " + pool.error());
        std::_Exit(1);
    }
    platform::FakePlatform desktop;
    platform::SteadyClock clock;
    auto app = std::make_shared<AppState>(AppState{
        .app = nullptr,  // no desktop pages
        .pairing_token = ids::new_pairing_token(),
        .base_url = "http://127.0.0.1:1430",
        .mdns = nullptr,
        .pool = *pool,
        .blocking = &runtime.blocking(),
        .connected_devices = transport::new_connected_devices(phone_thread ? runtime.phone_executor()
                                                                           : asio::any_io_executor()),
        .actions = nullptr,  // below: the table's rows take the handles made here
        .http = std::make_shared<net::HttpClient>(runtime.blocking()),
        .monitor_state = std::make_shared<monitors::MonitorState>(clock),
        .monitor_targets = std::make_shared<monitors::MonitorTargets>(),
        .discord = discord::new_discord_state(),
        .pending_execs = std::make_shared<webhook::PendingExecs>(),
        .pending_pairings = std::make_shared<pairing::PendingPairings>(),
        .credentials = std::make_shared<obs::FakeCredentialStore>(),
        .content = transport::new_content_memory(),
    });
    app->actions = lib::build_action_table(desktop, *app);
    server::ServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    if (phone_thread) options.phones = runtime.phone_executors();
    options.out = [](std::string_view) {};
    // Every phone of this run comes from one address and they all say hello at once.
    server::PreLoginLimits limits;
    limits.per_peer = limits.total = kPhones;
    options.pre_login = server::PreLoginGate::make(limits, options.err);
    options.on_listening = [port_fd](std::uint16_t port) { report_port(port_fd, port); };
    // The task ends only when the server cannot listen; the parent then sees the pipe close.
    asio::co_spawn(runtime.executor(), server::server_task(app, std::move(options)),
                   [](std::exception_ptr) { std::_Exit(1); });
    for (;;) ::pause();
}

constexpr std::string_view kStatePrefix = R"({"type":"state","pages":[)";

// The yardstick's connections, for its fan-out: a `state` one of them sends goes to every one of them,
// each write on that connection's strand, the text shared. Writes on one connection queue behind each
// other, as a WebSocket allows one at a time: an answer still being written goes first.
struct Outgoing {
    std::shared_ptr<const std::string> bytes;
    bool text = true;
};
struct Seat {
    explicit Seat(tcp::socket socket) : ws(std::move(socket)) {}
    WsStream ws;
    bool writing = false;
    std::deque<Outgoing> waiting;
};
struct Hall {
    std::mutex mutex;
    std::vector<std::weak_ptr<Seat>> seats;
};

// On the seat's strand. Returns at once when another write is in progress: that writer sends it next.
asio::awaitable<void> send_on_seat(std::shared_ptr<Seat> seat, Outgoing out) {
    seat->waiting.push_back(std::move(out));
    if (seat->writing) co_return;
    seat->writing = true;
    while (!seat->waiting.empty()) {
        Outgoing next = std::move(seat->waiting.front());
        seat->waiting.pop_front();
        seat->ws.text(next.text);
        auto [ec, written] = co_await seat->ws.async_write(asio::buffer(*next.bytes), use_nothrow);
        (void)written;
        if (ec) seat->waiting.clear();  // the next read sees the broken socket
    }
    seat->writing = false;
}

void fan_out(Hall& hall, const std::shared_ptr<const std::string>& text) {
    std::lock_guard lock(hall.mutex);
    std::erase_if(hall.seats, [](const std::weak_ptr<Seat>& seat) { return seat.expired(); });
    for (const auto& weak : hall.seats)
        if (auto seat = weak.lock())
            asio::co_spawn(seat->ws.get_executor(), send_on_seat(seat, Outgoing{text, true}), asio::detached);
}

// The yardstick: read a frame, answer it. The press gets the hub's exact answer, so both frames have
// the sizes of the real ones; a `state` goes to every connection; anything else comes back as it went.
asio::awaitable<void> answer_frames(tcp::socket socket, std::shared_ptr<const Script> script,
                                    std::shared_ptr<Hall> hall) {
    auto seat = std::make_shared<Seat>(std::move(socket));
    {
        std::lock_guard lock(hall->mutex);
        hall->seats.push_back(seat);
    }
    WsStream& ws = seat->ws;
    ws.set_option(
        websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
    auto [accepted] = co_await ws.async_accept(use_nothrow);
    if (accepted) co_return;
    const auto answer = std::make_shared<const std::string>(script->answer);
    beast::flat_buffer frame;
    for (;;) {
        auto [read_ec, size] = co_await ws.async_read(frame, use_nothrow);
        if (read_ec) co_return;
        auto bytes = std::make_shared<const std::string>(beast::buffers_to_string(frame.data()));
        frame.consume(frame.size());
        if (ws.got_text() && bytes->starts_with(kStatePrefix)) {
            fan_out(*hall, bytes);
            continue;
        }
        const bool is_press = ws.got_text() && *bytes == script->press;
        // A named local: g++ 12 destroys a braced temporary of a co_await expression twice.
        Outgoing reply{is_press ? answer : std::move(bytes), ws.got_text()};
        co_await send_on_seat(seat, std::move(reply));
    }
}

asio::awaitable<void> accept_frames(tcp::acceptor& acceptor, std::shared_ptr<const Script> script) {
    auto hall = std::make_shared<Hall>();
    for (;;) {
        // Each connection on a strand of its own, as the hub serves its HTTP connections.
        auto strand = asio::make_strand(acceptor.get_executor());
        auto [ec, socket] = co_await acceptor.async_accept(strand, use_nothrow);
        if (ec) co_return;
        asio::co_spawn(strand, answer_frames(std::move(socket), script, hall), asio::detached);
    }
}

[[noreturn]] void serve_yardstick(int port_fd, const Script& script) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());  // as many as the hub
    asio::io_context io(static_cast<int>(threads));
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    report_port(port_fd, acceptor.local_endpoint().port());
    asio::co_spawn(io, accept_frames(acceptor, std::make_shared<const Script>(script)), asio::detached);
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back([&io] { io.run(); });
    io.run();
    std::_Exit(1);
}

// The barest yardstick: plain TCP, each message answered with the hub's answer to a press, no
// framing at all. One thread per connection; a single client uses it.
[[noreturn]] void serve_tcp(int port_fd, const Script& script) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::_Exit(1);
    report_port(port_fd, ntohs(address.sin_port));
    for (;;) {
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        std::thread([peer, press = script.press.size(), answer = script.answer] {
            const int on = 1;
            ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::string got(press, '\0');
            for (;;) {
                std::size_t have = 0;
                while (have < press) {
                    const ssize_t n = ::read(peer, got.data() + have, press - have);
                    if (n <= 0) {
                        ::close(peer);
                        return;
                    }
                    have += static_cast<std::size_t>(n);
                }
                if (::write(peer, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) break;
            }
            ::close(peer);
        }).detach();
    }
}

// The client side of the TCP yardstick: one connection, message after message.
std::vector<double> tcp_round_trips(std::uint16_t port, const Script& script, int count) {
    std::vector<double> times;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return times;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    timeval limit{10, 0};  // a yardstick that stops answering ends the loop, not the run
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string got(script.answer.size(), '\0');
    times.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto sent = Clock::now();
        if (::write(fd, script.press.data(), script.press.size()) !=
            static_cast<ssize_t>(script.press.size()))
            break;
        std::size_t have = 0;
        while (have < got.size()) {
            const ssize_t n = ::read(fd, got.data() + have, got.size() - have);
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
        }
        if (have < got.size()) break;
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    ::close(fd);
    return times;
}

// The synchronous yardstick: Beast's WebSocket echo with blocking reads and writes and a thread per
// connection, the transport and nothing else.
[[noreturn]] void serve_sync_echo(int port_fd) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    report_port(port_fd, acceptor.local_endpoint().port());
    for (;;) {
        error_code accept_ec;
        tcp::socket socket = acceptor.accept(accept_ec);
        if (accept_ec) continue;
        std::thread([socket = std::move(socket)]() mutable {
            websocket::stream<tcp::socket> ws(std::move(socket));
            error_code ec;
            ws.next_layer().set_option(tcp::no_delay(true), ec);
            ws.accept(ec);
            beast::flat_buffer frame;
            while (!ec) {
                ws.read(frame, ec);
                if (ec) break;
                ws.text(ws.got_text());
                ws.write(frame.data(), ec);
                frame.consume(frame.size());
            }
        }).detach();
    }
}

using SyncWs = websocket::stream<tcp::socket>;

std::optional<SyncWs> dial_sync(asio::io_context& io, std::uint16_t port, const char* target) {
    SyncWs ws(io);
    error_code ec;
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) ws.next_layer().set_option(tcp::no_delay(true), ec);
    if (!ec) ws.handshake("127.0.0.1", target, ec);
    if (ec) return std::nullopt;
    ws.text(true);
    return ws;
}

// Turns of the alternation: so many presses, then so many echoes, and again; the first turns warm up.
constexpr int kTurns = 22;
constexpr int kWarmTurns = 2;
constexpr int kTurnLength = 100;

struct Alternation {
    std::vector<double> presses;  // µs
    std::vector<double> echoes;
    double press_switches = 0;  // the hub's context switches per press
};

long context_switches(pid_t pid);

// A lone phone's presses on the hub and the synchronous echo's round trips, in turns, from one blocking
// client thread and with nothing else going on: both see the same moments of the machine's load. The
// echo sends the press back; the hub answers with its result. Incomplete when a connection failed or an
// answer was wrong.
Alternation alternate_with_echo(const Script& script, std::uint16_t hub_port, pid_t hub,
                                std::uint16_t echo_port) {
    Alternation result;
    asio::io_context io;
    auto phone = dial_sync(io, hub_port, "/ws");
    auto echo = dial_sync(io, echo_port, "/");
    if (!phone || !echo) return result;
    error_code ec;
    beast::flat_buffer frame;
    phone->write(asio::buffer(hello_frame(0)), ec);
    for (int i = 0; i < 3 && !ec; ++i) {  // welcome, state, states
        phone->read(frame, ec);
        frame.consume(frame.size());
    }
    const auto round_trip = [&](SyncWs& ws, const std::string& answer, std::vector<double>* times) {
        const auto sent = Clock::now();
        ws.write(asio::buffer(script.press), ec);
        if (!ec) ws.read(frame, ec);
        const auto answered = Clock::now();
        const bool right = !ec && beast::buffers_to_string(frame.data()) == answer;
        frame.consume(frame.size());
        if (right && times != nullptr)
            times->push_back(std::chrono::duration<double, std::micro>(answered - sent).count());
        return right;
    };
    long switches = 0;
    bool right = !ec;
    for (int turn = 0; right && turn < kTurns; ++turn) {
        const bool kept = turn >= kWarmTurns;
        const long before = context_switches(hub);
        for (int i = 0; right && i < kTurnLength; ++i)
            right = round_trip(*phone, script.answer, kept ? &result.presses : nullptr);
        if (kept) switches += context_switches(hub) - before;
        for (int i = 0; right && i < kTurnLength; ++i)
            right = round_trip(*echo, script.press, kept ? &result.echoes : nullptr);
    }
    if (!result.presses.empty())
        result.press_switches = static_cast<double>(switches) / static_cast<double>(result.presses.size());
    phone->close(websocket::close_code::normal, ec);
    echo->close(websocket::close_code::normal, ec);
    return result;
}

struct Child {
    pid_t pid = -1;
    std::uint16_t port = 0;
};

// Read by the watchdog thread too; written only before it starts.
Child g_hub;
Child g_hub_strands;  // the same hub with each phone on a strand of the server's threads
Child g_sync_echo;
Child g_yardstick;
Child g_tcp;
std::filesystem::path g_work_dir;

void end_children() {
    for (Child* child : {&g_hub, &g_hub_strands, &g_yardstick, &g_tcp, &g_sync_echo}) {
        if (child->pid <= 0) continue;
        ::kill(child->pid, SIGKILL);
        ::waitpid(child->pid, nullptr, 0);
        child->pid = -1;
    }
}

template <class Serve>
Child start_child(Serve serve) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        die_with_parent(parent);
        serve(fds[1]);
    }
    ::close(fds[1]);
    Child child;
    child.pid = pid;
    pollfd ready{fds[0], POLLIN, 0};
    std::uint16_t port = 0;
    if (pid > 0 && ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kStartLimit).count())) == 1 &&
        ::read(fds[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port))
        child.port = port;
    ::close(fds[0]);
    return child;
}

// The process's resident memory in KiB, as the kernel counts it; 0 when it cannot be read.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// How often the process's threads have gone to sleep or been pre-empted, all threads together. Per
// request, it counts the hand-offs between threads that a request costs, each a wake-up.
long context_switches(pid_t pid) {
    long total = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            const auto colon = line.find(':');
            if (colon != std::string::npos && line.find("ctxt_switches") != std::string::npos)
                total += std::strtol(line.c_str() + colon + 1, nullptr, 10);
        }
    }
    return total;
}

// Ends everything at the run's limit, wherever the run hangs.
class Watchdog {
  public:
    explicit Watchdog(Clock::time_point deadline)
        : thread_([this, deadline] {
              std::unique_lock lock(mutex_);
              if (ended_.wait_until(lock, deadline, [this] { return done_; })) return;
              log::err_line("límite de " + std::to_string(kRunLimit.count()) + " s superado: se aborta");
              end_children();
              std::error_code ignored;
              std::filesystem::remove_all(g_work_dir, ignored);
              std::_Exit(3);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

struct Target {
    const char* name;
    std::uint16_t port;
    bool echoes;  // the yardstick sends every frame back; the hub answers only what it must
};

struct Frame {
    std::string bytes;
    bool text = true;
    Clock::time_point at;
};

// One phone. Touched only on its strand while a phase runs, and by the driver between phases.
struct Phone {
    Phone(asio::io_context& io, int i) : strand(asio::make_strand(io)), ws(strand), index(i) {}

    asio::strand<asio::io_context::executor_type> strand;
    WsStream ws;
    beast::flat_buffer buffer;
    int index;
    bool hanging_up = false;  // its end is ours, not a drop
    bool dropped = false;

    std::size_t requests = 0;  // presses and timed pings
    std::size_t answers = 0;
    std::size_t garbage = 0;
    std::size_t garbage_answered = 0;  // messages before the ping's answer: the hub should send none
    std::size_t probes_lost = 0;
    std::size_t states_lost = 0;
    std::size_t wrong = 0;
    std::string first_wrong;
    std::string state;  // the last content seen
    Clock::time_point state_at;
};

using Phones = std::vector<std::unique_ptr<Phone>>;

void note_wrong(Phone& phone, std::string_view got, std::string_view expected) {
    ++phone.wrong;
    if (phone.first_wrong.empty())
        phone.first_wrong = "teléfono " + std::to_string(phone.index + 1) + " recibió " +
                            std::string(got.substr(0, 120)) + " en vez de " +
                            std::string(expected.substr(0, 120));
}

asio::awaitable<std::optional<Frame>> next_frame(Phone& phone) {
    auto [ec, size] = co_await phone.ws.async_read(phone.buffer, use_nothrow);
    (void)size;
    if (ec) {
        if (!phone.hanging_up) phone.dropped = true;
        co_return std::nullopt;
    }
    Frame frame{beast::buffers_to_string(phone.buffer.data()), phone.ws.got_text(), Clock::now()};
    phone.buffer.consume(phone.buffer.size());
    co_return frame;
}

asio::awaitable<bool> send_frame(Phone& phone, std::string_view bytes, bool text) {
    phone.ws.text(text);
    auto [ec, size] = co_await phone.ws.async_write(asio::buffer(bytes.data(), bytes.size()), use_nothrow);
    (void)size;
    if (ec && !phone.hanging_up) phone.dropped = true;
    co_return !ec;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

asio::awaitable<void> log_in(Phone& phone, Target target, std::shared_ptr<const Script> script) {
    const tcp::endpoint hub(asio::ip::make_address("127.0.0.1"), target.port);
    auto [connect_ec] = co_await phone.ws.next_layer().async_connect(hub, use_nothrow);
    if (connect_ec) {
        phone.dropped = true;
        co_return;
    }
    phone.ws.set_option(
        websocket::stream_base::timeout{std::chrono::seconds(10), websocket::stream_base::none(), false});
    auto [handshake_ec] = co_await phone.ws.async_handshake("127.0.0.1", "/ws", use_nothrow);
    if (handshake_ec) {
        phone.dropped = true;
        co_return;
    }
    const std::string hello = hello_frame(phone.index);
    if (!co_await send_frame(phone, hello, true)) co_return;
    if (target.echoes) {
        auto echoed = co_await next_frame(phone);
        if (echoed && echoed->bytes != hello) note_wrong(phone, echoed->bytes, hello);
        co_return;
    }
    const std::string welcome = transport::serialize_server_msg(
        server_msg::Welcome{device_id(phone.index), device_name(phone.index)});
    auto first = co_await next_frame(phone);
    if (!first) co_return;
    if (first->bytes != welcome) note_wrong(phone, first->bytes, welcome);
    auto content = co_await next_frame(phone);
    if (!content) co_return;
    if (!starts_with(content->bytes, kStatePrefix)) note_wrong(phone, content->bytes, kStatePrefix);
    phone.state = std::move(content->bytes);
    auto states = co_await next_frame(phone);
    if (!states) co_return;
    if (states->bytes != script->states) note_wrong(phone, states->bytes, script->states);
}

// A ping whose answer must be the very next message: whatever comes before it is a message too many.
asio::awaitable<bool> probe(Phone& phone, Target target, std::shared_ptr<const Script> script) {
    const std::string& reply = target.echoes ? script->ping : script->pong;
    if (!co_await send_frame(phone, script->ping, true)) {
        ++phone.probes_lost;
        co_return false;
    }
    for (;;) {
        auto frame = co_await next_frame(phone);
        if (!frame) {
            ++phone.probes_lost;
            co_return false;
        }
        if (frame->bytes == reply && frame->text) co_return true;
        note_wrong(phone, frame->bytes, reply);
    }
}

asio::awaitable<void> check_quiet(Phone& phone, Target target, std::shared_ptr<const Script> script) {
    if (phone.dropped) co_return;
    co_await probe(phone, target, std::move(script));
}

// Requests one after another, each answer awaited before the next request; every answer's round trip
// is kept in microseconds. The closing probe catches a second answer to any request.
asio::awaitable<void> ask(Phone& phone, Target target, std::shared_ptr<const Script> script,
                          std::string request, std::string answer, int count,
                          std::vector<double>* round_trips) {
    if (phone.dropped) co_return;
    for (int i = 0; i < count; ++i) {
        const auto sent_at = Clock::now();
        if (!co_await send_frame(phone, request, true)) co_return;
        ++phone.requests;
        for (;;) {
            auto frame = co_await next_frame(phone);
            if (!frame) co_return;
            if (frame->bytes == answer) {
                ++phone.answers;
                round_trips->push_back(
                    std::chrono::duration<double, std::micro>(frame->at - sent_at).count());
                break;
            }
            note_wrong(phone, frame->bytes, answer);
        }
    }
    co_await probe(phone, target, std::move(script));
}

// Messages that came without being asked for. Nothing else is sent to these phones meanwhile, so any
// is an answer the hub should not have given; an extra pong shows up here, not in the probe.
asio::awaitable<bool> read_unasked(Phone& phone) {
    while (phone.buffer.size() > 0 || beast::get_lowest_layer(phone.ws).socket().available() > 0) {
        auto frame = co_await next_frame(phone);
        if (!frame) co_return false;
        ++phone.garbage_answered;
        note_wrong(phone, frame->bytes, "nada");
    }
    co_return true;
}

// Unreadable frames at a bounded rate until told to stop, each followed at once by a ping: the hub
// must stay silent about the frame, answer the ping, and keep the connection.
asio::awaitable<void> send_garbage(Phone& phone, Target target, std::shared_ptr<const Script> script,
                                   const std::atomic<bool>* stop) {
    if (phone.dropped) co_return;
    asio::steady_timer pause(phone.strand);
    pause.expires_after(kGarbagePeriod * (phone.index % 200) / 200);  // spread out, not in bursts
    (void)co_await pause.async_wait(use_nothrow);
    for (std::size_t k = static_cast<std::size_t>(phone.index); !stop->load(); ++k) {
        const Garbage& garbage = kGarbage[k % std::size(kGarbage)];
        if (!co_await send_frame(phone, garbage.bytes, garbage.text)) co_return;
        ++phone.garbage;
        if (target.echoes) {
            auto echoed = co_await next_frame(phone);
            if (!echoed) co_return;
            if (echoed->bytes != garbage.bytes) note_wrong(phone, echoed->bytes, garbage.bytes);
        }
        const std::size_t wrong_before = phone.wrong;
        const bool answered = co_await probe(phone, target, script);
        phone.garbage_answered += phone.wrong - wrong_before;
        if (!answered) co_return;
        pause.expires_after(kGarbagePeriod);
        (void)co_await pause.async_wait(use_nothrow);
        if (!co_await read_unasked(phone)) co_return;
    }
}

asio::awaitable<void> await_state(Phone& phone) {
    if (phone.dropped) co_return;
    for (;;) {
        auto frame = co_await next_frame(phone);
        if (!frame) {
            ++phone.states_lost;
            co_return;
        }
        if (frame->text && starts_with(frame->bytes, kStatePrefix)) {
            phone.state_at = frame->at;
            phone.state = std::move(frame->bytes);
            co_return;
        }
        note_wrong(phone, frame->bytes, kStatePrefix);
    }
}

asio::awaitable<void> send_change(Phone& phone, std::string frame, Clock::time_point* sent_at) {
    *sent_at = Clock::now();
    (void)co_await send_frame(phone, frame, true);
}

asio::awaitable<void> hang_up(Phone& phone) {
    phone.hanging_up = true;
    if (phone.dropped) co_return;
    auto [ec] = co_await phone.ws.async_close(websocket::close_code::normal, use_nothrow);
    (void)ec;
}

using Tasks = std::vector<std::pair<Phone*, std::future<void>>>;

void spawn(Tasks& tasks, Phone& phone, asio::awaitable<void> task) {
    tasks.emplace_back(&phone, asio::co_spawn(phone.strand, std::move(task), asio::use_future));
}

// Waits for every task; a phase that overruns has its sockets shut, which ends every pending read, and
// whatever did not arrive is counted as lost. False on an overrun or a fault of the bench itself.
bool finish(Tasks& tasks, std::chrono::seconds limit = kPhaseLimit) {
    const auto deadline = Clock::now() + limit;
    bool in_time = true;
    for (auto& [phone, done] : tasks)
        if (done.wait_until(deadline) != std::future_status::ready) in_time = false;
    if (!in_time) {
        log::err_line("una fase no terminó a tiempo: se cierran sus conexiones");
        for (auto& [phone, done] : tasks) {
            Phone* shut = phone;
            asio::post(shut->strand, [shut] {
                error_code ignored;
                beast::get_lowest_layer(shut->ws).socket().close(ignored);
            });
        }
    }
    bool ok = in_time;
    for (auto& [phone, done] : tasks) {
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ok = false;
            continue;
        }
        try {
            done.get();
        } catch (const std::exception& e) {
            log::err_line(std::string("fallo del banco de pruebas: ") + e.what());
            ok = false;
        }
    }
    tasks.clear();
    return ok;
}

struct Spread {
    std::size_t count = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
};

Spread spread_of(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {  // the nearest-rank percentile
        const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
        return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
    };
    return Spread{values.size(), at(0.5), at(0.99), values.back()};
}

struct Results {
    double login_ms = 0;
    Spread pings;
    Spread quiet;
    double ping_switches = 0;  // the server's context switches per request
    double press_switches = 0;
    Spread loaded;
    std::size_t garbage = 0;
    std::size_t garbage_answered = 0;
    Spread changes;        // the hub only: until the last phone has the new content
    Spread first_change;   // until the first one has it: the change and the load, before the fan-out
    Spread spread_change;  // from the first phone that has it to the last: the fan-out alone
    std::size_t content_bytes = 0;
    long rss_idle = 0;
    long rss_connected = 0;
    long rss_loaded = 0;
    long rss_closed = 0;
    std::size_t dropped = 0;
    std::size_t lost = 0;
    std::size_t wrong = 0;
    bool in_time = true;
};

// The changed content, as every phone must now see it: one text for all, the new label, the whole
// deck.
void check_content(const Phones& phones, int round, Results& results) {
    const Phone& first = *phones.front();
    const std::string label = R"("label":")" + change_label(round) + R"(")";
    if (first.state.find(label) == std::string::npos) {
        ++results.wrong;
        log::err_line("el estado del cambio " + std::to_string(round + 1) + " no trae la etiqueta nueva");
    }
    const auto parsed = json::parse(first.state, nullptr, false);
    const bool whole = parsed.is_object() && parsed.contains("pages") && parsed.contains("buttons") &&
                       parsed["pages"].size() == kPages &&
                       parsed["buttons"].size() == static_cast<std::size_t>(kPages * kButtonsPerPage);
    if (!whole) {
        ++results.wrong;
        log::err_line("el estado del cambio " + std::to_string(round + 1) + " no trae la baraja entera");
    }
    for (const auto& phone : phones)
        if (!phone->dropped && phone->state != first.state) {
            ++results.wrong;
            log::err_line("el teléfono " + std::to_string(phone->index + 1) + " vio otro estado");
        }
}

// The yardstick's `state`: as long as the hub's (`bytes`), different every round.
std::string yardstick_state(int round, std::size_t bytes) {
    std::string text =
        std::string(kStatePrefix) + R"(],"buttons":[],"round":)" + std::to_string(round) + R"(,"pad":")";
    if (text.size() + 2 < bytes) text.append(bytes - text.size() - 2, 'x');
    return text + R"("})";
}

// `state_bytes`: for the yardstick, the size of the hub's `state`; its fan-out is measured when not 0.
Results run_target(asio::io_context& io, Target target, const std::shared_ptr<const Script>& script,
                   pid_t server, int count, int changes_count, std::size_t state_bytes = 0) {
    Results results;
    results.rss_idle = resident_kib(server);
    Phones phones;
    for (int i = 0; i < count; ++i) phones.push_back(std::make_unique<Phone>(io, i));
    Tasks tasks;
    const auto all = [&](const std::function<asio::awaitable<void>(Phone&)>& task) {
        for (auto& phone : phones) spawn(tasks, *phone, task(*phone));
        results.in_time &= finish(tasks);
    };

    const auto login_start = Clock::now();
    all([&](Phone& phone) { return log_in(phone, target, script); });
    results.login_ms = std::chrono::duration<double, std::milli>(Clock::now() - login_start).count();
    results.rss_connected = resident_kib(server);
    all([&](Phone& phone) { return check_quiet(phone, target, script); });

    // The ping's round trip is the connection's own share of a press: no database, no action.
    Phone& presser = *phones.front();
    const std::string pong = target.echoes ? script->ping : script->pong;
    std::vector<double> pings;
    pings.reserve(kPresses);
    long switches = context_switches(server);
    spawn(tasks, presser, ask(presser, target, script, script->ping, pong, kPresses, &pings));
    results.in_time &= finish(tasks);
    results.pings = spread_of(pings);
    results.ping_switches = static_cast<double>(context_switches(server) - switches) / kPresses;

    std::vector<double> quiet;
    quiet.reserve(kPresses);
    switches = context_switches(server);
    spawn(tasks, presser, ask(presser, target, script, script->press, script->answer, kPresses, &quiet));
    results.in_time &= finish(tasks);
    results.quiet = spread_of(quiet);
    results.press_switches = static_cast<double>(context_switches(server) - switches) / kPresses;

    std::vector<double> loaded;
    loaded.reserve(kPresses);
    std::atomic<bool> stop{false};
    Tasks garbage;
    for (std::size_t i = 1; i < phones.size(); ++i)
        spawn(garbage, *phones[i], send_garbage(*phones[i], target, script, &stop));
    spawn(tasks, presser, ask(presser, target, script, script->press, script->answer, kPresses, &loaded));
    results.in_time &= finish(tasks);
    stop = true;
    results.in_time &= finish(garbage);
    results.loaded = spread_of(loaded);
    all([&](Phone& phone) { return check_quiet(phone, target, script); });

    if ((!target.echoes || state_bytes > 0) && !presser.dropped) {
        std::vector<double> changes;
        std::vector<double> firsts;
        std::vector<double> spreads;
        for (int round = 0; round < changes_count; ++round) {
            for (auto& phone : phones) spawn(tasks, *phone, await_state(*phone));
            Clock::time_point sent_at;
            Tasks sender;
            const std::string change =
                target.echoes ? yardstick_state(round, state_bytes) : change_frame(script->changed, round);
            spawn(sender, presser, send_change(presser, change, &sent_at));
            results.in_time &= finish(sender);
            results.in_time &= finish(tasks);
            Clock::time_point first = Clock::time_point::max();
            Clock::time_point last = sent_at;
            for (const auto& phone : phones) {
                if (phone->dropped) continue;
                first = std::min(first, phone->state_at);
                last = std::max(last, phone->state_at);
            }
            first = std::max(first == Clock::time_point::max() ? sent_at : first, sent_at);
            firsts.push_back(std::chrono::duration<double, std::milli>(first - sent_at).count());
            changes.push_back(std::chrono::duration<double, std::milli>(last - sent_at).count());
            spreads.push_back(std::chrono::duration<double, std::milli>(last - first).count());
            if (!target.echoes) {
                check_content(phones, round, results);
                continue;
            }
            for (const auto& phone : phones)
                if (!phone->dropped && phone->state != change) ++results.wrong;
        }
        results.changes = spread_of(changes);
        results.first_change = spread_of(firsts);
        results.spread_change = spread_of(spreads);
        results.content_bytes = presser.state.size();
        all([&](Phone& phone) { return check_quiet(phone, target, script); });
    }
    results.rss_loaded = resident_kib(server);

    int shown = 0;
    for (const auto& phone : phones) {
        results.garbage += phone->garbage;
        results.garbage_answered += phone->garbage_answered;
        results.dropped += phone->dropped ? 1 : 0;
        results.lost += phone->requests - phone->answers + phone->probes_lost + phone->states_lost;
        results.wrong += phone->wrong;
        if (!phone->first_wrong.empty() && ++shown <= kWrongShown)
            log::err_line(target.name + std::string(": ") + phone->first_wrong);
    }
    all([](Phone& phone) { return hang_up(phone); });
    phones.clear();
    std::this_thread::sleep_for(kSettle);
    results.rss_closed = resident_kib(server);
    return results;
}

std::string mib(long kib) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
    return text;
}

std::string times(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f×", ratio);
    return text;
}

// Medians of all the requests, or nothing when some went unanswered: a partial sample would flatter.
std::optional<double> ratio_of(const Spread& hub, const Spread& yardstick) {
    if (hub.count != kPresses || yardstick.count != kPresses) return std::nullopt;
    return hub.median / yardstick.median;
}

std::string round_trips_line(const char* what, const Spread& hub, const Spread& yardstick) {
    const auto ratio = ratio_of(hub, yardstick);
    char text[256];
    std::snprintf(
        text, sizeof text,
        "%-34s hub mediana %6.1f µs, p99 %6.1f µs | eco mediana %6.1f µs, p99 %6.1f µs | hub/eco %s", what,
        hub.median, hub.p99, yardstick.median, yardstick.p99,
        ratio ? times(*ratio).c_str() : "sin datos completos");
    return text;
}

std::string spread_line(const char* what, const Spread& spread, const char* unit) {
    char text[256];
    std::snprintf(text, sizeof text, "%-44s mediana %7.1f %s, p99 %7.1f %s, máx %7.1f %s (%zu)", what,
                  spread.median, unit, spread.p99, unit, spread.max, unit, spread.count);
    return text;
}

std::string ratio_text(const Spread& hub, const Spread& yardstick, double limit) {
    if (hub.count != kPresses || yardstick.count != kPresses) return "sin datos completos";
    const double ratio = hub.median / yardstick.median;
    return times(ratio) + (ratio <= limit ? " (objetivo ≤ " : " (NO cumple ≤ ") + times(limit) + ")";
}

std::string p99_text(const Spread& hub, const Spread& yardstick, double limit) {
    if (hub.count != kPresses || yardstick.count != kPresses) return "sin datos completos";
    const double ratio = hub.p99 / yardstick.p99;
    return times(ratio) + (ratio <= limit ? " (objetivo ≤ " : " (NO cumple ≤ ") + times(limit) + ")";
}

void print_hub(const char* name, int count, int changes, const Results& hub, const Results& eco,
               const Spread& tcp, double broadcast_target_ms) {
    std::printf("\n== %s, %d teléfonos ==\n", name, count);
    std::printf("sesión de %d teléfonos a la vez: %.0f ms (eco %.0f ms)\n", count, hub.login_ms,
                eco.login_ms);
    std::printf("%s\n", round_trips_line("ping (sin más tráfico)", hub.pings, eco.pings).c_str());
    std::printf("%s\n", round_trips_line("pulsación (sin más tráfico)", hub.quiet, eco.quiet).c_str());
    std::printf("%s\n", round_trips_line("pulsación (los demás con basura)", hub.loaded, eco.loaded).c_str());
    std::printf("pulsación/eco Beast: mediana %s, p99 %s\n", ratio_text(hub.quiet, eco.quiet, 1.5).c_str(),
                p99_text(hub.quiet, eco.quiet, 3.0).c_str());
    // Plain TCP has no WebSocket framing: a reference, not the yardstick the targets are set against.
    if (hub.quiet.count == kPresses && tcp.count == kPresses)
        std::printf("pulsación/eco TCP:   mediana %s, p99 %s (referencia, sin objetivo)\n",
                    times(hub.quiet.median / tcp.median).c_str(), times(hub.quiet.p99 / tcp.p99).c_str());
    std::printf("cambios de contexto del servidor por petición: ping %.1f, pulsación %.1f (eco %.1f)\n",
                hub.ping_switches, hub.press_switches, eco.press_switches);
    std::printf("tramas ilegibles: %zu, mensajes de más en respuesta: %zu (deben ser 0)\n", hub.garbage,
                hub.garbage_answered);
    std::printf(
        "un `state` (%.1f KiB) a %d teléfonos, %d cambios: hasta el último mediana %.1f ms, p99 %.1f "
        "ms, máx %.1f ms (objetivo ≤ %.0f ms: %s); hasta el primero mediana %.1f ms; del primero al último "
        "mediana %.1f ms, p99 %.1f ms\n",
        static_cast<double>(hub.content_bytes) / 1024.0, count, changes, hub.changes.median, hub.changes.p99,
        hub.changes.max, broadcast_target_ms,
        hub.changes.median <= broadcast_target_ms ? "cumplido" : "NO cumplido", hub.first_change.median,
        hub.spread_change.median, hub.spread_change.p99);
    std::printf(
        "  la misma difusión desde el eco Beast asíncrono (hilos como el hub, sin base de datos): hasta el "
        "último mediana %.1f ms, del primero al último mediana %.1f ms | hub/eco del primero al último "
        "%.2f×\n",
        eco.changes.median, eco.spread_change.median,
        eco.spread_change.median > 0 ? hub.spread_change.median / eco.spread_change.median : 0.0);
    const double growth = static_cast<double>(hub.rss_loaded - hub.rss_connected) / 1024.0;
    std::printf(
        "VmRSS: en reposo %s, con %d teléfonos %s, tras %d difusiones %s (%+.1f MiB), tras colgar %s\n",
        mib(hub.rss_idle).c_str(), count, mib(hub.rss_connected).c_str(), changes,
        mib(hub.rss_loaded).c_str(), growth, mib(hub.rss_closed).c_str());
}

std::string alternation_line(const char* name, const Alternation& run) {
    const Spread press = spread_of(run.presses);
    const Spread echo = spread_of(run.echoes);
    const std::size_t expected = static_cast<std::size_t>((kTurns - kWarmTurns) * kTurnLength);
    if (press.count != expected || echo.count != expected) return std::string(name) + ": sin datos completos";
    const double median = press.median / echo.median;
    const double p99 = press.p99 / echo.p99;
    char text[400];
    std::snprintf(text, sizeof text,
                  "%-30s pulsación mediana %6.1f µs, p99 %7.1f µs | eco Beast síncrono mediana %6.1f µs, "
                  "p99 %7.1f µs | mediana %.2f× (%s ≤ 1.5×), p99 %.2f× (%s ≤ 3×) | %.1f cambios de contexto "
                  "por pulsación",
                  name, press.median, press.p99, echo.median, echo.p99, median,
                  median <= 1.5 ? "cumple" : "NO cumple", p99, p99 <= 3.0 ? "cumple" : "NO cumple",
                  run.press_switches);
    return text;
}

// Without an argument, everything; "press" for the lone phone's alternation with the synchronous echo
// only, "200" or "1000" for that and one crowd.
int run(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const auto started = Clock::now();
    const Script script;
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-phone-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        log::err_line("no se pudo crear el directorio temporal");
        return 1;
    }
    g_work_dir = pattern;
    ::signal(SIGPIPE, SIG_IGN);
    // A thousand phones need more descriptors than the usual soft limit, here and in every child.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    // Every child before any thread of this process exists: a fork copies only the calling thread,
    // and the hub's memory must be its own, not the phones'.
    std::fflush(nullptr);
    const std::string db_path = (g_work_dir / "velmoran.db").string();
    const std::string db_strands_path = (g_work_dir / "velmoran-strands.db").string();
    g_hub = start_child([&](int fd) { serve_hub(fd, db_path, true); });
    g_hub_strands = start_child([&](int fd) { serve_hub(fd, db_strands_path, false); });
    g_yardstick = start_child([&](int fd) { serve_yardstick(fd, script); });
    g_tcp = start_child([&](int fd) { serve_tcp(fd, script); });
    g_sync_echo = start_child([&](int fd) { serve_sync_echo(fd); });
    Watchdog watchdog(started + kRunLimit);

    int status = 0;
    if (g_hub.port == 0 || g_hub_strands.port == 0 || g_yardstick.port == 0 || g_tcp.port == 0 ||
        g_sync_echo.port == 0) {
        log::err_line("un hub o un servidor de eco no llegó a escuchar");
        status = 1;
    } else {
        asio::io_context io(kClientThreads);
        auto guard = asio::make_work_guard(io);
        std::vector<std::thread> threads;
        for (int t = 0; t < kClientThreads; ++t) threads.emplace_back([&io] { io.run(); });
        const auto shared = std::make_shared<const Script>(script);

        const Spread tcp = spread_of(tcp_round_trips(g_tcp.port, script, kPresses));
        std::printf(
            "Servidor de teléfonos: %d páginas × %d botones \"none\", teléfonos de confianza, %u "
            "procesadores\n",
            kPages, kButtonsPerPage, std::thread::hardware_concurrency());
        std::printf("%s\n", spread_line("eco TCP (ida y vuelta de una pulsación)", tcp, "µs").c_str());
        bool clean = tcp.count == kPresses;

        std::printf("\n== un teléfono solo: pulsaciones \"none\" y eco alternados de %d en %d ==\n",
                    kTurnLength, kTurnLength);
        const Alternation own = alternate_with_echo(script, g_hub.port, g_hub.pid, g_sync_echo.port);
        const Alternation strands =
            alternate_with_echo(script, g_hub_strands.port, g_hub_strands.pid, g_sync_echo.port);
        std::printf("%s\n", alternation_line("hub, teléfonos en sus hilos", own).c_str());
        std::printf("%s\n", alternation_line("hub, teléfonos en strands", strands).c_str());
        const std::size_t expected = static_cast<std::size_t>((kTurns - kWarmTurns) * kTurnLength);
        clean = clean && own.presses.size() == expected && strands.presses.size() == expected;
        std::fflush(stdout);

        const double broadcast_targets[] = {10.0, 40.0};
        for (std::size_t crowd = 0; crowd < std::size(kCrowds); ++crowd) {
            const int count = kCrowds[crowd];
            if (only == "press" || (!only.empty() && only != std::to_string(count))) continue;
            const int changes = kChanges[crowd];
            const Results hub =
                run_target(io, Target{"hub", g_hub.port, false}, shared, g_hub.pid, count, changes);
            const Results strands = run_target(io, Target{"hub-strands", g_hub_strands.port, false}, shared,
                                               g_hub_strands.pid, count, changes);
            // After the hubs, so that its fan-out sends a `state` of the size theirs had.
            const Results eco = run_target(io, Target{"eco", g_yardstick.port, true}, shared, g_yardstick.pid,
                                           count, changes, hub.content_bytes);
            print_hub("hub, teléfonos en sus hilos", count, changes, hub, eco, tcp, broadcast_targets[crowd]);
            print_hub("hub, teléfonos en strands de los hilos del servidor", count, changes, strands, eco,
                      tcp, broadcast_targets[crowd]);
            for (const Results* r : {&eco, &hub, &strands}) {
                clean = clean && r->in_time && r->wrong == 0 && r->dropped == 0 && r->lost == 0;
                if (r->wrong + r->dropped + r->lost > 0)
                    std::printf("respuestas indebidas %zu, conexiones caídas %zu, mensajes perdidos %zu\n",
                                r->wrong, r->dropped, r->lost);
            }
            std::fflush(stdout);
        }
        guard.reset();
        for (auto& thread : threads) thread.join();
        std::printf("\n%s\n", clean ? "sin fallos: ningún teléfono caído, ningún mensaje perdido ni indebido"
                                    : "HUBO FALLOS (ver arriba)");
        status = clean ? 0 : 1;
    }
    end_children();
    std::error_code ignored;
    std::filesystem::remove_all(g_work_dir, ignored);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
