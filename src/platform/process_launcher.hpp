// Starting other programs: detached (they outlive the hub), waited for with their output captured, or a
// target handed to the desktop's default handler. Never through a shell: each argument reaches the program
// exactly as given, so text from a phone cannot turn into a second command.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace qv::platform {

// Waiting for the default handler's opener: it normally returns as soon as the handler has been launched.
inline constexpr std::chrono::milliseconds kOpenHandlerTimeout{30'000};
// Each captured stream keeps at most this much; the rest is read and dropped so the program never blocks.
inline constexpr std::size_t kMaxCapturedBytes = 1 << 20;

// How a waited-for program ended and what it wrote.
struct RunOutput {
    std::optional<int> exit_code;  // when it exited
    std::optional<int> signal;     // when a signal ended it
    bool timed_out = false;        // still running at the time limit: left running, and reaped once it ends
    std::string out;
    std::string err;
};

// "exit status: N", "signal: N", or the still-running text.
std::string describe_end(const RunOutput& output);

struct ProcessLauncher {
    virtual ~ProcessLauncher() = default;

    // Starts `program` (looked up on PATH when it has no "/") with `args`, in `working_dir` when given, and
    // returns once it runs, or with the start failure's text ("<system message> (os error N)"). The program
    // gets /dev/null as its standard streams and nothing else of ours, runs in a session of its own, and is
    // never waited for, yet leaves no zombie behind.
    virtual Outcome spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                   const std::optional<std::string>& working_dir) = 0;
    Outcome spawn_detached(const std::string& program, const std::vector<std::string>& args) {
        return spawn_detached(program, args, std::nullopt);
    }

    // Runs a system tool and waits up to `timeout`: standard input holds `input` (then end of file), output
    // and errors are captured. Fails only when the program cannot be started; how it ended is in the output.
    virtual Result<RunOutput> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                                           std::chrono::milliseconds timeout, const std::string& input) = 0;
    Result<RunOutput> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds timeout) {
        return run_and_wait(program, args, timeout, std::string());
    }

    // Opens a file, folder, URL or other URI with the desktop's default handler and waits for the opener
    // (not for the application it starts). Fails with the start failure's text, or with
    // "Launcher <quoted arguments> failed with <how it ended>" when the opener refuses.
    virtual Outcome open_with_default_handler(const std::string& target) = 0;
};

// Every argument in double quotes (inner quotes and backslashes escaped), separated by blanks: how a
// refused command is shown in its failure text.
std::string quote_command(const std::string& program, const std::vector<std::string>& args);

}  // namespace qv::platform
