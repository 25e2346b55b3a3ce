#include "platform/self_restart.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "util/texts.hpp"

namespace qv::platform {
namespace {

std::vector<std::string> own_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\0', start);
        args.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

}  // namespace

Outcome start_after_this_process(const std::filesystem::path& program) {
    auto args = own_arguments();
    if (args.empty()) args.emplace_back();
    args[0] = program.string();
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string path = program.string();

    // A pidfd of this process reads as ready only once the whole process has ended: every thread gone and
    // every descriptor released (socket, lock, database). A pipe's end closing is not that: descriptors are
    // released one by one during the exit, so the copy could wake while this process still held the lock.
    const int self = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0U));
    if (self < 0) return fail(texts::os_error(errno));
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(self);
        return fail(texts::os_error(error));
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here: the parent has other threads.
        // The pidfd moves to 3 and every other descriptor but the standard streams is closed, so this
        // copy keeps no socket, lock or file of the ending process open.
        if (self != 3 && ::dup2(self, 3) < 0) ::_exit(127);
        if (::syscall(SYS_close_range, 4U, ~0U, 0U) != 0)
            for (int fd = 4; fd < 65536; ++fd) ::close(fd);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        pollfd ended{3, POLLIN, 0};
        while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
        }
        ::close(3);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(self);
    return success();
}

void end_this_process() {
    ::kill(::getpid(), SIGTERM);
}

}  // namespace qv::platform
