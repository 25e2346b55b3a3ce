// The phone road under attack, seen from outside. The whole hub runs with a lowered descriptor limit in a
// loopback-only network namespace, a trusted (paired) phone presses a "none" button again and again, a
// probe asks /health every few milliseconds, and hostile clients from other loopback addresses replay one
// attack per phase: silent WebSocket upgrades (from one host, then from many), messages begun and never
// finished (1 MiB ones and small ones), a flood of pairing requests, a flood of test workflow runs, and
// two more paired phones sending messages of the largest size a phone may send back to back (the hub's
// resident memory then shows how many of them it holds at once).
// Per phase it reports the trusted press's round trip (median, p99, max) and its failures, /health's
// answers, what became of the attackers, and the hub's descriptors and resident memory. Everything is
// bounded in count and time. Exits non-zero when a trusted press failed, /health never answered in a
// phase, the hub died, or the run overran.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "hub_process.hpp"
#include "util/json.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using qv::json;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// The descriptor limit the hub is started with (soft and hard, so it cannot raise it back).
constexpr int kDescriptorLimit = 512;
// The request bodies in flood_workflow_runs spell this port out as text in their callback address,
// so the two have to change together.
constexpr std::uint16_t kPort = 1430;
// Everything, the hub included, is over by then whatever happens.
constexpr auto kRunLimit = 300s;
// Part of kRunLimit rather than added to it: main starts the overall timer before it calls
// start_hub.
constexpr auto kStartLimit = 60s;
// A trusted press without an answer by then counts as failed.
constexpr auto kPressLimit = 2s;
// A pause after one probe has ended, not a fixed rate: the slower the answers, the fewer probes a
// phase counts.
constexpr auto kHealthPeriod = 50ms;
constexpr auto kHealthLimit = 1s;
// A peak that rises and falls between two samples goes unseen, so the reported maxima are lower
// bounds.
constexpr auto kSamplePeriod = 100ms;
// Longer than the hub's hello limit (10 s), so that a phase sees the hub let its attackers go.
constexpr auto kHoldPhase = 14s;
// Length of the phase without load, whose figures are the baseline for the others.
constexpr auto kQuietPhase = 5s;
// The measuring threads keep running for this long after an attack returns, so its aftermath still
// counts in the same phase.
constexpr auto kSettle = 1s;

constexpr const char* kTrustedHost = "127.0.0.2";
constexpr const char* kHealthHost = "127.0.0.3";

// Completions hand back a tuple that starts with the error code instead of throwing. Refusals and
// timeouts are expected results here, and the coroutines sort them into the Tally.
constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

// --- the hub's process ---

// The hub itself among the launcher's descendants (the display wrapper and the shell come first).
pid_t find_hub(pid_t root) {
    // One reading of the process table serves the whole search, so each ancestry check sees the
    // same picture.
    const auto all = qv::bench::process_parents();
    for (const auto& [pid, parent] : all) {
        if (pid == root || !qv::bench::descends_from(pid, root, all)) continue;
        // If the process has ended meanwhile the file does not open, the name stays empty and the
        // loop moves on.
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "velmoran") return pid;
    }
    // No match yet or no longer; start_hub treats this as a failed start.
    return -1;
}

// Takes the number from the VmRSS line of the process's status file, which the kernel gives in
// KiB; stol skips the leading blanks and stops at the unit. Without the file or the line, as when
// the process is gone, the answer is -1.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Counts the entries of the process's fd directory, one per open descriptor. The error-code
// overloads keep a process that ends during the walk from throwing; the count is then dropped and
// -1 returned.
long descriptors(pid_t pid) {
    std::error_code ec;
    long count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++count;
    return ec ? -1 : count;
}

// What the bench knows of the running hub. The home directory also holds the automation socket and
// the captured error output, so removing it at the end clears them too.
struct Hub {
    qv::bench::StartedHub process;
    pid_t pid = -1;
    fs::path home;
    std::string pairing_token;
};

// start_hub fills this in before the measuring threads and the phases begin, and they only read
// it, which is why it has no lock.
Hub g_hub;

// Shared by the four ways out of main: a failed start, a failed pairing, the overrun and the
// normal end.
void end_hub() {
    qv::bench::stop_hub(g_hub.process);
}

// The whole program under a virtual display, started by a shell that lowers its descriptor limit first.
bool start_hub() {
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string of our
    // own.
    std::string pattern = (fs::temp_directory_path() / "qv-attack-bench-XXXXXX").string();
    g_hub.home = ::mkdtemp(pattern.data());
    // ulimit without -S or -H sets both limits, and exec keeps them for xvfb-run and what it
    // starts; with && a refused limit means no hub at all. "$0" is the argument after the script,
    // the hub's binary. The first display number tried depends on our pid, to keep parallel runs
    // apart: pid 4321 gives 100 + 321 = 421, and -a moves on if that one is taken.
    const std::string script = "ulimit -n " + std::to_string(kDescriptorLimit) + " && exec xvfb-run -a -n " +
                               std::to_string(100 + ::getpid() % 800) +
                               " -s '-screen 0 1280x800x24 -nolisten tcp' \"$0\" --minimized";
    // The environment variable puts the automation socket in the temporary home, where
    // automation_call looks for it. Standard error goes to a file there, which main prints at the
    // end.
    g_hub.process = qv::bench::start_hub(
        {.argv = {"/bin/sh", "-c", script, VELMORAN_BINARY},
         .home = g_hub.home,
         .env = {{"VELMORAN_AUTOMATION_SOCKET", (g_hub.home / "automation.sock").string()}},
         .stderr_file = g_hub.home / "stderr"},
        std::chrono::duration_cast<std::chrono::milliseconds>(kStartLimit));
    qv::bench::close_output(g_hub.process);  // nothing more is printed on standard output that this run needs
    const std::string& text = g_hub.process.output;
    // The hub prints an address with the pairing token in its query. The marker is 7 characters
    // long and the next 12 are the token; a shorter remainder gives a shorter string, which the
    // size test below turns into a failed start.
    const auto at = text.find("?token=");
    if (at != std::string::npos) g_hub.pairing_token = text.substr(at + 7, 12);
    // The group's id is the launcher's pid, the root of the search. This runs after the start has
    // returned, since before that the hub may not yet exist under its own name.
    g_hub.pid = find_hub(g_hub.process.group);
    return g_hub.process.listening && g_hub.pid > 0 && g_hub.pairing_token.size() == 12;
}

