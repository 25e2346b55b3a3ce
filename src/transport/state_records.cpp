/*
 * Turns live-state values into JSON, with both record writers taking the state's word from one
 * shared function so their spellings cannot differ.
 */
#include "transport/state_records.hpp"

namespace qv::monitors {

// The returned view points at a string literal, so it stays valid for the life of the program.
std::string_view serialize_app_run_state(AppRunState state) {
    switch (state) {
        case AppRunState::off:
            return "off";
        case AppRunState::launching:
            return "launching";
        case AppRunState::running:
            return "running";
    }
    return "off";  // unreachable for a valid enumerator; off is also what an unknown key reports
}

// Appends one complete object to the caller's writer, which the caller still owns and finishes.
void serialize_state_entry(const StateEntry& entry, JsonWriter& out) {
    out.begin_object()
        .member("key", entry.key)
        .member("label", entry.label)
        .member("value", serialize_app_run_state(entry.value))
        .end_object();
}

std::string state_changed_payload(std::string_view key, AppRunState state) {
    JsonWriter out;
    out.begin_object().member("key", key).member("value", serialize_app_run_state(state)).end_object();
    return out.take();
}

}  // namespace qv::monitors
