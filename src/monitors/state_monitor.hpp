// The long-lived task that keeps the run states of watched applications current: it rebuilds the
// targets from the open_app buttons now and then, reads the process table, and reports each change.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "db/db_pool.hpp"
#include "monitors/monitor_state.hpp"
#include "monitors/monitor_targets.hpp"
#include "platform/process_table.hpp"

namespace qv::platform {
struct EventSink;
}  // namespace qv::platform
namespace qv::transport {
class ConnectedDevices;
}

namespace qv::monitors {

namespace asio = boost::asio;

inline constexpr std::chrono::nanoseconds kStatePassPause = std::chrono::milliseconds(1500);
inline constexpr std::chrono::nanoseconds kTargetReloadInterval = std::chrono::seconds(5);

struct StateMonitorOptions {
    std::chrono::nanoseconds pass_pause = kStatePassPause;             // counted from the end of a pass
    std::chrono::nanoseconds reload_interval = kTargetReloadInterval;  // reload only when more has passed
    std::chrono::nanoseconds launch_window = kLaunchWindow;
};

struct StateMonitorDeps {
    std::shared_ptr<platform::EventSink> app;
    std::shared_ptr<MonitorState> monitor_state;
    std::shared_ptr<MonitorTargets> monitor_targets;
    db::DbPool pool;
    std::shared_ptr<transport::ConnectedDevices> connected_devices;
    platform::ProcessReader& processes;  // outlives the task
};

// The task's private state between passes: its process table, refreshed in place, and the reload
// mark. Times and the pause come from the state's clock.
class StateMonitor {
  public:
    StateMonitor(StateMonitorDeps deps, StateMonitorOptions options = {});

    // One pass: reload when due, refresh the processes (only when there is a target), evaluate every
    // target, report the changes.
    asio::awaitable<void> pass();

  private:
    asio::awaitable<void> reload_targets_when_due();

    StateMonitorDeps deps_;
    StateMonitorOptions options_;
    platform::ProcessTable processes_;
    Instant reload_mark_;
};

// Never returns. A pass that fails unexpectedly is reported on standard error and the next one follows.
asio::awaitable<void> run_state_monitor(StateMonitorDeps deps, StateMonitorOptions options = {});

}  // namespace qv::monitors
