// How a task nobody waits for ends: an exception that escapes it is a fault of ours, and it is written
// as one log line instead of vanishing. The task alone ends; the hub goes on.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace qv {

// Builds the log line from the exception's message.
using FaultLine = std::string (*)(std::string_view cause);

// Writes `line(cause)` to standard error when `escaped` holds an exception; nothing otherwise.
void log_escaped(FaultLine line, std::exception_ptr escaped);

// The completion handler for `co_spawn` of a detached task (in place of `asio::detached`).
inline auto report_escaped(FaultLine line) {
    return [line](std::exception_ptr escaped, auto&&...) { log_escaped(line, escaped); };
}

}  // namespace qv
