// Executors that start things on this PC: a program (falling back to the default handler), a file,
// folder or URL with its default handler, and a script text in a command interpreter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::actions {

// open_app: `target` started as a program with `args`; if it cannot be started, opened with its default
// handler instead (without the arguments).
Outcome action_open_app(const json& data, platform::Platform& platform);
// open_file, open_folder, open_url: `target` opened with its default handler.
Outcome action_open_target(const json& data, platform::Platform& platform);
// run_script: `script` run by PowerShell when `shell` is exactly "powershell", else by the POSIX shell.
Outcome action_run_script(const json& data, platform::Platform& platform);

// Trims and splits on runs of Unicode white space. Quotes have no meaning: they stay in their piece.
std::vector<std::string> split_arguments(std::string_view text);

}  // namespace qv::actions
