/*
 * Decides by an flock whether this process becomes the owner of a Unix socket or passes its launch
 * request to the current owner as one JSON line. claim_single_instance loops between the two: it
 * tries the lock, then hand_over, and pauses before the next round. The owner gets a
 * SingleInstance holding the lock, the listening socket and a wake pipe. Once listen is called,
 * its thread runs serve, which reads, decodes and acknowledges a request before passing it on. The
 * destructor wakes and joins that thread before it closes anything.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "util/json.hpp"
#include "util/texts.hpp"

namespace qv::shell {
namespace {

// Also the margin kept before the deadline: no further round starts if this pause would use up the
// time left.
constexpr auto kHandoverPause = std::chrono::milliseconds(100);
constexpr int kRequestWaitMs = 2000;  // a peer that connects and stays silent is dropped after this
// Checked before each read, so the text can overshoot: at 65535 bytes one more read of up to 4096
// is allowed, giving at most 69631.
constexpr size_t kMaxRequestBytes = 64 * 1024;
constexpr std::string_view kAck = "ok\n";

// Owns one descriptor and closes it on scope exit, which covers the many early returns here.
// release() gives up ownership and leaves -1, so the destructor then does nothing.
struct Fd {
    int fd = -1;
    explicit Fd(int value = -1) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int release() {
        const int value = fd;
        fd = -1;
        return value;
    }
};

// Refuses a path that would fill sun_path completely, because the terminating zero must fit too.
// With Linux's 108 bytes the longest accepted path is 107.
Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return fail(texts::socket_path_too_long(text));
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The kernel supplies these credentials, so the peer cannot state them itself. If they can't be
// read, the peer counts as foreign.
bool peer_is_us(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::getuid();
}

// Reads until a newline, the size limit, end of stream or `wait_ms` of silence.
std::string read_line(int fd, int wait_ms) {
    // The caller gets whatever arrived, perhaps nothing or half a line, with no error. Both
    // callers check the content instead: hand_over compares it with kAck, serve decodes it.
    std::string text;
    while (text.find('\n') == std::string::npos && text.size() < kMaxRequestBytes) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into an error return; otherwise SIGPIPE could end the process.
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

Outcome hand_over(const std::filesystem::path& socket_path, const LaunchRequest& request, int ack_wait_ms) {
    auto address = socket_address(socket_path);
    if (!address) return address.failure();
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.fd < 0) return fail(texts::os_error(errno));
    if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return fail(texts::os_error(errno));
    // Our arguments go only to a process of our own user.
    if (!peer_is_us(sock.fd)) return fail(texts::os_error(EPERM));
    if (!write_all(sock.fd, encode_launch_request(request) + "\n")) return fail(texts::os_error(errno));
    // The running process answers once its event loop is up; until then the request waits in its queue.
    if (read_line(sock.fd, ack_wait_ms) != kAck) return fail(texts::os_error(ETIMEDOUT));
    return success();
}

}  // namespace

// A relative XDG_RUNTIME_DIR is ignored like an unset one, since launches from different working
// directories would otherwise look in different places.
Result<std::filesystem::path> instance_dir(std::string_view identifier, const EnvLookup& env) {
    if (const auto runtime = env("XDG_RUNTIME_DIR"); runtime && std::filesystem::path(*runtime).is_absolute())
        return std::filesystem::path(*runtime);
    const std::filesystem::path dir =
        std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::getuid()));
    // An existing folder is normal from the second launch on, so EEXIST passes here and the checks
    // below decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(texts::runtime_dir_unusable(dir.string(), texts::os_error(errno)));
    struct stat info {};
    // lstat does not follow a symbolic link, so a link planted under this name fails the directory
    // test. For the mode, 0700 & 077 is 0 and passes, while 0750 & 077 leaves 050 and is refused.
    if (::lstat(dir.c_str(), &info) != 0)
        return fail(texts::runtime_dir_unusable(dir.string(), texts::os_error(errno)));
    // /tmp is shared: a folder someone else made, or one others can enter, could intercept the handover.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return fail(texts::runtime_dir_unusable(dir.string(), texts::os_error(EPERM)));
    return dir;
}

// Returns the object without a line end; hand_over appends the newline at which read_line stops.
std::string encode_launch_request(const LaunchRequest& request) {
    JsonWriter writer;
    writer.begin_object().key("args").begin_array();
    for (const auto& arg : request.args) writer.string(arg);
    writer.end_array().member("cwd", request.cwd).end_object();
    return writer.take();
}

// Both keys are required, but an empty args array is accepted and other keys are ignored. One
// argument that is not a string rejects the whole request.
Result<LaunchRequest> decode_launch_request(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    auto value = read_json(line);
    if (!value) return value.failure();
    if (!value->is_object()) return fail("not an object");
    const auto args = value->find("args");
    const auto cwd = value->find("cwd");
    if (args == value->end() || !args->is_array() || cwd == value->end() || !cwd->is_string())
        return fail("missing args or cwd");
    LaunchRequest request;
    for (const auto& arg : *args) {
        if (!arg.is_string()) return fail("argument is not a string");
        request.args.push_back(arg.get<std::string>());
    }
    request.cwd = cwd->get<std::string>();
    return request;
}

Result<InstanceClaim> claim_single_instance(const std::filesystem::path& dir, std::string_view identifier,
                                            const LaunchRequest& request, std::chrono::milliseconds wait) {
    const auto lock_path = dir / (std::string(identifier) + ".lock");
    const auto socket_path = dir / (std::string(identifier) + ".sock");
    auto address = socket_address(socket_path);
    if (!address) return address.failure();

    // The lock belongs to the open file, not to the file's existence, so the file may stay behind
    // after exit. O_CLOEXEC matters: a started program that inherited this descriptor would keep
    // the lock held after we end.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.fd < 0) return fail(texts::instance_lock_failed(texts::os_error(errno)));
    std::string last_error;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Tried anew in each round, so if the owner ends while we wait, this process takes over.
        if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
            // The lock makes us the only owner of the socket name: a file left there is stale.
            ::unlink(socket_path.c_str());
            Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (listener.fd < 0) return fail(texts::instance_lock_failed(texts::os_error(errno)));
            if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
                ::listen(listener.fd, 16) != 0)
                return fail(texts::instance_lock_failed(texts::os_error(errno)));
            // Writing to this pipe is how the destructor ends a poll that has no timeout.
            int wake[2];
            if (::pipe2(wake, O_CLOEXEC) != 0) {
                ::unlink(socket_path.c_str());
                return fail(texts::instance_lock_failed(texts::os_error(errno)));
            }
            // From here the instance owns the descriptors, and its destructor cleans up. The
            // constructor is private, so std::make_unique could not call it.
            std::unique_ptr<SingleInstance> instance(new SingleInstance());
            instance->lock_fd_ = lock.release();
            instance->listen_fd_ = listener.release();
            instance->wake_read_ = wake[0];
            instance->wake_write_ = wake[1];
            instance->socket_path_ = socket_path;
            return InstanceClaim{std::move(instance), false, {}};
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return fail(texts::instance_lock_failed(texts::os_error(errno)));
        // The acknowledgement may take all the time left: with a wait of 10000 ms and 3000 spent,
        // 7000. The floor of 1 below keeps out negative values, which poll takes as no timeout at
        // all.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const auto handed =
            hand_over(socket_path, request, static_cast<int>(std::max<long>(left.count(), 1)));
        if (handed) return InstanceClaim{nullptr, true, {}};
        last_error = handed.error();
        // Tested after the attempt, so even a wait of zero makes one try. With 10000 ms, a failure
        // at 9900 or later gives up, and one at 9800 sleeps and tries again.
        if (std::chrono::steady_clock::now() + kHandoverPause >= deadline)
            return InstanceClaim{nullptr, false, texts::instance_handover_failed(last_error)};
        std::this_thread::sleep_for(kHandoverPause);
    }
}

void SingleInstance::listen(std::function<void(LaunchRequest)> on_launch) {
    // A second call changes nothing, and its callback is dropped.
    if (thread_.joinable()) return;
    thread_ =
        std::thread([this, on_launch = std::move(on_launch)]() mutable { serve(std::move(on_launch)); });
}

void SingleInstance::serve(std::function<void(LaunchRequest)> on_launch) {
    for (;;) {
        pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the listening socket, so shutdown wins over a launch that arrives at the
        // same moment.
        if (entries[1].revents != 0) return;
        if ((entries[0].revents & POLLIN) == 0) continue;
        Fd peer(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (peer.fd < 0 || !peer_is_us(peer.fd)) continue;
        auto request = decode_launch_request(read_line(peer.fd, kRequestWaitMs));
        // The sender gets no acknowledgement for a request that can't be decoded; its connection
        // just closes, and its own loop treats that as a failed attempt.
        if (!request) continue;
        // If the sender has already gone, the launch is dropped, because that process was not told
        // its request was taken.
        if (!write_all(peer.fd, kAck)) continue;
        ::close(peer.release());  // the other process may end now, before we act on the request
        // Launches are handled one at a time: while this callback runs, later ones wait in the
        // socket's queue.
        on_launch(std::move(*request));
    }
}

// The join comes first because serve still polls these descriptors. It also means the object must
// not be destroyed from within on_launch, as a thread cannot join itself.
SingleInstance::~SingleInstance() {
    if (thread_.joinable()) {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(wake_write_, &byte, 1);
        thread_.join();
    }
    for (int fd : {listen_fd_, wake_read_, wake_write_})
        if (fd >= 0) ::close(fd);
    ::unlink(socket_path_.c_str());
    // Were the lock released before the unlink above, a new owner could bind the name in between
    // and have its socket file removed.
    if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock last, once the socket name is free
}

}  // namespace qv::shell
