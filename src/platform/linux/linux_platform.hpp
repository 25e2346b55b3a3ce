// The real backends, owned together for the life of the process; the setup sequence makes one and hands
// its `platform()` to every component.
#pragma once

#include <memory>

#include "platform/linux/gsettings_theme.hpp"
#include "platform/linux/home_trash.hpp"
#include "platform/linux/proc_process_reader.hpp"
#include "platform/linux/process_launcher.hpp"
#include "platform/linux/pulse_audio.hpp"
#include "platform/linux/sysfs_backlight.hpp"
#include "platform/linux/tool_session_control.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_foreground_window.hpp"
#include "platform/linux/x11_screen.hpp"
#include "platform/linux/xdo_keyboard.hpp"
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
    PulseAudio audio_;
    XdoKeyboard keyboard_;
    X11Screen screen_;
    X11Clipboard clipboard_;
    SysfsBacklight backlight_;
    GsettingsTheme theme_;
    ToolSessionControl session_;
    HomeTrash trash_;
    Platform platform_;
};

}  // namespace qv::platform
