// A local HTTP endpoint for tests: listens on 127.0.0.1 on a free port, records each request as it
// arrived and answers what the test's responder returns (or keeps the connection silent).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qv::testing {

// Requests from tests go to this endpoint on 127.0.0.1 only, never through a proxy named by the
// environment: every test program that includes this header clears those variables before it starts.
inline const bool kNoProxy = [] {
    // Changing the environment while other threads read it is a data race; an initializer at
    // namespace scope normally runs before main starts any.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    return true;
}();

// One request as parsed by HttpTarget. Names keep their case and repeated headers stay separate
// entries, so tests can check order and duplicates.
struct CapturedRequest {
    std::string request_line;                                  // "POST /hook HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::string body;

    // Header names compare without regard to case. An absent header gives an empty vector, one
    // sent with an empty value gives a single empty string. The sizes must match first, since
    // strncasecmp would otherwise accept a mere prefix.
    std::vector<std::string> values_of(std::string_view name) const {
        std::vector<std::string> values;
        for (const auto& [n, v] : headers)
            if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0)
                values.push_back(v);
        return values;
    }
};

// A bound socket that does not listen: connecting to its port is refused.
class ClosedPort {
  public:
    // The port is left at zero, so the kernel picks a free one and getsockname tells which.
    // Holding the socket open keeps that port taken for the life of the object.
    ClosedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~ClosedPort() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Serves one connection at a time on its own thread: accept, read, record, ask the responder, then
// send and close, or keep the descriptor in silent_. The responder runs on that thread, so what it
// captures must outlive the target.
class HttpTarget {
  public:
    // Returns the raw answer bytes, or nothing to leave the request unanswered until the target stops.
    using Responder = std::function<std::optional<std::string>(const CapturedRequest&)>;

    // `extra_headers` must be whole lines, each ending in CRLF, because the blank line that ends
    // the head follows them directly.
    static std::string answer(int status, std::string_view reason, std::string_view extra_headers = "") {
        return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
               "\r\nContent-Length: 0\r\nConnection: close\r\n" + std::string(extra_headers) + "\r\n";
    }

    // With `keep_open`, connections stay open after the answer until the target stops.
    explicit HttpTarget(Responder responder, bool keep_open = false)
        : responder_(std::move(responder)), keep_open_(keep_open) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 16) != 0)
            std::abort();
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) std::abort();
        // Started last, since serve() uses the listening socket and the pipe at once. Members
        // declared after thread_ are already constructed when this body runs.
        thread_ = std::thread([this] { serve(); });
    }

    // The stop byte is never read, so the pipe stays readable and later polls see it too.
    // Descriptors are closed only after the join: a number closed earlier could be reused while
    // the thread still polls it.
    ~HttpTarget() {
        const char stop = 's';
        (void)!::write(stop_pipe_[1], &stop, 1);
        thread_.join();
        for (int fd : silent_) ::close(fd);
        ::close(listen_fd_);
        ::close(stop_pipe_[0]);
        ::close(stop_pipe_[1]);
    }

    int port() const { return port_; }
    std::string url(std::string_view path = "/hook") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    std::vector<CapturedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    // False when the target is stopping.
    bool wait_readable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) return false;
            // Checked before the other descriptor, so a stop wins when both are ready. Hang-ups
            // and errors also set revents; the accept or recv that follows reports them.
            if (fds[1].revents) return false;
            if (fds[0].revents) return true;
        }
    }

    void serve() {
        while (wait_readable(listen_fd_)) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            auto request = read_request(fd);
            if (!request) {
                ::close(fd);
                continue;
            }
            {
                // Recorded before the answer goes out, so a client that has its answer finds the
                // request in requests(). The lock ends before the responder runs, which may
                // therefore call requests() itself.
                std::lock_guard lock(mutex_);
                requests_.push_back(*request);
            }
            const auto reply = responder_(*request);
            if (!reply) {
                silent_.push_back(fd);
                continue;
            }
            size_t sent = 0;
            // send may take only part of the bytes. MSG_NOSIGNAL turns a peer that has gone into
            // an error return, where SIGPIPE would end the test program.
            while (sent < reply->size()) {
                const ssize_t n = ::send(fd, reply->data() + sent, reply->size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            if (keep_open_) {
                silent_.push_back(fd);
                continue;
            }
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }
    }

    std::optional<CapturedRequest> read_request(int fd) {
        std::string data;
        size_t head_end = std::string::npos;
        size_t content_length = 0;
        CapturedRequest request;
        char buffer[4096];
        for (;;) {
            // The 4 is the blank-line marker: a head of 50 bytes and a Content-Length of 10 are
            // complete at 64 bytes. Without that header the request ends with its head.
            if (head_end != std::string::npos && data.size() >= head_end + 4 + content_length) break;
            if (!wait_readable(fd)) return std::nullopt;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // A peer that closes or fails before its request is complete leaves nothing to record;
            // serve() just closes the connection.
            if (n <= 0) return std::nullopt;
            data.append(buffer, static_cast<size_t>(n));
            // The search covers all the data again, so a marker split between two reads is still
            // found; once found, the head is not parsed again.
            if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
                size_t line_start = 0;
                for (bool first = true;; first = false) {
                    const size_t line_end = data.find("\r\n", line_start);
                    // The last header's line ends exactly at head_end and is still read; the next
                    // search gives head_end + 2 and stops the loop.
                    if (line_end > head_end) break;
                    const std::string line = data.substr(line_start, line_end - line_start);
                    line_start = line_end + 2;
                    if (first) {
                        request.request_line = line;
                        continue;
                    }
                    const size_t colon = line.find(':');
                    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                    // A line without a colon becomes a name with an empty value, as substr(0,
                    // npos) takes all of it.
                    request.headers.emplace_back(line.substr(0, colon), value);
                }
                const auto lengths = request.values_of("Content-Length");
                if (!lengths.empty()) content_length = std::stoul(lengths.front());
            }
        }
        request.body = data.substr(head_end + 4, content_length);
        return request;
    }

    Responder responder_;
    bool keep_open_ = false;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    std::vector<int> silent_;  // only the serving thread touches it until the destructor joins
    mutable std::mutex mutex_;
    std::vector<CapturedRequest> requests_;
};

}  // namespace qv::testing
