/*
 * Finds the Discord client's socket by trying a fixed set of names in a list of directories.
 * default_pipe_locations builds that list and names the user the peer must run as;
 * open_discord_pipe connects to each candidate in turn, checks the peer and returns the first that
 * passes. A candidate that fails at any step is closed and skipped, so the one error a caller sees
 * is that no pipe was found.
 */
#include "discord/ipc_pipe.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "util/texts.hpp"

namespace qv::discord {
namespace {

constexpr int kPipeNumbers = 10;

// Where sandboxed installs of the client put their socket, below each directory.
const char* const kSandboxSubdirs[] = {"app/com.discordapp.Discord", "snap.discord"};

// A connected, non-blocking socket, or -1.
int connect_unix(const std::filesystem::path& path) {
    const std::string& text = path.native();
    sockaddr_un address{};
    // An equal size is refused too, because the terminating zero copied below needs the last byte
    // of sun_path.
    if (text.size() >= sizeof(address.sun_path)) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // A local stream socket connects at once or fails at once (EAGAIN when its backlog is full).
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

PipeLocations default_pipe_locations(const EnvLookup& env) {
    std::vector<std::filesystem::path> bases;
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        const auto value = env(name);
        if (value && !value->empty()) bases.emplace_back(*value);
    }
    bases.emplace_back("/tmp");

    PipeLocations where;
    for (const auto& base : bases) {
        // A relative value would depend on the hub's working directory.
        if (!base.is_absolute()) continue;
        // Brings spellings of one directory together, so "/run//user/1000/" and "/run/user/1000"
        // are tried once. The root keeps its only slash.
        std::string text = base.lexically_normal().string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        const std::filesystem::path clean(text);
        if (std::find(where.dirs.begin(), where.dirs.end(), clean) != where.dirs.end()) continue;
        where.dirs.push_back(clean);
    }
    const auto plain = where.dirs;
    where.dirs.clear();
    // Each directory is followed at once by its sandbox subdirectories, so an earlier base wins
    // over a later one in all its forms.
    for (const auto& dir : plain) {
        where.dirs.push_back(dir);
        for (const char* sub : kSandboxSubdirs) where.dirs.push_back(dir / sub);
    }
    where.peer_uid = ::getuid();
    return where;
}

Outcome check_peer_uid(int fd, uid_t expected) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // The kernel supplies these credentials, so the peer cannot choose them. It matters because
    // /tmp is shared, and another user can create a socket there under the expected name.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return fail(texts::os_error(errno));
    if (credentials.uid != expected) return fail(texts::discord_peer_of_other_user(credentials.uid));
    return success();
}

Result<IpcSocket> open_discord_pipe(const asio::any_io_executor& executor, const PipeLocations& where) {
    // The number is the outer loop: discord-ipc-0 is tried in all directories before discord-ipc-1
    // in the first.
    for (int number = 0; number < kPipeNumbers; ++number) {
        const std::string name = "discord-ipc-" + std::to_string(number);
        for (const auto& dir : where.dirs) {
            const int fd = connect_unix(dir / name);
            if (fd < 0) continue;
            if (!check_peer_uid(fd, where.peer_uid)) {
                ::close(fd);
                continue;
            }
            IpcSocket socket(executor);
            boost::system::error_code ec;
            socket.assign(asio::local::stream_protocol(), fd, ec);
            // The descriptor belongs to the socket only after a successful assign; until then each
            // way out must close it.
            if (ec) {
                ::close(fd);
                continue;
            }
            return socket;
        }
    }
    return fail(texts::discord_pipe_not_found());
}

asio::awaitable<Result<IpcSocket>> open_discord_pipe(PipeLocations where) {
    co_return open_discord_pipe(co_await asio::this_coro::executor, where);
}

}  // namespace qv::discord
