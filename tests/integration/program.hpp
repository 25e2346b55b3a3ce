// Starts the hub's executable for a test, inside a loopback-only network namespace, and collects what it
// printed. Used by every test that runs the whole program.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qv::testing {

struct ProgramRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

inline std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// In a forked child: replaces it with the program and arguments given. Never returns.
[[noreturn]] inline void exec_argv(std::vector<std::string> argv_text) {
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// In a forked child: replaces it with the hub under its own virtual display, inside a loopback-only
// network namespace. Each process searches for a free display from its own starting number, so tests
// running in parallel do not race for the same one. Never returns.
[[noreturn]] inline void exec_hub(const std::vector<std::string>& args) {
    std::vector<std::string> argv_text = {"/usr/bin/xvfb-run",
                                          "-a",
                                          "-n",
                                          std::to_string(100 + ::getpid() % 800),
                                          "-s",
                                          "-screen 0 1280x800x24 -nolisten tcp",
                                          NETNS_RUN,
                                          VELMORAN_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    exec_argv(std::move(argv_text));
}

// Runs the program under a virtual display with the given environment overrides, until it ends or until
// its standard output holds `until` (then it is stopped: the hub never ends on its own).
inline ProgramRun run_program(const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env,
                              const std::string& until = "[pairing] ") {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
        exec_hub(args);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ProgramRun run;
    // Both pipes are drained together so that a chatty stream never blocks the program.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_count = 2;
    bool stopped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (open_count > 0) {
        if (!stopped &&
            (run.out.find(until) != std::string::npos || std::chrono::steady_clock::now() > deadline)) {
            ::kill(-pid, SIGTERM);
            stopped = true;
        }
        if (::poll(fds, 2, 200) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = stopped ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace qv::testing
