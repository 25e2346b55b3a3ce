// The whole desktop program under a virtual display: start-up lines, the command bridge through the
// automation socket, the main window as X sees it, single-instance hand-over, a phone let in from the
// desktop, the tray's way out, and a start that cannot build its window context.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "oauth/oauth_callback.hpp"
#include "program.hpp"
#include "server/pre_login_gate.hpp"
#include "support/eventually.hpp"
#include "support/os_helpers.hpp"
#include "support/temp_dir.hpp"
#include "unit/updater/signed_release.hpp"
#include "unit/webhook/http_target.hpp"
#include "util/json.hpp"
#include "x_server.hpp"

#include <X11/Xatom.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

// Only keeps a broken test from hanging; nothing is timed against it.
constexpr auto kHangGuard = 60s;

bool eventually(const std::function<bool()>& condition) {
    return test_support::eventually(condition, kHangGuard, 100ms);
}

// One home, runtime folder and display shared by every launch in a test, as on one user's desktop.
class Desktop {
  public:
    // A display number of its own, away from the low numbers: the hub runs in a network namespace of its
    // own and reaches the server through the socket file, which servers in other namespaces (tests
    // running side by side) would otherwise share under the first free number.
    static std::string own_display_number() {
        static int launches = 0;
        return ":" + std::to_string(2000 + (::getpid() * 13 + ++launches) % 7000);
    }

    Desktop(int width = test_x::XServer::kWidth, int height = test_x::XServer::kHeight,
            const std::string& display = own_display_number(), const std::string& audit_log = "")
        : x_(width, height, display, audit_log, 20) {
        home_ = test_support::make_temp_dir("qv-desktop-");
        display_ = XOpenDisplay(x_.name().c_str());
    }
    ~Desktop() {
        if (display_) XCloseDisplay(display_);
        fs::remove_all(home_);
    }

    std::map<std::string, std::string> env() const {
        return {{"DISPLAY", x_.name()},
                {"HOME", home_.string()},
                {"XDG_DATA_HOME", (home_ / "data").string()},
                {"XDG_CONFIG_HOME", (home_ / "config").string()},
                {"XDG_CACHE_HOME", (home_ / "cache").string()},
                {"XDG_RUNTIME_DIR", home_.string()},
                {"VELMORAN_AUTOMATION_SOCKET", socket_path().string()}};
    }
    fs::path socket_path() const { return home_ / "automation.sock"; }
    const fs::path& home() const { return home_; }
    bool ready() const { return display_ != nullptr; }
    Display* display() const { return display_; }

    // The top-level window titled like the main window, when X has it mapped and viewable. Without a
    // window manager top-level windows are the root's own children.
    Window viewable_main() const {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XSync(display_, False);
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return 0;
        Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes{};
            if (XFetchName(display_, children[i], &name) && name && std::strcmp(name, "Quorvane") == 0 &&
                XGetWindowAttributes(display_, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found = children[i];
            if (name) XFree(name);
        }
        if (children) XFree(children);
        return found;
    }

    // What a window manager sends when the user closes a window.
    void request_close(Window window) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XSync(display_, False);
    }

  private:
    test_x::XServer x_;
    fs::path home_;
    Display* display_ = nullptr;
};

