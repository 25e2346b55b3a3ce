#include "platform/linux/process_launcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "util/texts.hpp"

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;

// glibc 2.36 declares pidfd_open without C linkage, so the call goes through syscall().
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The standard streams a child gets instead of ours; -1 keeps ours.
struct Streams {
    // Every stream on /dev/null: what a program writes must not land in the hub's own output (the hub's
    // log, a terminal), and it reads end of file. `null` is the open /dev/null.
    static Streams discarded(int null) { return Streams{null, null, null}; }

    int in = -1;
    int out = -1;
    int err = -1;
};

struct NullDevice {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    NullDevice() = default;
    NullDevice(const NullDevice&) = delete;
    NullDevice& operator=(const NullDevice&) = delete;
    ~NullDevice() { close_fd(fd); }
};

struct SpawnSetup {
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Returns the child's pid or the error number of the failed start.
std::pair<pid_t, int> start(const std::string& program, const std::vector<std::string>& args,
                            const std::optional<std::string>& working_dir, const Streams& streams) {
    SpawnSetup setup;
    if (streams.in >= 0) ::posix_spawn_file_actions_adddup2(&setup.actions, streams.in, 0);
    if (streams.out >= 0) ::posix_spawn_file_actions_adddup2(&setup.actions, streams.out, 1);
    if (streams.err >= 0) ::posix_spawn_file_actions_adddup2(&setup.actions, streams.err, 2);
    if (working_dir) ::posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir->c_str());
    // Descriptors without close-on-exec (ours or a library's) would otherwise live on in the program: the
    // listening socket, the database file, the display connection.
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    // Ignored signals and the blocked mask survive exec; the hub ignores SIGPIPE, a program must not.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
    // Its own session: a signal to our process group (Ctrl+C in a terminal) does not reach it.
    ::posix_spawnattr_setflags(&setup.attributes,
                               POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int error =
        ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    return {error == 0 ? pid : -1, error};
}

// Collects a child we no longer wait for, and drains pipes it (or a program it started) still writes to,
// so that it neither stays a zombie nor dies of a closed pipe. One small thread per child: children are few.
struct Leftover {
    pid_t pid;  // -1 when already reaped
    int fds[2];
};

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void* finish_leftover(void* arg) {
    std::unique_ptr<Leftover> leftover(static_cast<Leftover*>(arg));
    int* fds = leftover->fds;
    // The child is reaped as soon as it ends, even while a program it started still holds the pipes. Without
    // a pidfd (kernels before 5.3) the pipes are drained first and the child reaped after.
    int pidfd = leftover->pid > 0 ? open_pidfd(leftover->pid) : -1;
    char discard[4096];
    while (pidfd >= 0 || fds[0] >= 0 || fds[1] >= 0) {
        pollfd watched[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {pidfd, POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (watched[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i], discard, sizeof discard);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) close_fd(fds[i]);
        }
        if (watched[2].revents != 0) {
            reap(leftover->pid);
            leftover->pid = -1;
            close_fd(pidfd);
        }
    }
    if (leftover->pid > 0) reap(leftover->pid);
    close_fd(pidfd);
    close_fd(fds[0]);
    close_fd(fds[1]);
    return nullptr;
}

void finish_in_background(pid_t pid, int fd_a, int fd_b) {
    if (pid <= 0 && fd_a < 0 && fd_b < 0) return;
    auto* leftover = new Leftover{pid, {fd_a, fd_b}};
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setstacksize(&attributes, 64 * 1024);
    pthread_t thread;
    const int created = ::pthread_create(&thread, &attributes, finish_leftover, leftover);
    ::pthread_attr_destroy(&attributes);
    if (created != 0) {
        // Out of threads: keep the pipes from leaking at least; the child is reaped by init once we end.
        close_fd(leftover->fds[0]);
        close_fd(leftover->fds[1]);
        delete leftover;
    }
}

void decode_status(int status, RunOutput& output) {
    if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) output.signal = WTERMSIG(status);
}

// Reads what is there now; closes the descriptor at end of file.
void read_available(int& fd, std::string& into) {
    char buffer[16384];
    while (fd >= 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            const std::size_t room = kMaxCapturedBytes - std::min(kMaxCapturedBytes, into.size());
            into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        close_fd(fd);
    }
}

