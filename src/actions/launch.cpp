// Launch and script executors. Phone-supplied targets and texts always travel as single argv
// elements: nothing here builds a command line, so no quoting rule can be got wrong.
#include "actions/launch.hpp"

#include <cstddef>
#include <cstdint>

#include "actions/registry.hpp"
#include "util/json_fields.hpp"
#include "util/texts.hpp"
#include "util/utf8.hpp"

namespace qv::actions {

namespace {

// A desktop entry is this desktop's shortcut file: opening it would show its text in an editor, while the
// user picked it to start the application it describes, so it is launched instead.
Outcome launch_desktop_entry(const std::string& file, platform::ProcessLauncher& launcher) {
    // gio reads a leading "-" as an option; "./-…" names the same file.
    const std::vector<std::string> args = {"launch", file.starts_with('-') ? "./" + file : file};
    const auto ended = launcher.run_and_wait("gio", args, platform::kOpenHandlerTimeout);
    if (!ended) return ended.failure();
    if (ended->timed_out || ended->exit_code == 0) return success();  // still busy: the launch is under way
    return fail(texts::launcher_failed(platform::quote_command("gio", args), platform::describe_end(*ended)));
}

}  // namespace

std::vector<std::string> split_arguments(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = 0;
        const auto code = utf8::decode(text, pos, length);
        if (utf8::is_white_space(code)) {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            current.append(text.substr(pos, length));
        }
        pos += length;
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

Outcome action_open_app(const json& data, platform::Platform& platform) {
    const auto target = required_string(data, "target");
    if (!target) return target.failure();
    const auto arguments = split_arguments(optional_string(data, "args").value_or(""));
    // Anything that cannot be started as a program (a document, a folder, a URL, a missing file) is
    // handed to its default handler instead; the arguments were meant for a program, so they are dropped
    // and only the handler's own failure is reported.
    if (platform.launcher.spawn_detached(*target, arguments)) return success();
    if (target->ends_with(".desktop")) return launch_desktop_entry(*target, platform.launcher);
    return platform.launcher.open_with_default_handler(*target);
}

Outcome action_open_target(const json& data, platform::Platform& platform) {
    const auto target = required_string(data, "target");
    if (!target) return target.failure();
    return platform.launcher.open_with_default_handler(*target);
}

Outcome action_run_script(const json& data, platform::Platform& platform) {
    const auto script = required_string(data, "script");
    if (!script) return script.failure();
    // Only the exact lower-case name selects PowerShell; every other value means the usual interpreter.
    // "--" keeps a script that starts with "-" from being read as an interpreter option.
    if (optional_string(data, "shell") == "powershell")
        return platform.launcher.spawn_detached("pwsh", {"-NoProfile", "-Command", *script});
    return platform.launcher.spawn_detached("/bin/sh", {"-c", "--", *script});
}

}  // namespace qv::actions
