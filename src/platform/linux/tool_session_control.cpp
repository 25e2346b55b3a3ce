/*
 * Turns session and power commands into runs of system tools, and starts desktop programs for the
 * task manager and settings pages. A command is first mapped to a program and its arguments, then
 * run and waited for in one shared place, where its end becomes the outcome. Desktop programs are
 * started detached instead, so only their start is reported. The environment is read afresh on
 * each call that needs it.
 */
#include "platform/linux/tool_session_control.hpp"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/linux/waited_tool.hpp"
#include "util/texts.hpp"

namespace qv::platform {

namespace {

std::optional<std::string> session_id() {
    const char* id = std::getenv("XDG_SESSION_ID");
    // A variable that is set but empty counts as unset, so no empty id reaches loginctl.
    if (!id || id[0] == '\0') return std::nullopt;
    return std::string(id);
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest = path;
    while (true) {
        // For "/usr/bin::/bin" the colon is found at 8, giving "/usr/bin"; the rest ":/bin" has it
        // at 0, giving "."; the last round finds none and takes "/bin" whole.
        const auto colon = rest.find(':');
        // An empty entry is the current folder.
        const std::string_view dir =
            colon == 0 || rest.empty() ? std::string_view(".") : rest.substr(0, colon);
        std::string candidate(dir);
        candidate += '/';
        candidate += program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        // Tested only after the entry was tried, since the last entry has no colon behind it. A
        // trailing colon leaves an empty rest, which gets one more round as the current folder.
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

Outcome ToolSessionControl::run(SessionCommand command) {
    struct Tool {
        std::string program;
        std::vector<std::string> args;
    };
    Tool tool;
    switch (command) {
        case SessionCommand::Lock:
            // logind asks the session's screen locker; without an id it takes the caller's session.
            tool = {"loginctl", {"lock-session"}};
            if (auto id = session_id()) tool.args.push_back(*id);
            break;
        case SessionCommand::Suspend:
            tool = {"systemctl", {"suspend"}};
            break;
        case SessionCommand::Hibernate:
            tool = {"systemctl", {"hibernate"}};
            break;
        case SessionCommand::Reboot:
            tool = {"systemctl", {"reboot"}};
            break;
        case SessionCommand::PowerOff:
            tool = {"systemctl", {"poweroff"}};
            break;
        case SessionCommand::CancelShutdown:
            tool = {"shutdown", {"-c"}};
            break;
        case SessionCommand::LogOff: {
            auto id = session_id();
            // Returns before any tool is run, whereas locking can go on without an id.
            if (!id) return fail(texts::session_not_found());
            tool = {"loginctl", {"terminate-session", *id}};
            break;
        }
        case SessionCommand::FlushDns:
            tool = {"resolvectl", {"flush-caches"}};
            break;
    }
    // With true, a tool still busy at the time limit counts as success, because the request has
    // already been handed over.
    return waited_tool_outcome(tool.program, launcher_.run_and_wait(tool.program, tool.args, timeout_), true);
}

Outcome ToolSessionControl::open_task_manager() {
    constexpr const char* kCandidates[] = {"gnome-system-monitor", "plasma-systemmonitor",
                                           "xfce4-taskmanager", "lxtask"};
    // The order is the preference: with several installed, the earliest in the list is started.
    for (const char* candidate : kCandidates)
        if (on_path(candidate)) return launcher_.spawn_detached(candidate, {});
    // None installed: the start failure of the first says so in the system's words.
    return launcher_.spawn_detached(kCandidates[0], {});
}

Outcome ToolSessionControl::open_settings(SettingsPage page) {
    // There is no search on PATH here; a program that cannot be started is reported through the
    // launcher's own outcome.
    switch (page) {
        case SettingsPage::Display:
            return launcher_.spawn_detached("gnome-control-center", {"display"});
        case SettingsPage::Sound:
            return launcher_.spawn_detached("gnome-control-center", {"sound"});
        case SettingsPage::Bluetooth:
            return launcher_.spawn_detached("gnome-control-center", {"bluetooth"});
        case SettingsPage::Power:
            return launcher_.spawn_detached("gnome-control-center", {"power"});
        case SettingsPage::Updates:
            return launcher_.spawn_detached("gnome-software", {"--mode=updates"});
    }
    return success();
}

}  // namespace qv::platform