// Writes as much of the rest of `input` as the child takes now; closes `fd` once all is written or the child
// stopped reading. A socket rather than a pipe, so that a reader gone away is an error, never SIGPIPE.
void write_available(int& fd, std::string_view input, std::size_t& written) {
    while (fd >= 0 && written < input.size()) {
        const ssize_t n = ::send(fd, input.data() + written, input.size() - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        break;
    }
    close_fd(fd);
}

// Waits for `pid` until `timeout`, feeding `input` to `in_fd` and capturing the two pipes when given. A
// child still running then, and pipes still open after it ended (held by a program it started), are
// handed to the background reaper.
RunOutput wait_for(pid_t pid, int in_fd, std::string_view input, int out_fd, int err_fd,
                   std::chrono::milliseconds timeout) {
    RunOutput output;
    std::size_t written = 0;
    write_available(in_fd, input, written);
    // Without a pidfd (kernels before 5.3) the child is checked every few milliseconds instead.
    const int pidfd = open_pidfd(pid);
    const auto deadline = Clock::now() + timeout;
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd watched[4] = {
            {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {pidfd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        const std::int64_t slice = pidfd >= 0 ? 60'000 : 20;
        if (::poll(watched, 4, static_cast<int>(std::min<std::int64_t>(left.count(), slice))) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[0].revents != 0) read_available(out_fd, output.out);
        if (watched[1].revents != 0) read_available(err_fd, output.err);
        if (watched[3].revents != 0) write_available(in_fd, input, written);
        if (watched[2].revents != 0 || pidfd < 0) {
            int status = 0;
            pid_t reaped;
            while ((reaped = ::waitpid(pid, &status, pidfd >= 0 ? 0 : WNOHANG)) < 0 && errno == EINTR) {
            }
            if (reaped == pid) {
                decode_status(status, output);
                ended = true;
            }
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    close_fd(in_fd);  // input it did not take in time is dropped
    // What the program wrote before it ended is in the pipes already.
    read_available(out_fd, output.out);
    read_available(err_fd, output.err);
    output.timed_out = !ended;
    finish_in_background(ended ? -1 : pid, out_fd, err_fd);
    return output;
}

// gio reads a leading "-" as an option and does not honour "--" (it opens a file named "--"), so a relative
// path that starts with "-" is given as "./-…", the same file.
std::string as_opener_argument(const std::string& target) {
    return target.starts_with('-') ? "./" + target : target;
}

}  // namespace

Outcome LinuxProcessLauncher::spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                             const std::optional<std::string>& working_dir) {
    NullDevice null;
    if (null.fd < 0) return fail(texts::os_error(errno));
    const auto [pid, error] = start(program, args, working_dir, Streams::discarded(null.fd));
    if (error != 0) return fail(texts::os_error(error));
    finish_in_background(pid, -1, -1);
    return success();
}

Result<RunOutput> LinuxProcessLauncher::run_and_wait(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     std::chrono::milliseconds timeout,
                                                     const std::string& input) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return fail(texts::os_error(errno));
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        close_fd(out[0]);
        close_fd(out[1]);
        return fail(texts::os_error(error));
    }
    // No input: /dev/null, so a tool that reads anyway sees end of file at once.
    int in[2] = {-1, -1};
    if (input.empty()) {
        in[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    } else if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        const int failure = errno;
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
        return fail(texts::os_error(failure));
    }
    const auto [pid, error] = start(program, args, std::nullopt, Streams{in[0], out[1], err[1]});
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    if (error != 0) {
        close_fd(in[1]);
        close_fd(out[0]);
        close_fd(err[0]);
        return fail(texts::os_error(error));
    }
    if (in[1] >= 0) {
        ::shutdown(in[1], SHUT_RD);
        ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    }
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    return wait_for(pid, in[1], input, out[0], err[0], timeout);
}

Outcome LinuxProcessLauncher::open_with_default_handler(const std::string& target) {
    const std::string program = "gio";
    const std::vector<std::string> args = {"open", as_opener_argument(target)};
    NullDevice null;
    if (null.fd < 0) return fail(texts::os_error(errno));
    const auto [pid, error] = start(program, args, std::nullopt, Streams::discarded(null.fd));
    if (error != 0) return fail(texts::os_error(error));
    const auto ended = wait_for(pid, -1, {}, -1, -1, options_.open_timeout);
    if (ended.timed_out) return success();  // still busy handing over: the handler has been reached
    if (ended.exit_code == 0) return success();
    return fail(texts::launcher_failed(quote_command(program, args), describe_end(ended)));
}

}  // namespace qv::platform
