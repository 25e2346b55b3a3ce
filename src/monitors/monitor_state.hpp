// The live-state store: the run state of every state key, the launch marks that keep a key "launching"
// for a while, and the keys integrations publish; plus the operations that change it and tell phones
// and desktop pages about each change.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "monitors/monitor_targets.hpp"
#include "platform/clock.hpp"
#include "transport/state_records.hpp"

namespace qv::platform {
struct EventSink;
}
namespace qv::transport {
class ConnectedDevices;
}

namespace qv::monitors {

namespace asio = boost::asio;

using Instant = platform::Clock::time_point;

// A key stays launching while at most this long has passed since its mark.
inline constexpr std::chrono::nanoseconds kLaunchWindow = std::chrono::seconds(20);

inline constexpr const char* kStateChangedEvent = "state-changed";

struct StateChange {
    std::string key;
    AppRunState value = AppRunState::off;
    bool operator==(const StateChange&) const = default;
};

class MonitorState {
  public:
    // Launch marks and monitor passes read the same clock, so that tests can move time by hand. The
    // clock must outlive the store; without one, the process's monotonic clock is used.
    MonitorState();
    explicit MonitorState(platform::Clock& clock) : clock_(&clock) {}

    platform::Clock& clock() const { return *clock_; }

    // The locked half of mark_launching: launching, marked now (both overwrite).
    void set_launching(const std::string& key);
    // The locked half of an integration's publication: the key keeps its value across passes.
    void set_external(const std::string& key, AppRunState value);

    // One monitor evaluation under the state lock: each merged target in order, then launch marks
    // that no target carries, then the prune. Returns the changes to report, in that order.
    // `is_running` is asked with the state lock held and must take no other lock of ours.
    std::vector<StateChange> apply_pass(const std::vector<MonitorTarget>& merged,
                                        const std::function<bool(const std::string& process)>& is_running,
                                        std::chrono::nanoseconds launch_window = kLaunchWindow);

    // One entry per target, in order, off for keys without a value.
    std::vector<StateEntry> entries_for(const std::vector<MonitorTarget>& targets) const;

    // Copies, for callers that only look.
    std::optional<AppRunState> run_state(const std::string& key) const;
    std::map<std::string, AppRunState> run_states() const;
    std::optional<Instant> launch_time(const std::string& key) const;
    bool is_external(const std::string& key) const;

  private:
    platform::Clock* clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, AppRunState> run_states_;
    std::unordered_map<std::string, Instant> launch_times_;
    std::unordered_set<std::string> external_keys_;
};

// Tells every phone (first) and then the desktop pages about each change, in order. Callers hold no
// lock: broadcast and the event may take their own. A failed emit is not reported.
void publish_state_changes(transport::ConnectedDevices& devices, platform::EventSink& app,
                           const std::vector<StateChange>& changes);

// Marks the key launching when a button starts its application, and tells phones and pages.
void mark_launching(MonitorState& monitor_state, transport::ConnectedDevices& devices,
                    platform::EventSink& app, const std::string& key);

// An integration's flag or value for a key that no target watches.
void publish_external_state(MonitorState& monitor_state, transport::ConnectedDevices& devices,
                            platform::EventSink& app, const std::string& key, AppRunState value);

// What a phone that has just logged in is shown: the merged targets with their values. The targets lock
// is released before the state lock is taken.
std::vector<StateEntry> state_snapshot(const MonitorTargets& monitor_targets,
                                       const MonitorState& monitor_state);

}  // namespace qv::monitors
