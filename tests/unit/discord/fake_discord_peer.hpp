// A stand-in for the Discord client's IPC socket, driven step by step from the test thread: accept
// the hub, read each frame it wrote, answer with frames or raw bytes, close. Every wait is bounded
// only so that a broken build fails instead of hanging; nothing here measures time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>

#include "discord/ipc_frame.hpp"
#include "support/temp_dir.hpp"

namespace qv::discord::testing {

namespace fs = std::filesystem;

constexpr int kPatienceMs = 60'000;

// Under /tmp: the peer's Unix socket goes in it.
inline fs::path make_temp_dir(const char* prefix) {
    return test_support::make_temp_dir(prefix, "/tmp");
}

struct RawFrame {
    std::uint32_t opcode = 0;
    std::string payload;
};

inline std::string frame_bytes(std::uint32_t opcode, std::string_view payload) {
    std::string bytes;
    for (std::uint32_t value : {opcode, static_cast<std::uint32_t>(payload.size())})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    bytes.append(payload);
    return bytes;
}

// The nonce is fresh for every frame: it must be a UUID v4 and is then shown as <uuid>.
inline std::string mask_nonce(const std::string& payload) {
    static const std::regex nonce(
        R"re("nonce":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")re");
    return std::regex_replace(payload, nonce, R"("nonce":"<uuid>")");
}

class FakeDiscordPeer {
  public:
    explicit FakeDiscordPeer(fs::path path) : path_(std::move(path)) {
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        ::unlink(path_.c_str());
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_fd_, 4) != 0)
            std::abort();
    }
    // The far end of a connection made elsewhere (a socket pair); nothing listens.
    explicit FakeDiscordPeer(int connected_fd) : fd_(connected_fd) {}

    ~FakeDiscordPeer() {
        close_connection();
        if (listen_fd_ >= 0) {
            ::close(listen_fd_);
            ::unlink(path_.c_str());
        }
    }
    FakeDiscordPeer(const FakeDiscordPeer&) = delete;
    FakeDiscordPeer& operator=(const FakeDiscordPeer&) = delete;

    // Waits for the hub to connect. With `wait` false, only takes a connection already made.
    bool accept(bool wait = true) {
        close_connection();
        pollfd fds{listen_fd_, POLLIN, 0};
        if (::poll(&fds, 1, wait ? kPatienceMs : 0) != 1) return false;
        fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return fd_ >= 0;
    }

    // The next frame the hub wrote, or nothing when the hub closed the connection (or never wrote).
    std::optional<RawFrame> read_frame() {
        std::string header;
        if (!read_exactly(header, 8)) return std::nullopt;
        RawFrame frame;
        frame.opcode = le32(header.data());
        if (!read_exactly(frame.payload, le32(header.data() + 4))) return std::nullopt;
        return frame;
    }

    // Exactly `count` raw bytes, or nothing when the connection ended first.
    std::optional<std::string> read_bytes(size_t count) {
        std::string bytes;
        if (!read_exactly(bytes, count)) return std::nullopt;
        return bytes;
    }

    // True once the hub has closed its end with nothing more written.
    bool hub_closed() {
        std::string rest;
        return !read_exactly(rest, 1) && eof_;
    }

    // Whether a byte from the hub is waiting right now.
    bool has_pending_bytes() {
        pollfd fds{fd_, POLLIN, 0};
        return ::poll(&fds, 1, 0) == 1 && (fds.revents & POLLIN) != 0;
    }

    void send(std::uint32_t opcode, std::string_view payload) { send_raw(frame_bytes(opcode, payload)); }
    void send_raw(std::string_view bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    void close_connection() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    static std::uint32_t le32(const char* bytes) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
        return value;
    }

    bool read_exactly(std::string& out, size_t size) {
        out.clear();
        eof_ = false;
        while (out.size() < size) {
            pollfd fds{fd_, POLLIN, 0};
            if (fd_ < 0 || ::poll(&fds, 1, kPatienceMs) != 1) return false;
            char buffer[4096];
            const size_t want = std::min(sizeof buffer, size - out.size());
            const ssize_t n = ::recv(fd_, buffer, want, 0);
            eof_ = n == 0;
            if (n <= 0) return false;
            out.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    fs::path path_;
    int listen_fd_ = -1;
    int fd_ = -1;
    bool eof_ = false;
};

// A connected pair: the hub's end as a socket of the run time, the other end as a peer.
inline std::pair<IpcSocket, std::unique_ptr<FakeDiscordPeer>> connected_pair(
    const asio::any_io_executor& executor) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    IpcSocket hub_end(executor, asio::local::stream_protocol(), fds[0]);
    return {std::move(hub_end), std::make_unique<FakeDiscordPeer>(fds[1])};
}

}  // namespace qv::discord::testing
