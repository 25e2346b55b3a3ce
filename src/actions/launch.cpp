// Launch and script executors. Phone-supplied targets and texts always travel as single argv
// elements: nothing here builds a command line, so no quoting rule can be got wrong.
#include "actions/launch.hpp"

#include <cstddef>
#include <cstdint>

#include "actions/registry.hpp"
#include "util/texts.hpp"

namespace qv::actions {

namespace {

// Decodes one UTF-8 sequence at `pos`. A malformed byte counts as one byte of U+FFFD: never white space
// (a stray 0x85 or 0xA0 is not NEL or NBSP), so it simply stays inside its piece.
std::uint32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
    constexpr std::uint32_t kMalformed = 0xFFFD;
    const auto lead = static_cast<unsigned char>(text[pos]);
    length = 1;
    if (lead < 0x80) return lead;
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        code = lead & 0x07;
    } else {
        return kMalformed;
    }
    if (pos + extra >= text.size()) return kMalformed;
    for (std::size_t i = 1; i <= extra; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return kMalformed;
        code = (code << 6) | (next & 0x3F);
    }
    // An overlong form (such as C0 A0 for a blank) is malformed, not white space.
    static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[extra]) return kMalformed;
    length = extra + 1;
    return code;
}

// The Unicode White_Space property. Zero-width space (U+200B) and the byte-order mark are not in it.
bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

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
        const auto code = decode_at(text, pos, length);
        if (is_white_space(code)) {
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