// --- the desktop's side: approving the trusted phone through the automation socket ---

std::optional<json> automation_call(const std::string& cmd, const json& args) {
    // One connection per call: a single JSON line goes out with id 1, and lines are read until one
    // carries that id. A refused connection, a closed one, or silence past the receive limit gives
    // nothing, so callers must check before they look inside.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (g_hub.home / "automation.sock").string();
    // The structure is zeroed and one byte is held back, so the path stays terminated. Under /tmp
    // it takes 43 characters, well within the 108 that Linux allows; a much longer temporary
    // directory would be cut off.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // Five seconds for one recv, not for the whole call: each chunk that arrives starts the wait
    // afresh.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The newline ends the message; the answers are split on it in the same way.
    const std::string line = json{{"id", 1}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string buffer;
    std::optional<json> answer;
    while (!answer) {
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        // A chunk may end in the middle of a line or hold several. Whole lines are taken off the
        // front and the rest waits for the next recv.
        buffer.append(chunk, static_cast<size_t>(n));
        for (size_t end; !answer && (end = buffer.find('\n')) != std::string::npos;) {
            // With exceptions switched off, a line that is not JSON becomes a discarded value,
            // which is no object and is passed over like a message with another id.
            auto message = json::parse(buffer.substr(0, end), nullptr, false);
            buffer.erase(0, end + 1);
            if (message.is_object() && message.value("id", 0) == 1) answer = std::move(message);
        }
    }
    ::close(fd);
    return answer;
}

// Length of the desktop's list of waiting pairing requests. A failed call gives the largest size_t
// rather than 0, so the pairing phase, which polls until the list is empty, does not take a
// failure for an empty list.
std::size_t pending_requests() {
    const auto listing = automation_call("list_devices", json::object());
    if (!listing || !(*listing)["ok"].get<bool>()) return static_cast<std::size_t>(-1);
    return (*listing)["value"]["pending"].size();
}

// --- small synchronous clients: the trusted phone and the /health probe ---

void set_socket_limits(int fd, std::chrono::milliseconds limit) {
    // Splits milliseconds into the seconds and microseconds a timeval wants: 1500 ms becomes 1 s
    // and 500000 µs.
    timeval tv{static_cast<time_t>(limit.count() / 1000),
               static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Binds the socket to the given loopback address before connecting, so the hub sees that address
// as its peer; port 0 leaves the port to the kernel. The first step that fails skips the rest and
// gives false.
bool connect_from(tcp::socket& socket, const std::string& from) {
    error_code ec;
    socket.open(tcp::v4(), ec);
    if (!ec) socket.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
    if (!ec) socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), kPort), ec);
    return !ec;
}

// Holds one WebSocket and uses it with blocking calls. pair() runs on the main thread before
// press_loop's thread starts, and from then on that thread is its only user, so nothing here is
// locked.
class TrustedPhone {
  public:
    // Pairs with the hub (the desktop approves through the automation socket) and adds a page with one
    // button of type "none".
    bool pair() {
        // The pairing runs over one connection: the hello with the hub's pairing token is answered
        // by "pending", the desktop side approves, and the same connection then receives the
        // device token.
        if (!open()) return false;
        send(json{
            {"type", "hello"}, {"device_name", "Banco de pruebas"}, {"pairing_token", g_hub.pairing_token}});
        if (read().value("type", "") != "pending") return false;
        const auto listing = automation_call("list_devices", json::object());
        if (!listing || (*listing)["value"]["pending"].empty()) return false;
        // The first entry can be taken as ours because this runs before the phases, when none of
        // the bench's other clients has asked yet.
        const std::string request_id = (*listing)["value"]["pending"][0]["request_id"];
        // Only a missing answer is caught here. Whether the approval took effect shows in the next
        // message, which must carry a device token.
        if (!automation_call("approve_device", {{"requestId", request_id}})) return false;
        const json approved = read();
        token_ = approved.value("device_token", "");
        if (token_.empty()) return false;
        // These two have to be taken off the connection now. Left unread, the older state would be
        // taken by read_type("state") below for the one that follows create_page.
        read();  // state
        read();  // states
        send(json{{"type", "create_page"}, {"name", "Ataque"}, {"rows", 1}, {"cols", 1}});
        const json with_page = read_type("state");
        if (!with_page.contains("pages") || with_page["pages"].empty()) return false;
        send(json{{"type", "create_button"},
                  {"page_id", with_page["pages"][0]["id"]},
                  {"label", "Nada"},
                  {"action_type", "none"},
                  {"action_data", "{}"}});
        // The new button's id is known only from the state the hub sends after creating it, so it
        // is looked up by label; if none matches, the id stays empty and the pairing counts as
        // failed.
        const json with_button = read_type("state");
        for (const auto& button : with_button.value("buttons", json::array()))
            if (button.value("label", "") == "Nada") button_id_ = button.value("id", "");
        // Built once, so each press sends the same bytes and the measured time does not include
        // making the JSON.
        press_ = json{{"type", "execute_action"}, {"button_id", button_id_}}.dump();
        return !button_id_.empty();
    }

