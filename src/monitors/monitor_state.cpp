/*
 * Holds the run state of applications by key and tells the phones and the desktop pages when one
 * changes. Launches and outside values are written directly, while apply_pass compares the stored
 * states with the running processes and returns what changed. One mutex guards the states, the
 * launch marks and the set of external keys. Publishing takes the changes as plain data, after
 * that mutex has been released.
 */
#include "monitors/monitor_state.hpp"

#include <utility>

#include "platform/event_sink.hpp"
#include "transport/connected_devices.hpp"

namespace qv::monitors {

namespace {

// One clock shared by the states built with the default constructor; being a function-local
// static, it keeps the stored pointer valid.
platform::SteadyClock& process_clock() {
    static platform::SteadyClock clock;
    return clock;
}

}  // namespace

MonitorState::MonitorState() : clock_(&process_clock()) {}

// Launching the same key again overwrites its mark, so the launch window starts anew.
void MonitorState::set_launching(const std::string& key) {
    const Instant now = clock_->now();
    std::lock_guard lock(mutex_);
    run_states_[key] = AppRunState::launching;
    launch_times_[key] = now;
}

// Dropping the mark keeps an expired launch window from turning this value into off. The external
// key protects the entry from the clean-up in apply_pass, but a target with the same key still
// overwrites the value there.
void MonitorState::set_external(const std::string& key, AppRunState value) {
    std::lock_guard lock(mutex_);
    run_states_[key] = value;
    launch_times_.erase(key);
    external_keys_.insert(key);
}

// is_running is called with the mutex held, so it should be quick and must not call back into this
// object.
std::vector<StateChange> MonitorState::apply_pass(
    const std::vector<MonitorTarget>& merged,
    const std::function<bool(const std::string& process)>& is_running,
    std::chrono::nanoseconds launch_window) {
    std::unordered_set<std::string> merged_keys;
    for (const auto& target : merged) merged_keys.insert(target.key);

    std::vector<StateChange> changes;
    std::lock_guard lock(mutex_);
    // Read once the lock is held, so every stored mark was taken earlier and its age is not
    // negative.
    const Instant now = clock_->now();
    // A mark exactly `launch_window` old still counts as launching.
    const auto within_window = [&](const std::string& key) {
        const auto mark = launch_times_.find(key);
        return mark != launch_times_.end() && now - mark->second <= launch_window;
    };

    for (const auto& target : merged) {
        const bool running = is_running(target.process);
        const auto entry = run_states_.find(target.key);
        if (entry == run_states_.end()) {
            // A watched application that is not up and never had a value stays silent.
            if (running) {
                run_states_.emplace(target.key, AppRunState::running);
                launch_times_.erase(target.key);
                changes.push_back({target.key, AppRunState::running});
            }
            continue;
        }
        const AppRunState old_value = entry->second;
        // Off unless something speaks against it. With a window of 10 s, a launching application
        // that is not running stays launching at an age of 10 s, with no change reported; at
        // 10.001 s it becomes off and is reported.
        AppRunState new_value = AppRunState::off;
        if (running) {
            new_value = AppRunState::running;
        } else if (old_value == AppRunState::launching && within_window(target.key)) {
            new_value = AppRunState::launching;
        }
        if (new_value == old_value) continue;
        entry->second = new_value;
        if (new_value != AppRunState::launching) launch_times_.erase(target.key);
        changes.push_back({target.key, new_value});
    }

    // Marks whose key no target carries (a button too new for the last reload, or one whose process
    // name cannot be derived) end as off once their window is over.
    std::vector<std::string> untargeted;
    // The keys are copied out first because erasing from the map inside its own range-for would
    // invalidate the iterator.
    for (const auto& [key, mark] : launch_times_) {
        if (!merged_keys.contains(key)) untargeted.push_back(key);
    }
    for (const auto& key : untargeted) {
        if (within_window(key)) continue;
        // With its mark gone, this entry is dropped again by the clean-up below unless the key is
        // external; the off still reaches listeners through the returned changes.
        run_states_[key] = AppRunState::off;
        launch_times_.erase(key);
        changes.push_back({key, AppRunState::off});
    }

    // Keys nobody watches, marks or publishes any more are dropped without a message.
    std::erase_if(run_states_, [&](const auto& entry) {
        const auto& key = entry.first;
        return !merged_keys.contains(key) && !launch_times_.contains(key) && !external_keys_.contains(key);
    });
    return changes;
}

// Gives one entry per target, in the order of the targets; a key without a stored state reads as
// off.
std::vector<StateEntry> MonitorState::entries_for(const std::vector<MonitorTarget>& targets) const {
    std::vector<StateEntry> entries;
    entries.reserve(targets.size());
    std::lock_guard lock(mutex_);
    for (const auto& target : targets) {
        const auto entry = run_states_.find(target.key);
        entries.push_back(
            {target.key, target.label, entry == run_states_.end() ? AppRunState::off : entry->second});
    }
    return entries;
}

// Nothing means no state is stored, which differs from a stored off.
std::optional<AppRunState> MonitorState::run_state(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto entry = run_states_.find(key);
    if (entry == run_states_.end()) return std::nullopt;
    return entry->second;
}

std::map<std::string, AppRunState> MonitorState::run_states() const {
    std::lock_guard lock(mutex_);
    return {run_states_.begin(), run_states_.end()};
}

std::optional<Instant> MonitorState::launch_time(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto mark = launch_times_.find(key);
    if (mark == launch_times_.end()) return std::nullopt;
    return mark->second;
}

bool MonitorState::is_external(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return external_keys_.contains(key);
}

void publish_state_changes(transport::ConnectedDevices& devices, platform::EventSink& app,
                           const std::vector<StateChange>& changes) {
    // The result of emit is ignored, so an event that cannot be delivered does not hold back the
    // remaining changes.
    for (const auto& change : changes) {
        transport::broadcast(devices, transport::server_msg::StateChanged{change.key, change.value});
        (void)app.emit(kStateChangedEvent, state_changed_payload(change.key, change.value));
    }
}

void mark_launching(MonitorState& monitor_state, transport::ConnectedDevices& devices,
                    platform::EventSink& app, const std::string& key) {
    // Stored before it is published, so a listener that asks for a snapshot on hearing the message
    // finds the new state. Unlike apply_pass, this also publishes when the key was already
    // launching.
    monitor_state.set_launching(key);
    publish_state_changes(devices, app, {{key, AppRunState::launching}});
}

void publish_external_state(MonitorState& monitor_state, transport::ConnectedDevices& devices,
                            platform::EventSink& app, const std::string& key, AppRunState value) {
    monitor_state.set_external(key, value);
    publish_state_changes(devices, app, {{key, value}});
}

std::vector<StateEntry> state_snapshot(const MonitorTargets& monitor_targets,
                                       const MonitorState& monitor_state) {
    const auto merged = monitor_targets.merged();  // targets lock taken and released here
    // Works on the list taken above; targets changed in between show up in the next snapshot.
    return monitor_state.entries_for(merged);
}

}  // namespace qv::monitors
