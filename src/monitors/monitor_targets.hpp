// The applications whose run state the hub watches: targets derived from open_app buttons and targets
// set by the desktop, how a process name is derived from action data, and how a process is recognised.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/records.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::platform {
class ProcessTable;
}  // namespace qv::platform

namespace qv::monitors {

struct MonitorTarget {
    std::string key;      // state key the run state is stored and reported under
    std::string label;    // caption shown with the state
    std::string process;  // process name to look for, never empty
    bool operator==(const MonitorTarget&) const = default;
};

// One entry of the list the desktop sends.
struct MonitorTargetInput {
    std::string key;
    std::string label;
    json action_data;
    bool operator==(const MonitorTargetInput&) const = default;
};

// An entry from an object {"key","label","action_data"} (all required, other keys ignored) or from an
// array [key, label, action_data]. Repeated keys never get here: the strict reader refuses them.
Result<MonitorTargetInput> monitor_target_input_from_json(const json& value);
// The whole list; the first bad entry fails it.
Result<std::vector<MonitorTargetInput>> monitor_target_inputs_from_json(const json& value);
// The list from JSON text, read strictly (a repeated key anywhere is an error).
Result<std::vector<MonitorTargetInput>> read_monitor_target_inputs(std::string_view text);

std::optional<std::string> process_name_of(const json& action_data);
std::optional<MonitorTarget> target_from_button(const content::Button& button);
std::vector<MonitorTarget> targets_from_buttons(const std::vector<content::Button>& buttons);
std::vector<MonitorTarget> convert_monitor_targets(const std::vector<MonitorTargetInput>& inputs);

// Desktop targets first, then button targets whose key is not yet present (the first one wins).
std::vector<MonitorTarget> merged_targets(const std::vector<MonitorTarget>& desktop_targets,
                                          const std::vector<MonitorTarget>& button_targets);

// The two shared lists behind one lock. The lock is held only to copy or swap a list, never while
// another lock is taken.
class MonitorTargets {
  public:
    void replace_button_targets(std::vector<MonitorTarget> targets);
    void replace_desktop_targets(std::vector<MonitorTarget> targets);
    std::vector<MonitorTarget> merged() const;
    std::vector<MonitorTarget> button_targets() const;
    std::vector<MonitorTarget> desktop_targets() const;

  private:
    mutable std::mutex mutex_;
    std::vector<MonitorTarget> button_targets_;
    std::vector<MonitorTarget> desktop_targets_;
};

// Whether some process of the table is what `name` watches (the name rules are the platform's
// process_name_matches). The table must have been refreshed by the caller.
bool is_process_running(const platform::ProcessTable& table, std::string_view name);

}  // namespace qv::monitors