    // One press's round trip in microseconds; nothing when it failed (the phone then logs in again).
    std::optional<double> press() {
        // The clock starts before the write, so time spent waiting to send counts as part of the
        // round trip.
        const auto sent = Clock::now();
        error_code ec;
        ws_->text(true);
        ws_->write(asio::buffer(press_), ec);
        // Bounds how many unrelated messages one press may read past, so a stream of broadcasts
        // cannot keep it here for good.
        for (int skipped = 0; !ec && skipped < 1000; ++skipped) {
            beast::flat_buffer buffer;
            ws_->read(buffer, ec);
            if (ec) break;
            const auto reply = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
            // Broadcasts (a workflow's callback, say) may come first.
            if (reply.value("type", "") != "action_result") continue;
            // Only a success for this very button ends the measurement. A refused action, or a
            // result for another button, leaves the loop and counts as a failure.
            if (reply.value("ok", false) && reply.value("button_id", "") == button_id_)
                return std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
            break;
        }
        // The old connection is given up even if it still works: a late answer to this press would
        // otherwise be read as the answer to the next one and shorten its time.
        log_in_again();
        return std::nullopt;
    }

  private:
    // A stream serves one connection, so each opening makes a new one. Assigning it destroys the
    // old stream, which closes its socket without a WebSocket closing handshake.
    bool open() {
        ws_ = std::make_unique<websocket::stream<tcp::socket>>(io_);
        if (!connect_from(ws_->next_layer(), kTrustedHost)) return false;
        set_socket_limits(ws_->next_layer().native_handle(), kPressLimit);
        error_code ec;
        ws_->handshake("127.0.0.1", "/ws", ec);
        return !ec;
    }
    // Uses the device token from the pairing, so the desktop need not approve again. The three
    // messages that follow a login are read here so that the next press starts with none of them
    // queued.
    void log_in_again() {
        if (!open()) return;
        send(json{{"type", "hello"}, {"device_name", "Banco de pruebas"}, {"device_token", token_}});
        for (int i = 0; i < 3; ++i) read();  // welcome, state, states
    }
    // A write error is not reported here; callers judge by the message they read next.
    void send(const json& msg) {
        error_code ec;
        ws_->text(true);
        ws_->write(asio::buffer(msg.dump()), ec);
    }
    // A failed read and a message that is not a JSON object both give an empty object, so callers
    // can ask for a field with a default and simply find no match.
    json read() {
        beast::flat_buffer buffer;
        error_code ec;
        ws_->read(buffer, ec);
        if (ec) return json::object();
        auto parsed = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        return parsed.is_object() ? parsed : json::object();
    }
    // Skips messages of other types, at most 20 in all. An empty object stops the search at once,
    // since after a failed read there is nothing more to wait for.
    json read_type(const std::string& type) {
        for (int i = 0; i < 20; ++i) {
            json msg = read();
            if (msg.empty() || msg.value("type", "") == type) return msg;
        }
        return json::object();
    }

    // Declared before the stream so that it is destroyed after it: the stream's socket belongs to
    // this context. It is never run, because the calls here are synchronous.
    asio::io_context io_;
    std::unique_ptr<websocket::stream<tcp::socket>> ws_;
    std::string token_;
    std::string button_id_;
    std::string press_;
};

// A phone of its own for the phase of large messages: paired through the desktop, then logged in again
// for the phase. Limits far above a 64 MiB transfer on loopback.
class LargePhone {
  public:
    // Same exchange as the trusted phone's, but the request is picked out by device name, so
    // another one still in the list is not approved in its place. The address and name are kept
    // because send_all logs in again with them.
    bool pair(const std::string& from, const std::string& name) {
        if (!open(from)) return false;
        send(json{{"type", "hello"}, {"device_name", name}, {"pairing_token", g_hub.pairing_token}}.dump());
        if (read().value("type", "") != "pending") return false;
        const auto listing = automation_call("list_devices", json::object());
        if (!listing) return false;
        for (const auto& request : (*listing)["value"]["pending"])
            if (request.value("device_name", "") == name)
                automation_call("approve_device", {{"requestId", request["request_id"]}});
        token_ = read().value("device_token", "");
        from_ = from;
        name_ = name;
        return !token_.empty();
    }

    // Logs in, sends the messages back to back, then reads an answer to each; how many came.
    std::size_t send_all(const std::string& message, int count) {
        // Opening again drops the connection left from the pairing, so the messages travel over a
        // fresh login.
        if (!open(from_)) return 0;
        send(json{{"type", "hello"}, {"device_name", name_}, {"device_token", token_}}.dump());
        for (int i = 0; i < 3; ++i) read();  // welcome, state, states
        // No answer is read between the writes, so the hub may have the next message arriving
        // while it still works on the last one. This is what makes its memory show how many it
        // holds.
        for (int i = 0; i < count; ++i) send(message);
        // Broadcasts (the watched states, say) may come in between.
        std::size_t answered = 0;
        // Stops when every message has its answer, or after 1000 reads, or at the first failed
        // read, so a hub that drops the connection gives a lower count and not an endless wait for
        // the rest.
        for (int read_count = 0; answered < static_cast<std::size_t>(count) && read_count < 1000;
             ++read_count) {
            const json msg = read();
            if (msg.empty()) break;
            // The comparison adds 1 for an answer and 0 for anything else.
            answered += msg.value("type", "") == "pong";
        }
        ws_.reset();
        return answered;
    }

