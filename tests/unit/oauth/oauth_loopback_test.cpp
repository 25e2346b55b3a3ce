/*
 * Runs the whole sign-in call over real loopback sockets, with FakeBrowser playing the browser. A
 * test sets on_open and then calls sign_in, which blocks the test thread; when the call opens the
 * address, on_open connects back as a browser would and waits for the answers. The listener
 * therefore has to be serving while on_open is still running. The result is judged from the code
 * or error text returned, the raw HTTP answers and whether the port can be bound again.
 */
#include "oauth/oauth_loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>

#include "oauth/oauth_callback.hpp"
#include "util/texts.hpp"

namespace qv::oauth {
namespace {

using namespace std::chrono_literals;

// Stands in for the desktop's browser: what it does with the address is up to the test.
class FakeBrowser final : public platform::ProcessLauncher {
  public:
    // Left empty, opening an address simply succeeds. It is read without the lock, so it must be
    // set before the sign-in starts.
    std::function<Outcome(const std::string& url)> on_open;

    using ProcessLauncher::spawn_detached;
    Outcome spawn_detached(const std::string&, const std::vector<std::string>&,
                           const std::optional<std::string>&) override {
        return fail("no usado");
    }
    using ProcessLauncher::run_and_wait;
    Result<platform::RunOutput> run_and_wait(const std::string&, const std::vector<std::string>&,
                                             std::chrono::milliseconds, const std::string&) override {
        return fail("no usado");
    }
    Outcome open_with_default_handler(const std::string& url) override {
        {
            // The lock covers just the list and is released before on_open runs: that callback can
            // block on the network for long, and opened() must stay callable meanwhile.
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
        }
        return on_open ? on_open(url) : success();
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int connect_loopback(std::uint16_t port, bool ipv6 = false) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Limits each recv to 30 seconds, so a listener that neither answers nor closes makes a test
    // fail instead of hanging it.
    timeval guard{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    int connected;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (connected != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Stops at the peer's close, at an error or at the receive timeout alike, so an empty result means
// no bytes came, not that the end was orderly.
std::string read_to_end(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// One request on a connection of its own; the whole answer, read until the listener closes it.
std::string request(std::uint16_t port, const std::string& method, const std::string& target) {
    const int fd = connect_loopback(port);
    if (fd < 0) return "(no connection)";
    // The request asks for keep-alive, so read_to_end returns promptly only if the listener closes
    // the connection regardless.
    const std::string text =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    auto answer = read_to_end(fd);
    ::close(fd);
    return answer;
}

std::string status_line(const std::string& answer) {
    // Without a line break find gives npos and the whole text comes back, so "(no connection)"
    // shows up as it is in a failed comparison.
    return answer.substr(0, answer.find("\r\n"));
}

// Listens on 127.0.0.1:`port` (0: any); -1 when the port is taken.
int listen_on(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets the port be bound while earlier connections on it linger in TIME_WAIT; on Linux a
    // socket still listening there keeps the bind failing, which is what port_released looks for.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t port_of(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// Binding port 0 makes the system pick one. It is free when this returns but not reserved, since
// the socket is closed again for the listener to bind it.
std::uint16_t free_port() {
    const int fd = listen_on(0);
    const auto port = port_of(fd);
    ::close(fd);
    return port;
}

// Whether the port can be listened on again (the listener has let it go); waits a while for it.
bool port_released(std::uint16_t port) {
    // 300 tries 20 ms apart give up after about 6 seconds.
    for (int tries = 0; tries < 300; ++tries) {
        const int fd = listen_on(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Callbacks must carry this state, xyz, for their code to be taken.
const std::string kSignIn = "https://auth.example/authorize?client_id=quorvane&state=xyz";

class OauthLoopbackTest : public ::testing::Test {
  protected:
    Result<std::string> sign_in(std::uint16_t port, OauthLoopbackOptions options = {},
                                const std::string& url = kSignIn) {
        return run_sync(runtime_.executor(),
                        oauth_loopback(url, port, browser_, runtime_.blocking(), options));
    }
    Runtime runtime_{2};
    FakeBrowser browser_;
};

TEST_F(OauthLoopbackTest, TheBrowsersRedirectDeliversTheCodeAndGetsThePage) {
    const auto port = free_port();
    std::vector<std::string> statuses;
    std::string page_answer;
    // Starts as true so that the check below fails if on_open never runs.
    bool ipv6_reached = true;
    browser_.on_open = [&](const std::string&) -> Outcome {
        const int v6 = connect_loopback(port, true);
        ipv6_reached = v6 >= 0;
        if (v6 >= 0) ::close(v6);
        statuses.push_back(status_line(request(port, "POST", "/callback?code=p&state=xyz")));
        statuses.push_back(status_line(request(port, "GET", "/otra?code=o&state=xyz")));
        page_answer = request(port, "GET", "/callback?code=abc&state=xyz");
        return success();
    };
    const auto code = sign_in(port);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, "abc");
    EXPECT_EQ(browser_.opened(), std::vector<std::string>{kSignIn});
    EXPECT_FALSE(ipv6_reached);  // 127.0.0.1 only
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"HTTP/1.1 405 Method Not Allowed", "HTTP/1.1 404 Not Found"}));

    EXPECT_EQ(status_line(page_answer), "HTTP/1.1 200 OK");
    // Keeps the line break of the last header, so every header can be searched for between two of
    // them. With the blank line found at 100, head has 102 characters and the body starts at 104.
    const auto head = page_answer.substr(0, page_answer.find("\r\n\r\n") + 2);
    EXPECT_NE(head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
    EXPECT_EQ(page_answer.substr(head.size() + 2), kOauthAnswerPage);
    // Once the call has answered, the next sign-in can take the same port.
    const int again = listen_on(port);
    EXPECT_GE(again, 0);
    if (again >= 0) ::close(again);
}

TEST_F(OauthLoopbackTest, OnlyACallbackWithTheSignInsStateIsTaken) {
    const auto port = free_port();
    std::vector<std::string> statuses;
    // A foreign state, no state and a refusal come first and must leave the sign-in waiting; the
    // fourth request ends it, and the fifth comes too late to replace its code.
    browser_.on_open = [&](const std::string&) -> Outcome {
        for (const char* target :
             {"/callback?code=ajeno&state=otro", "/callback?code=ajeno", "/callback?error=access_denied",
              "/callback?code=bueno&state=xyz", "/callback?code=tarde&state=xyz"})
            statuses.push_back(status_line(request(port, "GET", target)));
        return success();
    };
    const auto code = sign_in(port);
    EXPECT_EQ(code.ok() ? *code : code.error(), "bueno");
    // Every request on the route gets the page, whether its code is taken or not; the last one may
    // find the listener already gone.
    ASSERT_GE(statuses.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(statuses[i], "HTTP/1.1 200 OK") << i;
}

TEST_F(OauthLoopbackTest, EndsWithItsTextWhenNoCodeComes) {
    struct Case {
        const char* name;
        std::function<Outcome(std::uint16_t port)> browser;
        std::string error;
    };
    // An error callback doesn't end the sign-in: the first case gets its page and then waits out
    // the timeout. A browser that fails to open ends it, with that failure's text inside the
    // error.
    const Case cases[] = {
        {"no code in time",
         [](std::uint16_t port) {
             request(port, "GET", "/callback?error=access_denied&state=xyz");
             return success();
         },
         texts::oauth_timed_out()},
        {"browser does not open", [](std::uint16_t) { return Outcome(fail("no hay navegador")); },
         texts::oauth_browser_failed("no hay navegador")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto port = free_port();
        browser_.on_open = [&c, port](const std::string&) { return c.browser(port); };
        const auto code = sign_in(port, {.timeout = 300ms, .shutdown_limit = kOauthShutdownLimit});
        EXPECT_EQ(code.ok() ? "(code)" : code.error(), c.error);
        EXPECT_TRUE(port_released(port));
    }
}

TEST_F(OauthLoopbackTest, APortInUseIsRefusedAtOnceAndNoBrowserOpens) {
    // Held open past the sign-in, which therefore meets a port with a live listener.
    const int taken = listen_on(0);
    ASSERT_GE(taken, 0);
    const auto port = port_of(taken);
    const auto code = sign_in(port);
    EXPECT_EQ(code.ok() ? "(code)" : code.error(),
              texts::oauth_port_unavailable(port, texts::os_error(EADDRINUSE)));
    // Spells the text out as well, so a change in the helpers used above is noticed too.
    EXPECT_EQ(code.ok() ? "" : code.error(), "no se pudo abrir el puerto " + std::to_string(port) +
                                                 ": Address already in use (os error 98)");
    EXPECT_TRUE(browser_.opened().empty());
    ::close(taken);
}

TEST_F(OauthLoopbackTest, ConnectionsTheBrowserLeavesOpenDoNotHoldTheAnswer) {
    const auto port = free_port();
    int idle = -1, partial = -1;
    browser_.on_open = [&](const std::string&) -> Outcome {
        idle = connect_loopback(port);  // a speculative connection that never sends anything
        // This one stops in the middle of the request line: the 16 bytes sent end within the word
        // code.
        partial = connect_loopback(port);
        ::send(partial, "GET /callback?co", 16, MSG_NOSIGNAL);
        request(port, "GET", "/callback?code=abc&state=xyz");
        return success();
    };
    // A listener that waited for them would hold the call for the whole (here very long) limit.
    const auto code = sign_in(port, {.timeout = 60s, .shutdown_limit = 600s});
    EXPECT_EQ(code.ok() ? *code : code.error(), "abc");
    // Both were closed by the listener before it answered: their end is already there to read.
    for (int fd : {idle, partial}) {
        ASSERT_GE(fd, 0);
        // A timeout of 0 makes poll report what is there now without waiting; a closed connection
        // counts as readable, so 1 is expected even though no data follows.
        pollfd ready{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&ready, 1, 0), 1);
        EXPECT_EQ(read_to_end(fd), "");
        ::close(fd);
    }
}

}  // namespace
}  // namespace qv::oauth
