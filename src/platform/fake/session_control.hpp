// Recording stand-in for the session and power controls. Lines: "session lock" (any command by its name),
// "open task manager", "open settings sound".
#pragma once

#include "platform/fake/recorder.hpp"
#include "platform/session_control.hpp"

namespace qv::platform {

class FakeSessionControl final : public SessionControl, public Recorder {
  public:
    using Recorder::Recorder;

    Outcome run(SessionCommand command) override {
        return record("session " + session_command_name(command));
    }
    Outcome open_task_manager() override { return record("open task manager"); }
    Outcome open_settings(SettingsPage page) override {
        return record("open settings " + settings_page_name(page));
    }
};

}  // namespace qv::platform
