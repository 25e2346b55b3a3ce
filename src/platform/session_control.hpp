// The PC's session and power controls, and the desktop's own system programs (task manager, settings).
#pragma once

#include <chrono>
#include <string>

#include "util/result.hpp"

namespace qv::platform {

// How long a session or power request may take to be accepted or refused; a tool still busy after that
// counts as started.
inline constexpr std::chrono::milliseconds kSessionToolTimeout{10'000};

enum class SessionCommand {
    Lock,
    Suspend,
    Hibernate,
    Reboot,
    PowerOff,
    CancelShutdown,  // a shutdown or restart that was scheduled does not happen
    LogOff,          // ends this desktop session only
    FlushDns,        // forgets every cached name lookup
};

enum class SettingsPage { Display, Sound, Bluetooth, Power, Updates };

std::string session_command_name(SessionCommand command);  // "lock", "suspend", … for recorded calls
std::string settings_page_name(SettingsPage page);         // "display", "sound", …

struct SessionControl {
    virtual ~SessionControl() = default;
    // Waits until the system accepted or refused the request (a refusal is an error with its reason).
    virtual Outcome run(SessionCommand command) = 0;
    // These start a program and do not wait for it.
    virtual Outcome open_task_manager() = 0;
    virtual Outcome open_settings(SettingsPage page) = 0;
};

}  // namespace qv::platform
