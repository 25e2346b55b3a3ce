#include "monitors/foreground.hpp"

#include <exception>
#include <utility>

#include "platform/clock.hpp"
#include "platform/event_sink.hpp"
#include "platform/foreground_window.hpp"
#include "platform/process_table.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/texts.hpp"

namespace qv::monitors {

std::optional<std::string> foreground_app_name(platform::ForegroundWindow& window,
                                               platform::ProcessTable& processes) {
    const auto active = window.active_window();
    if (!active || !*active) return std::nullopt;
    const int pid = (*active)->pid;
    if (pid == 0) return std::nullopt;
    processes.refresh_pid(pid);  // a process that has ended leaves the table here
    const auto* process = processes.find(pid);
    if (process == nullptr) return std::nullopt;
    return process->name;
}

std::optional<std::string> ForegroundDebouncer::on_poll(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    if (name == current_) {
        candidate_.reset();
        return std::nullopt;
    }
    if (candidate_ && *candidate_ == *name) {
        if (++count_ >= 2) {
            current_ = std::move(candidate_);
            candidate_.reset();
            return current_;
        }
        return std::nullopt;
    }
    candidate_ = name;
    count_ = 1;
    return std::nullopt;
}

asio::awaitable<void> run_foreground_monitor(ForegroundMonitorDeps deps,
                                             std::chrono::nanoseconds poll_period) {
    ForegroundDebouncer debouncer;
    platform::ProcessTable processes(deps.processes);
    bool settled = false;
    for (;;) {
        // The period runs from the end of the previous lookup, so the first lookup comes one period in.
        co_await deps.clock.sleep_for(std::chrono::duration_cast<platform::Clock::duration>(poll_period));
        // Either way the lookup follows: a change heard, or a platform that cannot hear one.
        if (settled) (void)co_await deps.window.wait_for_change();
        try {
            // One short X round trip; cheap enough to make on the worker itself.
            const auto name = foreground_app_name(deps.window, processes);
            if (const auto changed = debouncer.on_poll(name)) {
                JsonWriter payload;
                payload.string(*changed);
                (void)deps.app->emit(kForegroundChangedEvent, payload.take());
            }
            settled = !debouncer.has_candidate();
        } catch (const std::exception& e) {
            log::err_line(texts::foreground_poll_failed(e.what()));
            settled = false;
        }
    }
}

}  // namespace qv::monitors
