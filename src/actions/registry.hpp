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

}  // namespace qv::actions
