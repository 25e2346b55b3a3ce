// The action registry: the fixed table from action type names to the executors that run them on this
// PC, and the one entry that runs an action through it. Built once at start-up, read-only afterwards.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::actions {

// Stateless: a plain function, so it can capture nothing and may run on several workers at once. The
// operating system is reached only through `platform`, which tests replace with the recording fake.
using ActionHandler = Outcome (*)(const json& data, platform::Platform& platform);

class ActionRegistry {
  public:
    struct Entry {
        std::string_view type;
        ActionHandler handler;
    };

    // The platform outlives the registry (both live for the whole process).
    ActionRegistry(platform::Platform& platform, std::initializer_list<Entry> entries);

    // Exact, case-sensitive match; nullptr when the type is not registered.
    ActionHandler find(std::string_view type) const;
    platform::Platform& platform() const { return *platform_; }
    std::vector<std::string> types() const;  // in ascending byte order

  private:
    platform::Platform* platform_;
    std::unordered_map<std::string, ActionHandler> handlers_;
};

// Every action type whose executor runs on this PC.
ActionRegistry build_action_registry(platform::Platform& platform);

// Blocks until the handler returns: callers run it as a blocking-pool job. "none" and the empty type
// are buttons without an action and succeed without doing anything.
Outcome run_registered_action(const ActionRegistry& registry, std::string_view type, const json& data);

// Field readers shared by the executors. A value that is not an object has no keys at all. Each
// required reader fails with the missing-field text naming `key`.
// A string that is absent, not a JSON string, or empty is missing.
Result<std::string> required_string(const json& data, std::string_view key);
// Absent or not an array is missing (an empty array is present). Items that are not strings are skipped.
Result<std::vector<std::string>> required_string_list(const json& data, std::string_view key);
// Absent or not a JSON number is missing; integers and fractions are both accepted.
Result<double> required_number(const json& data, std::string_view key);
// The string when the key holds one (empty included), otherwise nothing.
std::optional<std::string> optional_string(const json& data, std::string_view key);

}  // namespace qv::actions
