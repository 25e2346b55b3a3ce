#include "monitors/state_monitor.hpp"

#include <exception>
#include <utility>

#include "content/content.hpp"
#include "platform/event_sink.hpp"
#include "transport/connected_devices.hpp"
#include "util/log.hpp"
#include "util/texts.hpp"

namespace qv::monitors {

namespace {

// The first pass must reload, so the mark starts far in the past.
constexpr std::chrono::seconds kInitialReloadAge{999};

}  // namespace

StateMonitor::StateMonitor(StateMonitorDeps deps, StateMonitorOptions options)
    : deps_(std::move(deps)),
      options_(options),
      processes_(deps_.processes),
      reload_mark_(deps_.monitor_state->clock().now() - kInitialReloadAge) {}

asio::awaitable<void> StateMonitor::reload_targets_when_due() {
    platform::Clock& clock = deps_.monitor_state->clock();
    if (clock.now() - reload_mark_ <= options_.reload_interval) co_return;
    // A failed read counts as no buttons: their keys are pruned until the next reload succeeds.
    auto buttons = co_await content::list_buttons(deps_.pool);
    auto targets = buttons ? targets_from_buttons(*buttons) : std::vector<MonitorTarget>{};
    deps_.monitor_targets->replace_button_targets(std::move(targets));
    reload_mark_ = clock.now();
}

asio::awaitable<void> StateMonitor::pass() {
    co_await reload_targets_when_due();
    const auto merged = deps_.monitor_targets->merged();  // targets lock released before the state lock
    // Reading every process is most of a pass's cost, and without a target nothing asks about one.
    if (!merged.empty()) (void)processes_.refresh();  // a failed read keeps the previous table
    const auto changes = deps_.monitor_state->apply_pass(
        merged, [&](const std::string& process) { return is_process_running(processes_, process); },
        options_.launch_window);
    publish_state_changes(*deps_.connected_devices, *deps_.app, changes);
}

asio::awaitable<void> run_state_monitor(StateMonitorDeps deps, StateMonitorOptions options) {
    platform::Clock& clock = deps.monitor_state->clock();
    StateMonitor monitor(std::move(deps), options);
    for (;;) {
        // Live state must outlive any single bad pass: a dead monitor would freeze every key silently.
        try {
            co_await monitor.pass();
        } catch (const std::exception& e) {
            log::err_line(texts::state_monitor_pass_failed(e.what()));
        }
        co_await clock.sleep_for(std::chrono::duration_cast<platform::Clock::duration>(options.pass_pause));
    }
}

}  // namespace qv::monitors