  private:
    bool open(const std::string& from) {
        ws_ = std::make_unique<websocket::stream<tcp::socket>>(io_);
        if (!connect_from(ws_->next_layer(), from)) return false;
        set_socket_limits(ws_->next_layer().native_handle(), std::chrono::milliseconds(60'000));
        // Limits the messages this phone receives to 1 MiB; the 64 MiB ones it sends are not
        // subject to it.
        ws_->read_message_max(std::size_t{1} << 20);
        error_code ec;
        ws_->handshake("127.0.0.1", "/ws", ec);
        return !ec;
    }
    void send(const std::string& text) {
        error_code ec;
        ws_->text(true);
        ws_->write(asio::buffer(text), ec);
    }
    json read() {
        beast::flat_buffer buffer;
        error_code ec;
        ws_->read(buffer, ec);
        if (ec) return json::object();
        auto parsed = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        return parsed.is_object() ? parsed : json::object();
    }

    // Outlives the stream below for the same reason as in TrustedPhone: members are destroyed in
    // reverse order.
    asio::io_context io_;
    std::unique_ptr<websocket::stream<tcp::socket>> ws_;
    std::string from_, name_, token_;
};

// Makes a new connection for each probe, so it tests whether the hub still accepts clients and not
// just whether an old connection lives. Anything but a complete response with status 200 counts as
// unanswered.
bool health_answers() {
    asio::io_context io;
    tcp::socket socket(io);
    if (!connect_from(socket, kHealthHost)) return false;
    set_socket_limits(socket.native_handle(), kHealthLimit);
    // Asks the hub to close afterwards, so the probes do not pile up idle connections among the
    // descriptors being measured.
    const std::string request = "GET /health HTTP/1.1\r\nHost: hub\r\nConnection: close\r\n\r\n";
    error_code ec;
    asio::write(socket, asio::buffer(request), ec);
    if (ec) return false;
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res, ec);
    return !ec && res.result_int() == 200;
}

// --- what the background threads gather, per phase ---

struct Spread {
    // Carries no unit of its own: presses are given in microseconds, the times until closing in
    // milliseconds. Zeros with a count of 0 mean there was nothing to measure.
    std::size_t count = 0;
    double median = 0, p99 = 0, max = 0;
};

// Takes the values by copy because it sorts them, leaving the caller's in the order they came.
Spread spread_of(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {  // the nearest-rank percentile
        // With 150 values the median has rank 75 and the p99 rank ceil(148.5) = 149, which are
        // indexes 74 and 148. The clamp keeps the rank within the vector; with a single value each
        // figure is that value.
        const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
        return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
    };
    return Spread{values.size(), at(0.5), at(0.99), values.back()};
}

// One phase's measurements. The value -1 stands for a reading that was not taken or not possible.
struct Gathered {
    std::vector<double> presses;
    std::size_t press_failures = 0;
    std::size_t health_ok = 0;
    std::size_t health_all = 0;
    long rss_before = -1, rss_peak = -1;
    long fds_before = -1, fds_peak = -1;
};

// Guards g_phase, which three threads write to and the main thread swaps at the phase borders. The
// slow work, pressing, probing and sampling, is done before taking it.
std::mutex g_mutex;
Gathered g_phase;
// Looked at once per round, so each loop finishes what it is doing before it ends, and joining it
// may take that long.
std::atomic<bool> g_stop{false};

// Presses back to back without a pause. A press belongs to the phase in which it ends, so one
// begun just before a border is counted after it.
void press_loop(TrustedPhone& phone) {
    while (!g_stop) {
        const auto took = phone.press();
        std::lock_guard lock(g_mutex);
        if (took) {
            g_phase.presses.push_back(*took);
        } else {
            ++g_phase.press_failures;
        }
    }
}

void health_loop() {
    while (!g_stop) {
        const bool ok = health_answers();
        {
            // Locked in a scope of its own, so the mutex is free again before the pause.
            std::lock_guard lock(g_mutex);
            ++g_phase.health_all;
            g_phase.health_ok += ok;
        }
        std::this_thread::sleep_for(kHealthPeriod);
    }
}

void sample_loop() {
    while (!g_stop) {
        const long rss = resident_kib(g_hub.pid);
        const long fds = descriptors(g_hub.pid);
        {
            std::lock_guard lock(g_mutex);
            // An unreadable process gives -1, which can never lower a peak already seen.
            g_phase.rss_peak = std::max(g_phase.rss_peak, rss);
            g_phase.fds_peak = std::max(g_phase.fds_peak, fds);
        }
        std::this_thread::sleep_for(kSamplePeriod);
    }
}

// Swaps in empty figures whose peaks start at the present values, so a reported peak is never
// below its starting point. What came in since the last end_phase, while the report was being
// printed, goes out with the old figures, which main ignores.
Gathered begin_phase() {
    std::lock_guard lock(g_mutex);
    Gathered fresh;
    fresh.rss_before = fresh.rss_peak = resident_kib(g_hub.pid);
    fresh.fds_before = fresh.fds_peak = descriptors(g_hub.pid);
    return std::exchange(g_phase, std::move(fresh));
}

// Takes the figures away in one step under the lock, so the report works on a copy that no thread
// changes any more. Later measurements land in a blank one that the next begin_phase discards.
Gathered end_phase() {
    std::lock_guard lock(g_mutex);
    return std::exchange(g_phase, Gathered{});
}

// --- the attackers: coroutines on a run time of their own, each bounded by the phase's end ---

struct Tally {
    std::atomic<std::size_t> refused{0};   // closed before the upgrade (or the request) was answered
    std::atomic<std::size_t> admitted{0};  // upgraded, or answered
    // In upgrade_and_stall, a connection the hub ended before the phase did; in ask_to_pair, one
    // on which the hello could not be sent or got no reply.
    std::atomic<std::size_t> closed_by_hub{0};
    std::atomic<std::size_t> open_at_end{0};
    // The first reply to a pairing request decides between these two: "pending" counts here, any
    // other reply as rejected.
    std::atomic<std::size_t> pending{0};
    std::atomic<std::size_t> rejected{0};
    // The answers to the workflow requests, sorted by status. In that phase `refused` counts
    // requests left without an answer, not connections.
    std::atomic<std::size_t> ok_200{0};
    std::atomic<std::size_t> busy_503{0};
    std::atomic<std::size_t> other{0};
    // Needed only for the vector. The counters are atomic because run_attack's two threads run the
    // coroutines that raise them.
    std::mutex mutex;
    std::vector<double> closed_after_ms;  // from the upgrade to the hub's closing
};

using AttackSocket = websocket::stream<beast::tcp_stream>;

// The coroutine counterpart of connect_from, with the same order: bind to the chosen address, then
// connect. The address is taken by value because a coroutine's frame keeps its own copy, whatever
// happens to the caller's string.
asio::awaitable<bool> attacker_connect(AttackSocket& ws, std::string from) {
    auto& socket = beast::get_lowest_layer(ws).socket();
    error_code ec;
    socket.open(tcp::v4(), ec);
    if (!ec) socket.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
    if (ec) co_return false;
    auto [connect_ec] =
        co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), kPort), use_nothrow);
    co_return !connect_ec;
}

