// Starting the whole program for a benchmark and finding its processes: the program runs as the leader of
// a new process group, on a home of its own, and its standard output is read until the server listens.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::bench {

inline constexpr std::string_view kListeningLine = "[server] escuchando en ";

// Parent of every live process.
std::map<pid_t, pid_t> process_parents();

// Whether `pid` is `root` or one of its descendants.
bool descends_from(pid_t pid, pid_t root, const std::map<pid_t, pid_t>& parents);

struct HubCommand {
    std::vector<std::string> argv;  // argv[0] is the program that is run
    std::filesystem::path home;     // HOME, XDG_RUNTIME_DIR, and the other XDG folders inside it
    std::vector<std::pair<std::string, std::string>> env;  // more variables
    std::filesystem::path stderr_file;                     // empty: standard error is dropped
};

struct StartedHub {
    pid_t group = -1;        // the launched process, leader of its group
    bool listening = false;  // the server said it listens before the limit
    std::string output;      // standard output read until then
    int output_fd = -1;      // the rest of standard output, left unread
};

StartedHub start_hub(const HubCommand& command, std::chrono::milliseconds limit);

// Closes the unread rest of standard output (the program's later lines are then lost to it).
void close_output(StartedHub& hub);

// Kills the whole group and reaps the launched process.
void stop_hub(StartedHub& hub);

}  // namespace qv::bench