// One launch of the program on a desktop, inside its own loopback-only network namespace, with the
// automation socket to drive it.
class RunningHub {
  public:
    RunningHub(const Desktop& desktop, const std::vector<std::string>& args = {},
               const std::map<std::string, std::string>& overrides = {})
        : socket_path_(desktop.socket_path()) {
        static int launches = 0;
        err_path_ = desktop.home() / ("stderr-" + std::to_string(++launches));
        int out_pipe[2];
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(out_pipe[1], 1);
            ::dup2(::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 2);
            for (const auto& [key, value] : desktop.env()) ::setenv(key.c_str(), value.c_str(), 1);
            for (const auto& [key, value] : overrides) ::setenv(key.c_str(), value.c_str(), 1);
            // netns-run and the shell it starts exec into the program: this process becomes the hub.
            std::vector<std::string> argv_text = {NETNS_RUN, VELMORAN_BINARY};
            argv_text.insert(argv_text.end(), args.begin(), args.end());
            testing::exec_argv(std::move(argv_text));
        }
        ::close(out_pipe[1]);
        out_fd_ = out_pipe[0];
    }
    ~RunningHub() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) ::close(out_fd_);
    }

    // Standard output lines until `count` have arrived (or the hang guard ran out).
    std::vector<std::string> out_lines(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (lines_.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            partial_.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
                lines_.push_back(partial_.substr(0, end));
                partial_.erase(0, end + 1);
            }
        }
        return lines_;
    }

    // Waits for the server's line: from then on phones and the automation socket are served.
    bool listening() {
        const auto lines = out_lines(3);
        return lines.size() == 3 && lines[2].rfind("[server] escuchando en ", 0) == 0;
    }

    // Sends one request and returns the answer to it; events read meanwhile are kept for `next_event`.
    json send(json request) {
        request["id"] = ++next_id_;
        const std::string line = request.dump() + "\n";
        if (fd_ < 0) connect_socket();
        ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
        for (;;) {
            auto message = next_line();
            if (message.is_null()) return message;
            if (message.contains("event"))
                events_.push_back(std::move(message));
            else if (message.value("id", 0) == next_id_)
                return message;
        }
    }
    json call(const std::string& cmd, const json& args = json::object()) {
        return send({{"cmd", cmd}, {"args", args}});
    }

    // The next event of that name emitted to the web views (null after the hang guard).
    json next_event(const std::string& name) {
        if (fd_ < 0) connect_socket();
        for (;;) {
            while (!events_.empty()) {
                auto event = std::move(events_.front());
                events_.pop_front();
                if (event["event"] == name) return event;
            }
            auto message = next_line();
            if (message.is_null()) return message;
            if (message.contains("event")) events_.push_back(std::move(message));
        }
    }

    // How many events of that name have arrived so far; a call first, so that every event emitted before
    // its answer is counted.
    std::size_t count_events(const std::string& name) {
        call("list_devices");
        std::size_t count = 0;
        for (const auto& event : events_) count += event["event"] == name ? 1 : 0;
        return count;
    }

    // A TCP connection to the hub's port 1430 on its own loopback. The namespace is entered on a
    // thread of its own (setns changes only the calling thread); the socket stays in it.
    int connect_to_hub() const {
        int fd = -1;
        std::thread([&] {
            const int ns =
                ::open(("/proc/" + std::to_string(pid_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) return;
            if (::setns(ns, CLONE_NEWNET) == 0) {
                fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(1430);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    ::close(fd);
                    fd = -1;
                }
            }
            ::close(ns);
        }).join();
        return fd;
    }

    // Runs `fn` on a thread inside the hub's loopback-only network namespace: sockets it makes stay
    // there. False when the namespace cannot be entered (that needs root).
    bool in_network(const std::function<void()>& fn) const {
        bool entered = false;
        std::thread([&] {
            const int ns =
                ::open(("/proc/" + std::to_string(pid_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) return;
            entered = ::setns(ns, CLONE_NEWNET) == 0;
            ::close(ns);
            if (entered) fn();
        }).join();
        return entered;
    }

    pid_t pid() const { return pid_; }

    // Talks to the automation socket anew (after the program was restarted).
    void reconnect() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        socket_buffer_.clear();
    }

    std::string err() const {
        std::ifstream file(err_path_);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    int wait_exit() {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(50ms);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    void connect_socket() {
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (std::chrono::steady_clock::now() < deadline) {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socket_path_.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
            ::close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(100ms);
        }
    }

    json next_line() {
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const size_t end = socket_buffer_.find('\n'); end != std::string::npos) {
                auto message = json::parse(socket_buffer_.substr(0, end));
                socket_buffer_.erase(0, end + 1);
                return message;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            socket_buffer_.append(buffer, static_cast<size_t>(n));
        }
        return json();
    }

    fs::path socket_path_, err_path_;
    pid_t pid_ = -1;
    int out_fd_ = -1, fd_ = -1;
    int next_id_ = 0;
    std::string partial_, socket_buffer_;
    std::vector<std::string> lines_;
    std::deque<json> events_;
};

// A phone on the hub's network: a WebSocket client on /ws.
class Phone {
  public:
    explicit Phone(int fd) : socket_(io_) {
        timeval guard{static_cast<time_t>(kHangGuard.count()), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        socket_.assign(tcp::v4(), fd);
        ws_.emplace(std::move(socket_));
        boost::system::error_code error;
        ws_->handshake("127.0.0.1:1430", "/ws", error);
        ok_ = !error;
    }
    bool ok() const { return ok_; }
    void send(const std::string& text) {
        boost::system::error_code error;
        ws_->write(boost::asio::buffer(text), error);
    }
    json next() {
        boost::beast::flat_buffer buffer;
        boost::system::error_code error;
        ws_->read(buffer, error);
        if (error) return json();
        return json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
    }

  private:
    boost::asio::io_context io_;
    tcp::socket socket_;
    std::optional<websocket::stream<tcp::socket>> ws_;
    bool ok_ = false;
};

TEST(Desktop, StartsWithItsLinesInOrderAndAnswersThroughTheBridge) {
    Desktop desktop;
    RunningHub hub(desktop, {"--minimized"});
    const auto lines = hub.out_lines(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("[db] base de datos lista en ", 0), 0u) << lines[0];
    const std::string pairing_prefix = "[pairing] URL de emparejamiento: http://127.0.0.1:1430/?token=";
    ASSERT_EQ(lines[1].rfind(pairing_prefix, 0), 0u) << lines[1];
    const std::string token = lines[1].substr(pairing_prefix.size());
    EXPECT_EQ(token.size(), 12u);
    EXPECT_EQ(lines[2], "[server] escuchando en http://0.0.0.0:1430");

    const auto info = hub.call("get_pairing_info");
    ASSERT_EQ(info["ok"], true) << info.dump();
    EXPECT_EQ(info["value"]["pairing_token"], token);
    EXPECT_EQ(info["value"]["url"], "http://127.0.0.1:1430/?token=" + token);

    struct Case {
        const char* cmd;
        json args;
        const char* error;
    };
    const Case cases[] = {
        {"List_devices", json::object(), "Command List_devices not found"},
        {"approve_device", json::object(),
         "invalid args `requestId` for command `approve_device`: command approve_device missing required key "
         "requestId"},
        {"run_action",
         {{"actionType", "Macro"}, {"actionData", json::object()}},
         "acción desconocida: Macro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        const auto answer = hub.call(c.cmd, c.args);
        EXPECT_EQ(answer["ok"], false) << answer.dump();
        EXPECT_EQ(answer["error"], c.error);
    }
    const auto devices = hub.call("list_devices");
    EXPECT_EQ(devices["ok"], true) << devices.dump();
    EXPECT_EQ(devices["value"]["trusted"], json::array());
}

TEST(Desktop, MainIsShownAtStartUnlessMinimized) {
    struct Case {
        std::vector<std::string> args;
        bool shown;
    };
    const Case cases[] = {{{}, true}, {{"--minimized"}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown ? "plain" : "--minimized");
        Desktop desktop;
        ASSERT_TRUE(desktop.ready());
        RunningHub hub(desktop, c.args);
        ASSERT_TRUE(hub.listening());
        // Once a command has gone through the UI thread, start-up has shown or left "main".
        ASSERT_EQ(hub.call("list_devices")["ok"], true);
        if (c.shown)
            EXPECT_TRUE(eventually([&] { return desktop.viewable_main() != 0; }));
        else
            EXPECT_EQ(desktop.viewable_main(), 0u);
    }
}

TEST(Desktop, ASecondLaunchEndsWithZeroAndShowsTheRunningMainWindow) {
    Desktop desktop;
    ASSERT_TRUE(desktop.ready());
    RunningHub first(desktop, {"--minimized"});
    ASSERT_TRUE(first.listening());
    ASSERT_EQ(first.call("list_devices")["ok"], true);
    ASSERT_EQ(desktop.viewable_main(), 0u);

    RunningHub second(desktop, {"--minimized"});
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(second.out_lines(1).empty());  // no database, no server of its own
    EXPECT_TRUE(eventually([&] { return desktop.viewable_main() != 0; }));
    EXPECT_TRUE(first.running());
}

TEST(Desktop, ApprovingFromTheDesktopLetsTheWaitingPhoneIn) {
    Desktop desktop;
    RunningHub hub(desktop, {"--minimized"});
    ASSERT_TRUE(hub.listening());
    const auto info = hub.call("get_pairing_info");
    ASSERT_EQ(info["ok"], true) << info.dump();

    const int fd = hub.connect_to_hub();
    if (fd < 0) GTEST_SKIP() << "no se puede entrar en la red del programa (hace falta ser root)";
    Phone phone(fd);
    ASSERT_TRUE(phone.ok());
    phone.send(
        json({{"type", "hello"}, {"device_name", "Pixel"}, {"pairing_token", info["value"]["pairing_token"]}})
            .dump());
    EXPECT_EQ(phone.next(), json({{"type", "pending"}}));

    const auto pending = hub.next_event("device-pending");
    ASSERT_EQ(pending["payload"]["device_name"], "Pixel") << pending.dump();
    const auto answer = hub.call("approve_device", {{"requestId", pending["payload"]["request_id"]}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();

    const auto approved = phone.next();
    EXPECT_EQ(approved.value("type", ""), "approved") << approved.dump();
    EXPECT_EQ(approved.value("device_token", "").size(), 32u);
    EXPECT_EQ(phone.next().value("type", ""), "state");
    EXPECT_EQ(phone.next().value("type", ""), "states");

    const auto devices = hub.call("list_devices");
    ASSERT_EQ(devices["value"]["trusted"].size(), 1u) << devices.dump();
    EXPECT_EQ(devices["value"]["trusted"][0]["id"], approved["device_id"]);
    EXPECT_EQ(devices["value"]["trusted"][0]["name"], "Pixel");
}

// --- many hosts holding slow connections ---

// A TCP connection from `from` (an address of the loopback range) to the hub's port, made on the calling
// thread, which must be inside the hub's network; -1 when it cannot be made. Non-blocking when asked.
int connect_from(const char* from, bool non_blocking = false) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in hub{};
    hub.sin_family = AF_INET;
    hub.sin_port = htons(1430);
    hub.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&hub), sizeof hub) != 0) {
        ::close(fd);
        return -1;
    }
    if (non_blocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// 200 from GET /health, asked from `from`.
bool health_answers_from(const char* from) {
    const int fd = connect_from(from);
    if (fd < 0) return false;
    timeval guard{static_cast<time_t>(kHangGuard.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    const std::string request = "GET /health HTTP/1.1\r\nHost: hub\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
        answer.append(chunk, static_cast<size_t>(n));
    ::close(fd);
    return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
}

// Hosts that keep as many slow connections open as the hub lets them, opening a new one whenever one is
// closed: half of them send a request's head a line a second and never finish it, the other half ask
// once and then keep the connection idle. Runs on its own thread inside the hub's network.
class Siege {
  public:
    static constexpr int kHosts = 8;           // 127.0.0.2 to 127.0.0.9
    static constexpr std::size_t kTries = 40;  // per host, above the hub's 32 places per host
    static constexpr auto kHeldAfter = 500ms;  // refused connections are closed at once

    Siege() : started_(std::chrono::steady_clock::now()), thread_([this] { run(); }) {}
    ~Siege() {
        stop_ = true;
        thread_.join();
    }
    // Connections open right now that the hub has let in.
    std::size_t held() const { return held_; }
    // Connections the hub let in and later closed (each one replaced at once).
    std::size_t closed_after_held() const { return closed_after_held_; }
    std::chrono::steady_clock::duration age() const { return std::chrono::steady_clock::now() - started_; }

  private:
    struct Slow {
        int fd;
        bool trickles;
        std::chrono::steady_clock::time_point opened, last_line;
        bool held = false;
    };

    void run() {
        std::vector<std::vector<Slow>> hosts(kHosts);
        std::size_t opened = 0;
        while (!stop_) {
            const auto now = std::chrono::steady_clock::now();
            for (int h = 0; h < kHosts; ++h) {
                const std::string from = "127.0.0." + std::to_string(2 + h);
                while (hosts[h].size() < kTries) {
                    const int fd = connect_from(from.c_str(), true);
                    if (fd < 0) break;
                    Slow slow{fd, ++opened % 2 == 0, now, now};
                    const std::string first = slow.trickles ? "GET /health HTTP/1.1\r\nHost: hub\r\n"
                                                            : "GET /health HTTP/1.1\r\nHost: hub\r\n\r\n";
                    ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
                    hosts[h].push_back(slow);
                }
            }
            std::vector<pollfd> fds;
            for (const auto& host : hosts)
                for (const auto& slow : host) fds.push_back({slow.fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 100);
            std::size_t held = 0, i = 0;
            for (auto& host : hosts) {
                std::erase_if(host, [&](Slow& slow) {
                    bool closed = false;
                    if (fds[i++].revents != 0) {
                        char chunk[4096];
                        const ssize_t n = ::recv(slow.fd, chunk, sizeof chunk, 0);  // an answer, or the end
                        closed = n == 0 || (n < 0 && errno != EAGAIN);
                    }
                    if (!closed && slow.trickles && now - slow.last_line >= 1s) {
                        slow.last_line = now;
                        closed = ::send(slow.fd, "X-Lento: 1\r\n", 12, MSG_NOSIGNAL) < 0 && errno != EAGAIN;
                    }
                    if (!closed && !slow.held && now - slow.opened >= kHeldAfter) slow.held = true;
                    if (closed) {
                        if (slow.held) ++closed_after_held_;
                        ::close(slow.fd);
                        return true;
                    }
                    held += slow.held ? 1 : 0;
                    return false;
                });
            }
            held_ = held;
        }
        for (auto& host : hosts)
            for (auto& slow : host) ::close(slow.fd);
    }

    const std::chrono::steady_clock::time_point started_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> held_{0};
    std::atomic<std::size_t> closed_after_held_{0};
    std::thread thread_;
};

TEST(Desktop, WhileHostsHoldEveryFreePlaceWithSlowConnectionsAPairedPhoneStillGetsInAndHealthAnswers) {
    Desktop desktop;
    RunningHub hub(desktop, {"--minimized"});
    ASSERT_TRUE(hub.listening());
    const auto info = hub.call("get_pairing_info");
    ASSERT_EQ(info["ok"], true) << info.dump();
    constexpr const char* kPhoneHost = "127.0.0.20";
    constexpr const char* kProbeHost = "127.0.0.21";
    constexpr std::size_t kPlaces = 256;  // the hub's places for connections without a login
    constexpr int kRoundsAtLeast = 20;

    // Paired, with one button to press, before the siege begins.
    std::string device_token, button_id;
    const bool entered = hub.in_network([&] {
        const int fd = connect_from(kPhoneHost);
        ASSERT_GE(fd, 0);
        Phone phone(fd);
        ASSERT_TRUE(phone.ok());
        phone.send(json({{"type", "hello"},
                         {"device_name", "Pixel"},
                         {"pairing_token", info["value"]["pairing_token"]}})
                       .dump());
        ASSERT_EQ(phone.next(), json({{"type", "pending"}}));
        const auto pending = hub.next_event("device-pending");
        ASSERT_EQ(hub.call("approve_device", {{"requestId", pending["payload"]["request_id"]}})["ok"], true);
        device_token = phone.next().value("device_token", "");
        const auto deck = phone.next();
        ASSERT_FALSE(deck.value("pages", json::array()).empty()) << deck.dump();  // the first start's page
        ASSERT_EQ(phone.next().value("type", ""), "states");
        phone.send(json({{"type", "create_button"},
                         {"page_id", deck["pages"][0]["id"]},
                         {"label", "Nada"},
                         {"action_type", "none"},
                         {"action_data", "{}"}})
                       .dump());
        const auto with_button = phone.next();
        ASSERT_EQ(with_button["buttons"].size(), 1u) << with_button.dump();
        button_id = with_button["buttons"][0]["id"];
    });
    if (!entered) GTEST_SKIP() << "no se puede entrar en la red del programa (hace falta ser root)";
    ASSERT_FALSE(button_id.empty());

    hub.in_network([&] {
        Siege siege;
        ASSERT_TRUE(eventually([&] { return siege.held() >= kPlaces; })) << siege.held();
        // The attackers keep every place they can for the whole time: until the hub has let go of (and
        // they have replaced) as many slow connections as it has places, twice over, and for longer
        // than twice the time a request's head may take, so that its time limits play their part.
        int rounds = 0;
        for (; rounds < kRoundsAtLeast || siege.closed_after_held() < 2 * kPlaces ||
               siege.age() < 2 * server::kRequestHeadLimit;
             ++rounds) {
            SCOPED_TRACE("round " + std::to_string(rounds) + ", attackers holding " +
                         std::to_string(siege.held()));
            ASSERT_LT(rounds, 10'000);
            EXPECT_TRUE(health_answers_from(kProbeHost));
            const int fd = connect_from(kPhoneHost);
            ASSERT_GE(fd, 0);
            Phone phone(fd);
            ASSERT_TRUE(phone.ok());
            phone.send(
                json({{"type", "hello"}, {"device_name", "Pixel"}, {"device_token", device_token}}).dump());
            ASSERT_EQ(phone.next().value("type", ""), "welcome");
            ASSERT_EQ(phone.next().value("type", ""), "state");
            ASSERT_EQ(phone.next().value("type", ""), "states");
            phone.send(json({{"type", "execute_action"}, {"button_id", button_id}}).dump());
            auto result = phone.next();
            // Broadcasts (a watched state that changes, say) may come first.
            for (int skipped = 0; skipped < 20 && result.value("type", "") == "state_changed"; ++skipped)
                result = phone.next();
            ASSERT_EQ(result.value("type", ""), "action_result") << result.dump();
            EXPECT_EQ(result.value("ok", false), true) << result.dump();
            hub.call("list_devices");  // takes in the desktop events of the round
        }
        std::printf("[asedio] %d rondas en %.1f s; conexiones lentas dejadas ir y repuestas: %zu\n", rounds,
                    std::chrono::duration<double>(siege.age()).count(), siege.closed_after_held());
    });
    EXPECT_TRUE(hub.running());
}

TEST(Desktop, WithoutADisplayStartUpEndsWith101) {
    Desktop desktop;
    RunningHub hub(desktop, {}, {{"DISPLAY", ""}});
    EXPECT_EQ(hub.wait_exit(), 101);
    EXPECT_TRUE(hub.out_lines(1).empty());
    EXPECT_NE(hub.err().find("error al ejecutar la aplicación wxWidgets: no se pudo iniciar la interfaz "
                             "gráfica (DISPLAY=)\n"),
              std::string::npos)
        << hub.err();
}

TEST(Desktop, ClosingMainKeepsTheHubRunningAndSalirEndsItWithZero) {
    Desktop desktop;
    ASSERT_TRUE(desktop.ready());
    RunningHub hub(desktop);
    ASSERT_TRUE(hub.listening());
    Window main = 0;
    ASSERT_TRUE(eventually([&] { return (main = desktop.viewable_main()) != 0; }));

    desktop.request_close(main);
    EXPECT_TRUE(eventually([&] { return desktop.viewable_main() == 0; }));
    EXPECT_EQ(hub.call("list_devices")["ok"], true);  // still serving
    EXPECT_TRUE(hub.running());

    EXPECT_EQ(hub.send({{"tray", "quit"}})["ok"], true);
    EXPECT_EQ(hub.wait_exit(), 0);
}

TEST(Desktop, StopSignalsEndItWithZeroAsSalirDoes) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Desktop desktop;
        RunningHub hub(desktop, {"--minimized"});
        ASSERT_TRUE(hub.listening());
        // Without Discord settings the connection loop says what is missing.
        const std::string line = "[discord] falta el ajuste discord_client_id";
        ASSERT_TRUE(eventually([&] { return hub.err().find(line) != std::string::npos; })) << hub.err();
        ::kill(hub.pid(), signal);
        EXPECT_EQ(hub.wait_exit(), 0);
        const auto err = hub.err();
        EXPECT_EQ(err.find(line), err.rfind(line)) << err;
    }
}

// Writes the private settings file the hub reads its update settings from.
void write_settings(const Desktop& desktop, const json& settings) {
    const auto dir = desktop.home() / "config" / "com.quorvane.app";
    fs::create_directories(dir);
    test_support::write_file(dir / "settings.json", settings.dump());
}

std::string http_answer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

TEST(Desktop, AnUpdateIsCheckedVerifiedInstalledAndRestartsTheProgramWithItsArguments) {
    Desktop desktop;
    // Orphans of the hub (the restarted program) become this process's children, so they can be
    // waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    RunningHub hub(desktop, {"--minimized", "--otro"});
    ASSERT_TRUE(hub.listening());

    const updater::testing::KeyPair key;
    const updater::testing::KeyPair other_key;
    // The new version's program says who it is, then becomes this build of the hub again.
    const auto marker = desktop.home() / "restarted";
    const std::string program =
        "#!/bin/sh\necho \"$$ $*\" > " + marker.string() + "\nexec " VELMORAN_BINARY " \"$@\"\n";
    const auto package = updater::testing::make_package({updater::testing::file("velmoran", program)});
    struct Release {
        std::string version;
        std::string signature;
    };
    std::mutex mutex;
    Release release{"0.1.0", key.sign(package)};
    std::unique_ptr<qv::testing::HttpTarget> host;
    int port = 0;
    ASSERT_TRUE(hub.in_network([&] {
        host = std::make_unique<qv::testing::HttpTarget>([&](const qv::testing::CapturedRequest& request) {
            std::lock_guard lock(mutex);
            if (request.request_line.rfind("GET /descargas/latest.json ", 0) != 0)
                return http_answer(package);
            return http_answer(json({{"version", release.version},
                                     {"platforms",
                                      {{"linux-x86_64",
                                        {{"url", "http://127.0.0.1:" + std::to_string(port) + "/q.tar.gz"},
                                         {"signature", updater::testing::base64(release.signature)}}}}}})
                                   .dump());
        });
        port = host->port();
    }));
    write_settings(desktop, {{"update_host", "http://127.0.0.1:" + std::to_string(port)},
                             {"update_public_key", key.setting()}});

    // The same version: nothing to do, from either command.
    for (const char* command : {"check_for_update", "install_update"}) {
        const auto answer = hub.call(command);
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        EXPECT_EQ(answer["value"], nullptr) << command;
    }

    // A newer version signed by another key: refused, nothing written, still running.
    {
        std::lock_guard lock(mutex);
        release = {"0.2.0", other_key.sign(package)};
    }
    EXPECT_EQ(hub.call("check_for_update")["value"], "0.2.0");
    const auto refused = hub.call("install_update");
    EXPECT_EQ(refused["error"], "la actualización está firmada con otra clave que la configurada")
        << refused.dump();
    const auto installed_root = desktop.home() / "data" / "com.quorvane.app" / "app";
    EXPECT_FALSE(fs::exists(installed_root));
    EXPECT_TRUE(hub.running());

    // Correctly signed: installed, and the program starts again from it with the same arguments.
    {
        std::lock_guard lock(mutex);
        release.signature = key.sign(package);
    }
    const pid_t old_pid = hub.pid();
    EXPECT_TRUE(hub.call("install_update").is_null());  // no answer: the process ends
    EXPECT_EQ(hub.wait_exit(), 0);
    EXPECT_EQ(fs::read_symlink(installed_root / "current"), "versions/0.2.0");
    const auto lines = hub.out_lines(6);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4].rfind("[pairing] URL de emparejamiento: ", 0), 0u) << lines[4];
    const auto restarted = test_support::wait_for_content(marker);
    const pid_t new_pid = std::stoi(restarted);
    EXPECT_NE(new_pid, old_pid);
    EXPECT_EQ(restarted, std::to_string(new_pid) + " --minimized --otro\n");

    // The restarted program serves the same socket, and ends as any other run does.
    hub.reconnect();
    EXPECT_EQ(hub.call("check_for_update")["value"], "0.2.0");  // still the compiled-in version
    ::kill(new_pid, SIGTERM);
    int status = -1;
    EXPECT_EQ(::waitpid(new_pid, &status, 0), new_pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(Desktop, SignInThroughTheBrowserHandsTheCodeToThePage) {
    Desktop desktop;
    // The desktop's opener is a script that plays the browser: it follows the redirect at once.
    const auto bin = desktop.home() / "bin";
    fs::create_directories(bin);
    const auto page = desktop.home() / "page.html";
    const auto opened = desktop.home() / "opened";
    test_support::write_file(
        bin / "gio",
        "#!/bin/sh\necho \"$*\" >> " + opened.string() +
            "\nexec /usr/bin/python3 -c 'import sys, urllib.request; open(sys.argv[2], "
            "\"wb\").write(urllib.request.urlopen("
            "sys.argv[1]).read())' 'http://127.0.0.1:8788/callback?code=c0d1go&state=xyz' " +
            page.string() + "\n",
        fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    RunningHub hub(desktop, {"--minimized"},
                   {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});
    ASSERT_TRUE(hub.listening());

    const std::string sign_in = "https://auth.example/authorize?client_id=quorvane&state=xyz";
    const auto answer = hub.call("oauth_loopback", {{"url", sign_in}, {"port", 8788}});
    EXPECT_EQ(answer["value"], "c0d1go") << answer.dump();
    EXPECT_EQ(test_support::read_file(page).value_or(""), oauth::kOauthAnswerPage);
    EXPECT_EQ(test_support::read_file(opened), "open " + sign_in + "\n");

    // Another program holds the port: refused at once, and no browser is started.
    int taken = -1;
    ASSERT_TRUE(hub.in_network([&] {
        taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;  // the sign-in's closed connections may linger on the port
        ::setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(8788);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(taken, 1) != 0) {
            ::close(taken);
            taken = -1;
        }
    }));
    ASSERT_GE(taken, 0);
    const auto busy = hub.call("oauth_loopback", {{"url", sign_in}, {"port", 8788}});
    EXPECT_EQ(busy["error"], "no se pudo abrir el puerto 8788: Address already in use (os error 98)")
        << busy.dump();
    EXPECT_EQ(test_support::read_file(opened), "open " + sign_in + "\n");
    ::close(taken);

    // Arguments are checked before anything starts.
    const auto bad_port = hub.call("oauth_loopback", {{"url", sign_in}, {"port", 70000}});
    EXPECT_EQ(
        bad_port["error"].get<std::string>().rfind("invalid args `port` for command `oauth_loopback`: ", 0),
        0u)
        << bad_port.dump();
}

// A desktop of 1920 x 1080 with a window manager that follows EWMH (openbox), as the tray mini-menu and
// window sizes need one: it frames windows, tracks the active one and full-screen states.
class ManagedDesktop : public Desktop {
  public:
    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1080;

    explicit ManagedDesktop(int width = kWidth, int height = kHeight, const std::string& audit_log = "")
        : Desktop(width, height, own_display_number(), audit_log) {
        if (!ready()) return;
        wm_ = spawn({"openbox", "--sm-disable"});
        // The manager announces itself on the root window once it runs.
        managed_ = eventually([&] { return !root_words("_NET_SUPPORTING_WM_CHECK").empty(); });
    }
    ~ManagedDesktop() {
        if (wm_ > 0) {
            ::kill(wm_, SIGTERM);
            ::waitpid(wm_, nullptr, 0);
        }
    }
    bool managed() const { return managed_; }

    // A tool of the desktop (xdotool, wmctrl) run to its end on this display; its exit status.
    int tool(std::vector<std::string> argv) const {
        const pid_t pid = spawn(std::move(argv));
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void move_pointer(int x, int y) const {
        tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    }

    struct Client {
        Window id = 0;
        int x = 0, y = 0, width = 0, height = 0;
        bool viewable = false;
    };
    // The managed windows titled like ours, with their client area in root coordinates.
    std::vector<Client> our_windows() const {
        std::vector<Client> found;
        for (const auto window : root_words("_NET_CLIENT_LIST")) {
            char* name = nullptr;
            XWindowAttributes attributes{};
            const bool ours =
                XFetchName(display(), window, &name) && name && std::strcmp(name, "Quorvane") == 0;
            if (name) XFree(name);
            if (!ours || !XGetWindowAttributes(display(), window, &attributes)) continue;
            Client client{
                window, 0, 0, attributes.width, attributes.height, attributes.map_state == IsViewable};
            Window child = 0;
            XTranslateCoordinates(display(), window, DefaultRootWindow(display()), 0, 0, &client.x, &client.y,
                                  &child);
            found.push_back(client);
        }
        return found;
    }
    // The mini-menu is the one of our windows that is 260 x 320.
    std::optional<Client> tray_menu() const {
        for (const auto& client : our_windows())
            if (client.width == 260 && client.height == 320) return client;
        return std::nullopt;
    }
    bool tray_menu_viewable() const {
        const auto menu = tray_menu();
        return menu && menu->viewable;
    }

    // A plain window of another program, mapped and made active.
    Window other_window() const {
        const Window window =
            XCreateSimpleWindow(display(), DefaultRootWindow(display()), 100, 100, 300, 200, 0, 0, 0);
        XStoreName(display(), window, "otra");
        XMapWindow(display(), window);
        XSync(display(), False);
        return window;
    }
    bool is_full_screen(Window window) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool full = false;
        XSync(display(), False);
        const Atom wanted = XInternAtom(display(), "_NET_WM_STATE_FULLSCREEN", False);
        if (XGetWindowProperty(display(), window, XInternAtom(display(), "_NET_WM_STATE", False), 0, 64,
                               False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* atoms = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) full = full || atoms[i] == wanted;
        }
        if (data) XFree(data);
        return full;
    }
    Window active_window() const {
        const auto active = root_words("_NET_ACTIVE_WINDOW");
        return active.empty() ? 0 : active[0];
    }
    // Asks the window manager to bring `window` to the front; true once it is the active window.
    bool activate(Window window) const {
        tool({"wmctrl", "-i", "-a", std::to_string(window)});
        return active_window() == window;
    }

  private:
    pid_t spawn(std::vector<std::string> argv) const {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("DISPLAY", env().at("DISPLAY").c_str(), 1);
            ::setenv("HOME", home().c_str(), 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        return pid;
    }
    std::vector<Window> root_words(const char* property) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<Window> words;
        XSync(display(), False);
        if (XGetWindowProperty(display(), DefaultRootWindow(display()),
                               XInternAtom(display(), property, False), 0, 1024, False, AnyPropertyType,
                               &type, &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            words.assign(values, values + count);
        }
        if (data) XFree(data);
        return words;
    }

    pid_t wm_ = -1;
    bool managed_ = false;
};

TEST(Desktop, TheBottomRightCornerOpensTheMiniMenuThereAndLeavingItHidesIt) {
    ManagedDesktop desktop;
    ASSERT_TRUE(desktop.managed());
    RunningHub hub(desktop, {"--minimized"});
    ASSERT_TRUE(hub.listening()) << hub.err();
    desktop.move_pointer(500, 500);
    ASSERT_EQ(hub.call("list_devices")["ok"], true);
    EXPECT_FALSE(desktop.tray_menu_viewable());

    desktop.move_pointer(ManagedDesktop::kWidth - 1, ManagedDesktop::kHeight - 1);
    const auto shown = hub.next_event("tray-menu:show");
    ASSERT_TRUE(shown.is_object()) << "running: " << hub.running() << "\n" << hub.err();
    ASSERT_EQ(shown["event"], "tray-menu:show") << shown.dump();
    EXPECT_EQ(shown["payload"], nullptr);
    ASSERT_TRUE(eventually([&] { return desktop.tray_menu_viewable(); }));
    // 8 pixels from the right and bottom edges: 1920 - 260 - 8, 1080 - 320 - 8.
    EXPECT_TRUE(eventually([&] {
        const auto menu = desktop.tray_menu();
        return menu && menu->x == 1652 && menu->y == 752;
    }));
    // Resting in the corner, and moving into the menu, keep it open without a second event.
    std::this_thread::sleep_for(1s);
    desktop.move_pointer(1700, 900);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(desktop.tray_menu_viewable());
    EXPECT_EQ(hub.count_events("tray-menu:show"), 0u);

    desktop.move_pointer(500, 500);
    EXPECT_TRUE(eventually([&] { return !desktop.tray_menu_viewable(); }));
    EXPECT_EQ(hub.count_events("tray-menu:show"), 0u);

    // Shown again from hidden: one more event.
    desktop.move_pointer(ManagedDesktop::kWidth - 1, ManagedDesktop::kHeight - 1);
    EXPECT_EQ(hub.next_event("tray-menu:show")["event"], "tray-menu:show");
}

TEST(Desktop, WithAFullScreenWindowInFrontTheCornerDoesNothing) {
    ManagedDesktop desktop;
    ASSERT_TRUE(desktop.managed());
    RunningHub hub(desktop, {"--minimized"});
    ASSERT_TRUE(hub.listening()) << hub.err();
    const Window other = desktop.other_window();
    ASSERT_TRUE(eventually([&] { return desktop.activate(other); }));
    ASSERT_EQ(desktop.tool({"wmctrl", "-i", "-r", std::to_string(other), "-b", "add,fullscreen"}), 0);
    ASSERT_TRUE(eventually([&] { return desktop.is_full_screen(other); }));

    desktop.move_pointer(ManagedDesktop::kWidth - 1, ManagedDesktop::kHeight - 1);
    std::this_thread::sleep_for(1500ms);  // ten polls of the watcher
    EXPECT_FALSE(desktop.tray_menu_viewable());
    EXPECT_EQ(hub.count_events("tray-menu:show"), 0u);
}

// What the hub holds of the desktop: its connections to the X server (sockets whose peer is the display's
// socket file, looked at through copies of the hub's descriptors) and its threads.
struct Footprint {
    int x_connections = 0;
    int threads = 0;
};

Footprint footprint(pid_t pid, const std::string& display) {
    const std::string x_socket = "/tmp/.X11-unix/X" + display.substr(1);
    Footprint seen;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return {-1, -1};
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (fs::read_symlink(entry.path(), error).string().rfind("socket:", 0) != 0) continue;
        const int copy = static_cast<int>(
            ::syscall(SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename().string()), 0));
        if (copy < 0) continue;  // closed meanwhile
        sockaddr_un peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(copy, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sun_family == AF_UNIX && length > offsetof(sockaddr_un, sun_path)) {
            // A path, or the same path in the abstract namespace (a leading NUL).
            std::string path(peer.sun_path, length - offsetof(sockaddr_un, sun_path));
            if (!path.empty() && path[0] == '\0') path.erase(0, 1);
            path = path.c_str();
            seen.x_connections += path == x_socket ? 1 : 0;
        }
        ::close(copy);
    }
    ::close(pidfd);
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        (void)task;
        ++seen.threads;
    }
    return seen;
}

// How many connections the X server has seen the process open, from the server's audit lines ("client 7
// connected from local host ( uid=0 gid=0 pid=123 )").
int connections_opened_by(pid_t pid, const fs::path& audit_log) {
    std::ifstream file(audit_log);
    const std::string mark = " pid=" + std::to_string(pid) + " )";
    int count = 0;
    for (std::string line; std::getline(file, line);)
        count += line.find(" connected from ") != std::string::npos && line.ends_with(mark) ? 1 : 0;
    return count;
}

// A second caller on the automation socket, so that two kinds of presses run side by side.
class AutomationClient {
  public:
    explicit AutomationClient(const fs::path& socket_path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        timeval guard{static_cast<time_t>(kHangGuard.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    }
    ~AutomationClient() {
        if (fd_ >= 0) ::close(fd_);
    }

    // The answer to one call; null when the connection ended. Events are skipped.
    json call(const std::string& cmd, const json& args) {
        const std::string line = json{{"id", ++next_id_}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
        for (;;) {
            for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
                auto message = json::parse(buffer_.substr(0, end));
                buffer_.erase(0, end + 1);
                if (!message.contains("event") && message.value("id", 0) == next_id_) return message;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return json();
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_ = -1;
    int next_id_ = 0;
    std::string buffer_;
};

TEST(Desktop, PressingEveryDisplayActionAThousandTimesKeepsTheDisplayConnectionsAndThreadsFlat) {
    test_support::TempDir scratch;
    const fs::path audit_log = scratch / "x-audit.log";
    // A small screen: the screenshots' cost is not what is looked at here.
    ManagedDesktop desktop(320, 240, audit_log);
    ASSERT_TRUE(desktop.managed());
    const fs::path pictures = desktop.home() / "capturas";
    fs::create_directories(pictures);
    RunningHub hub(desktop, {"--minimized"});
    ASSERT_TRUE(hub.listening()) << hub.err();
    // Something in front for the foreground watcher to read, and the pointer away from the corner.
    const Window other = desktop.other_window();
    ASSERT_TRUE(eventually([&] { return desktop.activate(other); }));
    desktop.move_pointer(100, 100);
    AutomationClient second(desktop.socket_path());

    struct Call {
        std::string cmd;
        json args;
    };
    const auto action = [](const char* type, json data) {
        return Call{"run_action", json{{"actionType", type}, {"actionData", std::move(data)}}};
    };
    // The keyboard's presses (keys that mean nothing to the window in front) on one caller; the screen's,
    // the clipboard's and the window in front on the other, at the same time.
    const std::vector<Call> keys = {
        action("shortcut", {{"keys", {"f13"}}}),
        action("type_text", {{"text", "a"}}),
        action("media", {{"action", "play_pause"}}),
        action("system", {{"command", "screenshot_select"}}),
    };
    const std::vector<Call> screen_and_front = {
        action("system", {{"command", "screenshot_file"}, {"folder", pictures.string()}}),
        action("system", {{"command", "screenshot_clipboard"}}),
        action("system", {{"command", "clear_clipboard"}}),
        Call{"get_foreground_app", json::object()},
    };
    const auto press = [](const std::vector<Call>& calls, int rounds, auto&& call) {
        for (int round = 0; round < rounds; ++round)
            for (const auto& one : calls)
                if (const auto answer = call(one.cmd, one.args); answer["ok"] != true)
                    return "ronda " + std::to_string(round) + ": " + answer.dump();
        return std::string();
    };
    const auto press_both = [&](int rounds) {
        std::string side_failure;
        std::thread side([&] {
            side_failure = press(screen_and_front, rounds, [&](const std::string& cmd, const json& args) {
                return second.call(cmd, args);
            });
        });
        const auto failure = press(
            keys, rounds, [&](const std::string& cmd, const json& args) { return hub.call(cmd, args); });
        side.join();
        return failure + side_failure;
    };

    // Every part opens what it keeps on first use; the watchers have polled by the time a round is done.
    ASSERT_EQ(press_both(20), "");
    const std::string display = desktop.env().at("DISPLAY");
    const int opened_before = connections_opened_by(hub.pid(), audit_log);
    const auto before = footprint(hub.pid(), display);
    ASSERT_GT(opened_before, 0) << "the server's audit names no connection of the hub";
    ASSERT_GT(before.x_connections, 0);
    Footprint most = before;
    for (int hundred = 0; hundred < 10; ++hundred) {
        ASSERT_EQ(press_both(100), "");
        const auto now = footprint(hub.pid(), display);
        most.x_connections = std::max(most.x_connections, now.x_connections);
        most.threads = std::max(most.threads, now.threads);
    }
    // Not one connection opened for the thousand rounds, and exactly the ones kept still held. Threads:
    // the blocking pool grows and shrinks with the load and a reaper waits for each clipboard helper still
    // serving, so a few either way; a thread per press would be hundreds.
    EXPECT_EQ(connections_opened_by(hub.pid(), audit_log), opened_before);
    EXPECT_EQ(most.x_connections, before.x_connections);
    EXPECT_LE(most.threads, before.threads + 4) << "antes " << before.threads;
    EXPECT_EQ(std::distance(fs::directory_iterator(pictures), fs::directory_iterator()), 1020);
    EXPECT_EQ(hub.err().find("Maximum number of clients"), std::string::npos) << hub.err();
    ::testing::Test::RecordProperty("connections_opened_at_start", opened_before);
    ::testing::Test::RecordProperty("connections_opened_in_all", connections_opened_by(hub.pid(), audit_log));
    ::testing::Test::RecordProperty("x_connections", before.x_connections);
    ::testing::Test::RecordProperty("threads_before", before.threads);
    ::testing::Test::RecordProperty("threads_most", most.threads);
}

TEST(Desktop, ThePagesReachTheShellOperationsTheirWindowIsGranted) {
    Desktop desktop;
    RunningHub hub(desktop, {"--minimized"});
    ASSERT_TRUE(hub.listening()) << hub.err();
    const json main = {{"window", "main"}, {"url", "quorvane://localhost/dashboard.html"}};
    const json tray = {{"window", "tray-menu"}, {"url", "quorvane://localhost/tray-menu.html"}};
    auto as = [&](const json& page, const std::string& cmd, const json& args = json::object()) {
        json request = page;
        request["cmd"] = cmd;
        request["args"] = args;
        return hub.send(request);
    };

    // The main page's start-at-log-in switch writes and removes the autostart entry.
    const auto entry = desktop.home() / "config" / "autostart" / "com.quorvane.app.desktop";
    EXPECT_EQ(as(main, "autostart:isEnabled")["value"], false);
    EXPECT_EQ(as(main, "autostart:enable")["ok"], true);
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_EQ(as(main, "autostart:isEnabled")["value"], true);
    EXPECT_EQ(as(main, "autostart:disable")["ok"], true);
    EXPECT_FALSE(fs::exists(entry));

    const auto target = desktop.home() / "escrito.txt";
    struct Case {
        const char* who;
        json page;
        std::string cmd;
        json args;
        std::string error;
    };
    const Case refused[] = {
        {"tray page writing a file",
         tray,
         "fs:writeTextFile",
         {{"path", target.string()}, {"contents", "x"}},
         "Command fs:writeTextFile not allowed by ACL"},
        {"main page opening a file address",
         main,
         "opener:openUrl",
         {{"url", "file:///etc/passwd"}},
         "Not allowed to open url file:///etc/passwd"},
        {"main page reading a file no dialog returned",
         main,
         "fs:readTextFile",
         {{"path", "/etc/passwd"}},
         "ruta no permitida: /etc/passwd (elígela antes en un diálogo de abrir o guardar)"},
        {"main page writing a file no dialog returned",
         main,
         "fs:writeTextFile",
         {{"path", target.string()}, {"contents", "x"}},
         "ruta no permitida: " + target.string() + " (elígela antes en un diálogo de abrir o guardar)"},
        {"a caller that is no window", json::object(), "autostart:enable", json::object(),
         "Command autostart:enable not allowed by ACL"},
        {"a remote page in main",
         {{"window", "main"}, {"url", "https://example.com/"}},
         "event:listen",
         {{"event", "tray-menu:show"}},
         "Command event:listen not allowed by ACL"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.who);
        const auto answer = as(c.page, c.cmd, c.args);
        EXPECT_EQ(answer["ok"], false) << answer.dump();
        EXPECT_EQ(answer["error"], c.error);
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(entry));

    // What the tray page may do: subscribe to events, and every desktop command.
    EXPECT_EQ(as(tray, "event:listen", {{"event", "tray-menu:show"}})["ok"], true);
    const auto action =
        as(tray, "run_action",
           {{"actionType", "macro"}, {"actionData", {{"steps", {{{"type", "delay"}, {"ms", 1}}}}}}});
    EXPECT_EQ(action["ok"], true) << action.dump();
}

TEST(Desktop, MainKeepsItsMinimumClientAreaUnderAWindowManager) {
    ManagedDesktop desktop;
    ASSERT_TRUE(desktop.managed());
    RunningHub hub(desktop);
    ASSERT_TRUE(hub.listening()) << hub.err();
    std::optional<ManagedDesktop::Client> main;
    ASSERT_TRUE(eventually([&] {
        for (const auto& client : desktop.our_windows())
            if (client.viewable && client.width >= 760) main = client;
        return main.has_value();
    }));
    std::this_thread::sleep_for(500ms);  // the frame's decorations become known after mapping
    ASSERT_EQ(desktop.tool({"xdotool", "windowsize", std::to_string(main->id), "400", "300"}), 0);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(eventually([&] {
        for (const auto& client : desktop.our_windows())
            if (client.id == main->id) main = client;
        return main->width < 1100;  // the resize has been applied
    }));
    EXPECT_GE(main->width, 760);
    EXPECT_GE(main->height, 500);
}

}  // namespace
}  // namespace qv
