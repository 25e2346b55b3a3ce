// Live-state values and the records that carry them to phones and desktop pages. The monitors own the
// values (hence the namespace); the records sit here, beside the messages that carry them, so that the
// message types need nothing of the monitors.
#pragma once

#include <string>
#include <string_view>

#include "util/json.hpp"

namespace qv::monitors {

enum class AppRunState { off, launching, running };

struct StateEntry {
    std::string key;
    std::string label;
    AppRunState value = AppRunState::off;
    bool operator==(const StateEntry&) const = default;
};

struct StateChangedPayload {
    std::string key;
    AppRunState value = AppRunState::off;
    bool operator==(const StateChangedPayload&) const = default;
};

std::string_view serialize_app_run_state(AppRunState state);  // "off", "launching", "running"
void serialize_state_entry(const StateEntry& entry, JsonWriter& out);
// The payload of the desktop event "state-changed": {"key":…,"value":…}.
std::string state_changed_payload(std::string_view key, AppRunState state);

}  // namespace qv::monitors
