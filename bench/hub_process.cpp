/*
 * Forks and executes a program with its standard output on a pipe, reads that pipe until the
 * listening line appears, and later kills the program by process group. A StartedHub carries the
 * child's pid and the pipe's read end from start_hub to stop_hub, which releases both. Separately,
 * process_parents takes a snapshot of /proc, and descends_from climbs it from child to parent.
 */
#include "hub_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace qv::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::map<pid_t, pid_t> process_parents() {
    std::map<pid_t, pid_t> result;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid …: comm may hold spaces and parentheses, the last ')' ends it.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        // Skips the parenthesis and the space after it: "42 (a) b) S 7" leaves "S 7", so the
        // parent is 7.
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent;
        rest >> state >> parent;
        result[std::stoi(name)] = parent;
    }
    return result;
}

bool descends_from(pid_t pid, pid_t root, const std::map<pid_t, pid_t>& parents) {
    for (pid_t p = pid; p > 1;) {
        if (p == root) return true;
        const auto up = parents.find(p);
        // A parent missing from the snapshot becomes 0, which ends the climb with false.
        p = up == parents.end() ? 0 : up->second;
    }
    return false;
}

StartedHub start_hub(const HubCommand& command, std::chrono::milliseconds limit) {
    StartedHub hub;
    int out[2];
    // Close-on-exec shuts both pipe ends in the new program; only the copy dup2 puts on descriptor
    // 1 survives.
    if (command.argv.empty() || ::pipe2(out, O_CLOEXEC) != 0) return hub;
    // Everything the child needs is built before the fork.
    std::vector<char*> argv;
    for (const auto& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const fs::path& home = command.home;
    std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", home.string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"XDG_RUNTIME_DIR", home.string()},
    };
    // Appended last and set in order with overwriting, so the caller's values win over the
    // defaults above.
    env.insert(env.end(), command.env.begin(), command.env.end());
    const std::string error_path = command.stderr_file.empty() ? "/dev/null" : command.stderr_file.string();

    hub.group = ::fork();
    if (hub.group == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], 1);
        ::dup2(::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 2);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (hub.group < 0) {
        ::close(out[0]);
        return hub;
    }
    hub.output_fd = out[0];
    const auto started = Clock::now();
    // Searches all the text so far, because the line may arrive split over two reads. The 100 ms
    // poll keeps the limit checked while the program is silent.
    while (hub.output.find(kListeningLine) == std::string::npos && Clock::now() - started < limit) {
        pollfd p{hub.output_fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(hub.output_fd, buffer, sizeof buffer);
        if (n <= 0) break;
        hub.output.append(buffer, static_cast<size_t>(n));
    }
    hub.listening = hub.output.find(kListeningLine) != std::string::npos;
    return hub;
}

void close_output(StartedHub& hub) {
    if (hub.output_fd >= 0) ::close(hub.output_fd);
    hub.output_fd = -1;
}

void stop_hub(StartedHub& hub) {
    // Negating -1 or 0 would signal process 1 or the caller's own group.
    if (hub.group > 0) {
        ::kill(-hub.group, SIGKILL);
        ::waitpid(hub.group, nullptr, 0);
        hub.group = -1;
    }
    close_output(hub);
}

}  // namespace qv::bench
