// Reading the end of a system tool that the hub waits for (session, power, clipboard, settings tools).
#pragma once

#include <string>
#include <string_view>

#include "platform/process_launcher.hpp"

namespace qv::platform {

// Without white space (ASCII) at both ends.
std::string trim_blanks(std::string_view text);

// Success when the tool exited with 0 (or, with `busy_is_started`, was still running at the time limit:
// it has the request and is working on it). Otherwise the start failure's text, the tool's own
// complaint (its trimmed standard error), or "<program> salió con <how it ended>" when it said nothing.
Outcome waited_tool_outcome(const std::string& program, const Result<RunOutput>& ran, bool busy_is_started);

}  // namespace qv::platform
