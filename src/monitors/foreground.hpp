// Which application is in front, for the desktop pages that switch with it: a lookup shared with the
// desktop command, and a task that reports a new name once it has been seen on two polls in a row. Once
// nothing is left to confirm, the task waits for the window in front to change instead of polling.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace qv::platform {
struct Clock;
struct EventSink;
struct ForegroundWindow;
struct ProcessReader;
class ProcessTable;
}  // namespace qv::platform

namespace qv::monitors {

namespace asio = boost::asio;

inline constexpr std::chrono::nanoseconds kForegroundPollPeriod = std::chrono::milliseconds(800);
inline constexpr const char* kForegroundChangedEvent = "foreground-app-changed";

// The executable name of the process that owns the foreground window, or nothing (also when the display
// cannot be reached). Refreshes only that process's entry of `processes`. Blocks for one window query.
std::optional<std::string> foreground_app_name(platform::ForegroundWindow& window,
                                               platform::ProcessTable& processes);

// Names are compared byte for byte; a poll without a name neither counts nor breaks a run.
class ForegroundDebouncer {
  public:
    // The name to report now, if this poll confirms one.
    std::optional<std::string> on_poll(const std::optional<std::string>& name);
    // Whether a name seen once waits for the poll that confirms it.
    bool has_candidate() const { return candidate_.has_value(); }

  private:
    std::optional<std::string> current_;    // last name reported
    std::optional<std::string> candidate_;  // a different name seen lately
    std::uint32_t count_ = 0;               // polls in a row that found the candidate
};

struct ForegroundMonitorDeps {
    std::shared_ptr<platform::EventSink> app;
    platform::ForegroundWindow& window;  // outlives the task
    platform::ProcessReader& processes;  // outlives the task; the task keeps its own table over it
    platform::Clock& clock;              // for the pause between polls
};

// Never returns. The payload of the event is the name as a JSON string. Polls are at least `poll_period`
// apart; after a poll that leaves no candidate, the next one waits for a change of the window in front too,
// where the platform can tell it (a poll then would find what the last one found).
asio::awaitable<void> run_foreground_monitor(ForegroundMonitorDeps deps,
                                             std::chrono::nanoseconds poll_period = kForegroundPollPeriod);

}  // namespace qv::monitors
