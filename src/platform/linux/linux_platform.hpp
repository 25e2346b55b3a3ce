// The real backends, owned together for the life of the process; the setup sequence makes one and hands
// its `platform()` to every component.
#pragma once

#include <memory>

#include "platform/linux/proc_process_reader.hpp"
#include "platform/linux/process_launcher.hpp"
#include "platform/linux/x11_foreground_window.hpp"
#include "platform/platform.hpp"

namespace qv::platform {

class LinuxPlatform {
  public:
    // The X display is the one named by DISPLAY at start-up.
    LinuxPlatform();
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    Platform& platform() { return platform_; }
    // Event receivers (the desktop web views, the automation socket) join here as they come up.
    const std::shared_ptr<FanOutEventSink>& events() const { return events_; }

  private:
    LinuxProcessLauncher launcher_;
    ProcProcessReader processes_;
    X11ForegroundWindow foreground_;
    std::shared_ptr<FanOutEventSink> events_ = std::make_shared<FanOutEventSink>();
    SteadyClock clock_;
    Platform platform_;
};

}  // namespace qv::platform
