// Every fake at once, recording into one shared log, for tests of components that take a Platform.
#pragma once

#include "platform/fake/clock.hpp"
#include "platform/fake/event_sink.hpp"
#include "platform/fake/foreground_window.hpp"
#include "platform/fake/process_launcher.hpp"
#include "platform/fake/process_reader.hpp"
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

  private:
    Platform platform_{launcher, processes, foreground, events, clock};
};

}  // namespace qv::platform
