// Every fake at once, recording into one shared log, for tests of components that take a Platform.
#pragma once

#include "platform/fake/audio.hpp"
#include "platform/fake/backlight.hpp"
#include "platform/fake/clipboard.hpp"
#include "platform/fake/clock.hpp"
#include "platform/fake/event_sink.hpp"
#include "platform/fake/foreground_window.hpp"
#include "platform/fake/keyboard.hpp"
#include "platform/fake/process_launcher.hpp"
#include "platform/fake/process_reader.hpp"
#include "platform/fake/screen.hpp"
#include "platform/fake/session_control.hpp"
#include "platform/fake/theme.hpp"
#include "platform/fake/trash.hpp"
#include "platform/platform.hpp"

namespace qv::platform {

class FakePlatform {
  public:
    FakePlatform() = default;
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    // Every call to every fake but the clock, in the order they happened.
    std::vector<std::string> calls() const { return log_->lines(); }

    Platform& platform() { return platform_; }
    operator Platform&() { return platform_; }  // NOLINT: passes where a Platform is taken

  private:
    // Declared before the fakes, which are built sharing it.
    std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();

  public:
    FakeProcessLauncher launcher{log_};
    FakeProcessReader processes{log_};
    FakeForegroundWindow foreground{log_};
    FakeEventSink events{log_};
    FakeClock clock;  // its sleeps are in its own calls() only: time is not an effect on the system
    FakeAudio audio{log_};
    FakeKeyboard keyboard{log_};
    FakeScreen screen{log_};
    FakeClipboard clipboard{log_};
    FakeBacklight backlight{log_};
    FakeTheme theme{log_};
    FakeSessionControl session{log_};
    FakeTrash trash{log_};

  private:
    Platform platform_{launcher, processes, foreground, events, clock,   audio, keyboard,
                       screen,   clipboard, backlight,  theme,  session, trash};
};

}  // namespace qv::platform