// Upgraded, then nothing (or the head and most of a message); the hub's closing is timed.
asio::awaitable<void> upgrade_and_stall(std::string from, Clock::time_point until, std::string bytes,
                                        std::shared_ptr<Tally> tally) {
    AttackSocket ws(co_await asio::this_coro::executor);
    // One absolute deadline covers the stream's operations from here on instead of starting again
    // with each. When it passes, the pending operation ends with beast::error::timeout, and that
    // is how the phase lets go of connections the hub has kept.
    beast::get_lowest_layer(ws).expires_at(until);
    if (!co_await attacker_connect(ws, from)) {
        ++tally->refused;
        co_return;
    }
    auto [handshake_ec] = co_await ws.async_handshake("127.0.0.1", "/ws", use_nothrow);
    if (handshake_ec) {
        // A timeout means the hub neither answered nor closed until the phase ended, so the
        // connection counts as still open; any other error means it was turned away.
        ++(handshake_ec == beast::error::timeout ? tally->open_at_end : tally->refused);
        co_return;
    }
    ++tally->admitted;
    const auto upgraded = Clock::now();
    // Written below the WebSocket layer, since the stream's own write would send a complete
    // message and the point is to leave one unfinished.
    if (!bytes.empty()) {
        auto [write_ec, written] =
            co_await asio::async_write(ws.next_layer(), asio::buffer(bytes), use_nothrow);
        (void)written;
        (void)write_ec;  // a hub that refuses the message's head closes before the rest is written
    }
    // The client now just waits. The read completes when the hub closes or resets the connection,
    // and also when it sends something, such as a closing frame; these all count as closed by the
    // hub. Only the timeout means it was left open.
    char byte = 0;
    auto [read_ec, read] = co_await ws.next_layer().async_read_some(asio::buffer(&byte, 1), use_nothrow);
    (void)read;
    if (read_ec == beast::error::timeout) {
        ++tally->open_at_end;
        co_return;
    }
    ++tally->closed_by_hub;
    std::lock_guard lock(tally->mutex);
    tally->closed_after_ms.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - upgraded).count());
}

// A pairing request, kept waiting until `hang_up`, then dropped without a word.
asio::awaitable<void> ask_to_pair(std::string from, Clock::time_point hang_up, Clock::time_point until,
                                  std::shared_ptr<Tally> tally) {
    AttackSocket ws(co_await asio::this_coro::executor);
    beast::get_lowest_layer(ws).expires_at(until);
    if (!co_await attacker_connect(ws, from)) {
        ++tally->refused;
        co_return;
    }
    auto [handshake_ec] = co_await ws.async_handshake("127.0.0.1", "/ws", use_nothrow);
    if (handshake_ec) {
        ++tally->refused;
        co_return;
    }
    ++tally->admitted;
    // Carries the real pairing token, since the phase is about requests that get as far as the
    // desktop's list. The name holds the source address.
    const std::string hello =
        json{{"type", "hello"}, {"device_name", "Intruso " + from}, {"pairing_token", g_hub.pairing_token}}
            .dump();
    ws.text(true);
    auto [write_ec, written] = co_await ws.async_write(asio::buffer(hello), use_nothrow);
    (void)written;
    beast::flat_buffer buffer;
    // Starts from the write's result, so a hello that could not be sent skips the read and is
    // counted in the same place as a missing reply.
    error_code read_ec = write_ec;
    if (!write_ec) {
        auto [ec, read] = co_await ws.async_read(buffer, use_nothrow);
        (void)read;
        read_ec = ec;
    }
    if (read_ec) {
        ++tally->closed_by_hub;
        co_return;
    }
    const auto reply = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (reply.value("type", "") != "pending") {
        ++tally->rejected;
        co_return;
    }
    ++tally->pending;
    // The waiting coroutine keeps the socket open in its frame. When the timer fires the frame
    // goes, and the connection drops without a closing frame. The moment is absolute, so the
    // phones hang up together however late each one got its reply.
    asio::steady_timer wait(co_await asio::this_coro::executor, hang_up);
    co_await wait.async_wait(use_nothrow);
}

