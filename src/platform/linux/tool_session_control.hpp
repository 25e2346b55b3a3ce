// Session and power requests through systemd's own tools (systemctl, loginctl, resolvectl, shutdown),
// each waited for so that a refusal (no permission, no such session) comes back as an error; the task
// manager and the settings pages are the desktop's programs, started and left running.
#pragma once

#include "platform/process_launcher.hpp"
#include "platform/session_control.hpp"

namespace qv::platform {

class ToolSessionControl final : public SessionControl {
  public:
    explicit ToolSessionControl(ProcessLauncher& launcher,
                                std::chrono::milliseconds timeout = kSessionToolTimeout)
        : launcher_(launcher), timeout_(timeout) {}

    // The session is the one named by XDG_SESSION_ID (read at each call); logging off without it fails
    // rather than ending every session of the user.
    Outcome run(SessionCommand command) override;
    // The first task manager found on PATH (GNOME's, KDE's, Xfce's, LXDE's).
    Outcome open_task_manager() override;
    // GNOME's settings pages; updates are GNOME Software's.
    Outcome open_settings(SettingsPage page) override;

  private:
    ProcessLauncher& launcher_;
    std::chrono::milliseconds timeout_;
};

}  // namespace qv::platform