// Many test workflow runs sent back to back on one connection, every answer read.
asio::awaitable<void> flood_workflow_runs(std::string from, int count, Clock::time_point until,
                                          std::shared_ptr<Tally> tally) {
    AttackSocket ws(co_await asio::this_coro::executor);
    auto& stream = beast::get_lowest_layer(ws);
    stream.expires_at(until);
    if (!co_await attacker_connect(ws, from)) {
        // Without a connection none of its requests can be answered, so they are all counted at
        // once.
        tally->refused += count;
        co_return;
    }
    // The requests are joined into one string and sent without waiting for answers, so they reach
    // the hub as fast as the connection carries them.
    std::string requests;
    for (int i = 0; i < count; ++i) {
        // The address and index make each execution id unique within the phase. The callback
        // address is the hub's own, so an accepted run brings it a second request.
        const std::string body = json{{"_exec_id", "ataque-" + from + "-" + std::to_string(i)},
                                      {"_callback_url", "http://127.0.0.1:1430/n8n/callback"}}
                                     .dump();
        requests +=
            "POST /mock-n8n/run HTTP/1.1\r\nHost: hub\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    auto [write_ec, written] = co_await asio::async_write(stream, asio::buffer(requests), use_nothrow);
    (void)written;
    // Kept across the responses: a read may already take in the start of the next one, which would
    // be lost with a buffer made anew in the loop.
    beast::flat_buffer buffer;
    int answered = 0;
    for (; !write_ec && answered < count; ++answered) {
        http::response<http::string_body> res;
        auto [read_ec, read] = co_await http::async_read(stream, buffer, res, use_nothrow);
        (void)read;
        if (read_ec) break;
        if (res.result_int() == 200) {
            ++tally->ok_200;
        } else if (res.result_int() == 503) {
            ++tally->busy_503;
        } else {
            ++tally->other;
        }
    }
    // If the connection ends after 120 of 300 answers, the other 180 are added here.
    tally->refused += static_cast<std::size_t>(count - answered);
}

// Runs the coroutines that `launch` starts on two threads of their own until all have ended.
void run_attack(const std::function<void(asio::io_context&)>& launch) {
    // The launch comes before either run(), because run() returns as soon as the context has no
    // work. Once both threads are back each coroutine has ended, so the caller may read its Tally
    // and let go of what `launch` refers to.
    asio::io_context io;
    launch(io);
    std::thread helper([&io] { io.run(); });
    io.run();
    helper.join();
}

// For example, host(1, 7) is 127.0.1.7.
std::string host(int a, int b) {
    return "127.0." + std::to_string(a) + "." + std::to_string(b);
}

// A masked binary frame's head announcing `length` bytes in the shortest form the protocol allows (the
// mask is zero: the body goes as it is).
std::string frame_head(std::size_t length) {
    // The final-fragment bit and the binary opcode in one byte. The hub therefore expects the
    // whole message in this single frame.
    std::string head(1, '\x82');
    int bytes = 0;
    if (length < 126) {
        // The high bit says that a mask follows. Lengths under 126 fit beside it; the values 126
        // and 127, written below as 0xfe and 0xff with that bit, announce a length of two or eight
        // bytes.
        head += static_cast<char>(0x80 | length);
    } else if (length < 65536) {
        head += '\xfe';
        bytes = 2;
    } else {
        head += '\xff';
        bytes = 8;
    }
    // Most significant byte first: 4000 gives 0f a0, and 1 MiB gives 00 00 00 00 00 10 00 00. For
    // short lengths the shift starts at -8 and nothing is added. The whole head is then 8 bytes
    // long for 4000 and 14 for 1 MiB.
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        head += static_cast<char>((length >> shift) & 0xff);
    return head + std::string(4, '\0');
}

// --- the phases ---

struct Phase {
    std::string name;
    std::function<std::string()> attack;  // runs the attack, answers what became of it
};

double ms_of(double us) {
    return us / 1000.0;
}

// Words the result of the stalling phases. The times are held in milliseconds and shown in
// seconds; when the hub closed nothing they read 0.0.
std::string describe_closures(Tally& tally) {
    std::lock_guard lock(tally.mutex);
    const auto closed = spread_of(tally.closed_after_ms);
    char text[512];
    std::snprintf(text, sizeof text,
                  "%zu cerradas al instante, %zu aceptadas; de estas, %zu cerradas por el concentrador "
                  "(tras %.1f s de mediana, %.1f s como mucho) y %zu abiertas al final",
                  tally.refused.load(), tally.admitted.load(), tally.closed_by_hub.load(),
                  closed.median / 1000.0, closed.max / 1000.0, tally.open_at_end.load());
    return text;
}

// Builds the list without running anything. The deadlines are taken inside each attack, so a phase
// has its full time however long the earlier ones took. The names are printed and are also what
// the command line filters by.
std::vector<Phase> phases() {
    std::vector<Phase> list;
    list.push_back({"sin ataque", [] {
                        std::this_thread::sleep_for(kQuietPhase);
                        return std::string("ninguno");
                    }});
    list.push_back({"1000 conexiones que nunca saludan, desde 1 host", [] {
                        auto tally = std::make_shared<Tally>();
                        // Taken once, before the launch, so the connections share one end however
                        // late each gets its turn.
                        const auto until = Clock::now() + kHoldPhase;
                        run_attack([&](asio::io_context& io) {
                            // Nearly twice the 512 descriptors the hub may have, all from one
                            // address.
                            for (int i = 0; i < 1000; ++i)
                                asio::co_spawn(io, upgrade_and_stall(host(0, 10), until, "", tally),
                                               asio::detached);
                        });
                        return describe_closures(*tally);
                    }});
    list.push_back({"1000 conexiones que nunca saludan, desde 40 hosts", [] {
                        auto tally = std::make_shared<Tally>();
                        const auto until = Clock::now() + kHoldPhase;
                        run_attack([&](asio::io_context& io) {
                            for (int i = 0; i < 1000; ++i)
                                asio::co_spawn(io, upgrade_and_stall(host(1, 1 + i % 40), until, "", tally),
                                               asio::detached);
                        });
                        return describe_closures(*tally);
                    }});
    list.push_back({"300 mensajes de 1 MiB a falta de un byte, desde 30 hosts", [] {
                        auto tally = std::make_shared<Tally>();
                        const auto until = Clock::now() + kHoldPhase;
                        const std::size_t size = std::size_t{1} << 20;
                        // The head announces 1048576 bytes and 1048575 follow, so the message can
                        // never be completed. Each coroutine takes its own copy, which costs the
                        // bench itself about 300 MiB during this phase.
                        const std::string bytes = frame_head(size) + std::string(size - 1, 'x');
                        run_attack([&](asio::io_context& io) {
                            for (int i = 0; i < 300; ++i)
                                asio::co_spawn(io,
                                               upgrade_and_stall(host(2, 1 + i % 30), until, bytes, tally),
                                               asio::detached);
                        });
                        return describe_closures(*tally);
                    }});
    list.push_back({"300 mensajes de 4000 bytes a falta de un byte, desde 30 hosts", [] {
                        auto tally = std::make_shared<Tally>();
                        const auto until = Clock::now() + kHoldPhase;
                        // Same trick with 3999 of 4000 bytes.
                        const std::string bytes = frame_head(4000) + std::string(3999, 'x');
                        run_attack([&](asio::io_context& io) {
                            for (int i = 0; i < 300; ++i)
                                asio::co_spawn(io,
                                               upgrade_and_stall(host(3, 1 + i % 30), until, bytes, tally),
                                               asio::detached);
                        });
                        return describe_closures(*tally);
                    }});
    list.push_back({"2000 solicitudes de emparejamiento, desde 40 hosts", [] {
                        auto tally = std::make_shared<Tally>();
                        // Well before the deadline, so the phones that are waiting leave of their
                        // own accord and the list can be checked afterwards.
                        const auto hang_up = Clock::now() + 4s;
                        const auto until = Clock::now() + kHoldPhase;
                        run_attack([&](asio::io_context& io) {
                            // 50 requests from each of the 40 addresses.
                            for (int i = 0; i < 2000; ++i)
                                asio::co_spawn(io, ask_to_pair(host(4, 1 + i % 40), hang_up, until, tally),
                                               asio::detached);
                        });
                        // The phones have hung up: their requests must leave the list.
                        std::size_t left = pending_requests();
                        // The hub may need a moment to notice the closed connections, so the list
                        // is polled for 50 pauses of 100 ms, some 5 s plus the calls. What is left
                        // after that is reported.
                        for (int i = 0; i < 50 && left != 0; ++i) {
                            std::this_thread::sleep_for(100ms);
                            left = pending_requests();
                        }
                        char text[512];
                        std::snprintf(
                            text, sizeof text,
                            "%zu cerradas al instante, %zu aceptadas: %zu en espera, %zu rechazadas, "
                            "%zu cerradas; solicitudes en la lista tras colgar: %zu",
                            tally->refused.load(), tally->admitted.load(), tally->pending.load(),
                            tally->rejected.load(), tally->closed_by_hub.load(), left);
                        return std::string(text);
                    }});
    list.push_back(
        {"3000 /mock-n8n/run seguidas, por 10 conexiones de 10 hosts", [] {
             auto tally = std::make_shared<Tally>();
             const auto until = Clock::now() + kHoldPhase;
             run_attack([&](asio::io_context& io) {
                 // Ten connections from ten addresses with 300 requests each make the 3000 in the
                 // name.
                 for (int i = 0; i < 10; ++i)
                     asio::co_spawn(io, flood_workflow_runs(host(5, 1 + i), 300, until, tally),
                                    asio::detached);
             });
             std::this_thread::sleep_for(2s);  // the accepted runs call back meanwhile
             char text[512];
             std::snprintf(
                 text, sizeof text, "%zu aceptadas (200), %zu rechazadas (503), %zu otras, %zu sin respuesta",
                 tally->ok_200.load(), tally->busy_503.load(), tally->other.load(), tally->refused.load());
             return std::string(text);
         }});
    list.push_back({"6 mensajes de 64 MiB seguidos, de 2 teléfonos emparejados", [] {
                        // A ping padded to the largest message a phone may send: read and parsed whole.
                        const std::string head = R"({"type":"ping","relleno":")";
                        const std::size_t size = std::size_t{64} << 20;
                        // Padded to exactly 64 MiB: the opening text takes 26 bytes and the
                        // closing quote and brace 2, which leaves 67108836 for the filler.
                        // Changing the text keeps the total, since the filler is worked out from
                        // its length.
                        const std::string message = head + std::string(size - head.size() - 2, 'x') + "\"}";
                        constexpr int kPerPhone = 3;
                        LargePhone phones[2];
                        // Both are paired, one after the other, before either sends, so the
                        // transfers overlap and no approval has to wait behind them.
                        for (int i = 0; i < 2; ++i)
                            if (!phones[i].pair(host(6, 1 + i), "Grande " + std::to_string(i)))
                                return std::string("un teléfono no pudo emparejarse");
                        std::atomic<std::size_t> answered{0};
                        // Each thread has a phone of its own and both only read the message. The
                        // join comes before the total is read, so neither share is missing.
                        std::thread second([&] { answered += phones[1].send_all(message, kPerPhone); });
                        answered += phones[0].send_all(message, kPerPhone);
                        second.join();
                        return std::to_string(answered.load()) + " de " + std::to_string(2 * kPerPhone) +
                               " respondidos";
                    }});
    return list;
}

// Runs the whole bench inside a loopback-only network namespace of its own: the hub, its attackers and
// its trusted phone then share one loopback and nothing leaves this machine.
void enter_network_namespace(char** argv) {
    // The variable marks the second pass: the program runs itself again inside the namespace, and
    // without the mark it would do so endlessly.
    if (std::getenv("QV_ATTACK_BENCH_NETNS") != nullptr) return;
    ::setenv("QV_ATTACK_BENCH_NETNS", "1", 1);
    char self[4096];
    // readlink adds no terminator, so one byte is kept free for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = '\0';
    // The launcher's own name, then this program's path, then the original arguments, so a phase
    // filter survives the restart.
    std::vector<char*> args{const_cast<char*>(NETNS_RUN), self};
    for (char** arg = argv + 1; *arg != nullptr; ++arg) args.push_back(*arg);
    args.push_back(nullptr);
    ::execv(NETNS_RUN, args.data());
    // execv returns only when it failed, so reaching this line means the launcher could not be
    // started.
    std::perror(NETNS_RUN);
    std::exit(1);
}

}  // namespace

// With an argument, only the phases whose name contains it run (after the quiet one).
int main(int argc, char** argv) {
    // Comes first because a successful call replaces the process: threads, sockets or a hub
    // started earlier would be lost or left behind.
    enter_network_namespace(argv);
    const std::string only = argc > 1 ? argv[1] : "";
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {  // the attackers' own sockets
        // Raises the soft limit to the hard one, because the largest phase opens 2000 connections
        // at once from this process. The hub is not affected, as its shell lowers the limit again.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Covers the start and the pairing as well as the phases. It stops the hub before leaving so
    // that it does not outlive the bench, and uses _Exit because other threads may still be
    // blocked and will not be waited for.
    std::thread([] {
        std::this_thread::sleep_for(kRunLimit);
        std::fprintf(stderr, "el banco de pruebas se pasó de %lld s\n",
                     static_cast<long long>(kRunLimit.count()));
        end_hub();
        std::_Exit(2);
    }).detach();

    if (!start_hub()) {
        std::fprintf(stderr, "el concentrador no arrancó\n");
        end_hub();
        return 1;
    }
    TrustedPhone phone;
    if (!phone.pair()) {
        std::fprintf(stderr, "el teléfono de confianza no pudo emparejarse\n");
        end_hub();
        return 1;
    }
    std::printf(
        "concentrador con límite de descriptores %d; teléfono de confianza desde %s, /health desde %s\n",
        kDescriptorLimit, kTrustedHost, kHealthHost);
    // Gives the threads starting readings to work from. The first phase sets its own again, so
    // whatever is gathered before it is not reported.
    begin_phase();
    std::thread presser([&phone] { press_loop(phone); });
    std::thread prober(health_loop);
    std::thread sampler(sample_loop);

    bool failed = false;
    for (auto& phase : phases()) {
        // The quiet phase runs whatever the filter says, so there is a baseline to compare with.
        // It is known by its exact name, which must match the one in phases().
        if (!only.empty() && phase.name != "sin ataque" && phase.name.find(only) == std::string::npos)
            continue;
        begin_phase();
        const std::string outcome = phase.attack();
        std::this_thread::sleep_for(kSettle);
        // The measurements are closed before the checks and the printing below, so the time these
        // take does not count in the phase.
        const Gathered seen = end_phase();
        // Signal 0 delivers nothing; the call only tells whether the process still exists.
        const bool alive = ::kill(g_hub.pid, 0) == 0;
        const long rss_after = resident_kib(g_hub.pid);
        const long fds_after = descriptors(g_hub.pid);
        const Spread press = spread_of(seen.presses);
        std::printf("fase: %s\n", phase.name.c_str());
        std::printf("  ataque: %s\n", outcome.c_str());
        std::printf(
            "  pulsaciones de confianza: %zu, mediana %.3f ms, p99 %.3f ms, máx %.3f ms, fallidas %zu\n",
            press.count, ms_of(press.median), ms_of(press.p99), ms_of(press.max), seen.press_failures);
        std::printf("  /health: %zu de %zu respondidas\n", seen.health_ok, seen.health_all);
        std::printf(
            "  concentrador: descriptores %ld -> máx %ld -> %ld; memoria residente %.1f -> máx %.1f -> %.1f "
            "MiB%s\n",
            seen.fds_before, seen.fds_peak, fds_after, seen.rss_before / 1024.0, seen.rss_peak / 1024.0,
            rss_after / 1024.0, alive ? "" : " (¡terminó!)");
        std::fflush(stdout);
        // A phase with no completed press fails even if none is recorded as failed, since the
        // presser may have been stuck in a single press throughout. The result adds up, so a good
        // phase does not cancel an earlier bad one.
        failed |= seen.press_failures > 0 || press.count == 0 || seen.health_ok == 0 || !alive;
    }
    // The loops are stopped and joined while the hub still runs. They use the phone and the hub's
    // pid, and the phone must outlive the thread that presses on it.
    g_stop = true;
    presser.join();
    prober.join();
    sampler.join();

    // Read before the home directory, which holds the file, is removed.
    std::ifstream err(g_hub.home / "stderr");
    std::printf("salida de error del concentrador:\n");
    for (std::string line; std::getline(err, line);) std::printf("  %s\n", line.c_str());
    // The hub is stopped first, so that it is not still using the directory when it is deleted.
    end_hub();
    fs::remove_all(g_hub.home);
    return failed ? 1 : 0;
}
