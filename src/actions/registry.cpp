// The action registry: type names to executors, and the field readers every executor shares.
#include "actions/registry.hpp"

#include <algorithm>

#include "actions/input.hpp"
#include "actions/launch.hpp"
#include "actions/system.hpp"
#include "actions/volume.hpp"
#include "util/texts.hpp"

namespace qv::actions {

// The type names are copied into strings, so the table does not depend on the memory behind the
// entries' views. A type listed twice keeps its first row, because emplace leaves an existing key
// alone.
ActionRegistry::ActionRegistry(platform::Platform& platform, std::initializer_list<Entry> entries)
    : platform_(&platform) {
    for (const auto& entry : entries)
        rows_.emplace(std::string(entry.type), Row{entry.handler, {}, entry.memory_only});
}

// The null blocking handler is what marks the row as an integration: find() then returns nullptr
// for it, so run_registered_action answers it like an unknown type.
void ActionRegistry::add(std::string type, AwaitedAction action) {
    rows_.emplace(std::move(type), Row{nullptr, std::move(action), false});
}

void ActionRegistry::on_launching(std::function<void(const std::string& key)> mark) {
    mark_launching_ = std::move(mark);
}

const ActionRegistry::Row* ActionRegistry::row(std::string_view type) const {
    // The map is keyed by std::string, so the view is copied for the lookup. The returned pointer
    // stays valid when further rows are added, since an unordered_map does not move its elements.
    const auto it = rows_.find(std::string(type));
    return it == rows_.end() ? nullptr : &it->second;
}

ActionHandler ActionRegistry::find(std::string_view type) const {
    const auto* found = row(type);
    return found ? found->blocking : nullptr;
}

bool ActionRegistry::answers_in_memory(std::string_view type) const {
    // These two have no row of their own and are accepted here exactly as in
    // run_registered_action; keep both tests in step.
    if (type.empty() || type == "none") return true;
    const auto* found = row(type);
    // An integration's row gives false, because it has to be awaited. So does "media", whose entry
    // leaves memory_only at false.
    return found == nullptr || (found->blocking != nullptr && found->memory_only);
}

void ActionRegistry::mark_launching(const std::string& key) const {
    // Calling an empty std::function throws, so a registry without a mark must skip the call.
    if (mark_launching_) mark_launching_(key);
}

std::vector<std::string> ActionRegistry::types() const {
    std::vector<std::string> names;
    names.reserve(rows_.size());
    for (const auto& [type, row] : rows_) names.push_back(type);
    // The hash map iterates in no defined order; sorting makes the list the same each time.
    std::sort(names.begin(), names.end());
    return names;
}

ActionRegistry build_action_registry(platform::Platform& platform) {
    // obs, macro, n8n_webhook and discord_action are added by the set-up sequence, which knows them.
    return ActionRegistry(platform, {
                                        {"open_app", action_open_app},
                                        {"open_file", action_open_target},
                                        {"open_folder", action_open_target},
                                        {"open_url", action_open_target},
                                        {"run_script", action_run_script},
                                        {"shortcut", action_shortcut},
                                        {"type_text", action_type_text},
                                        {"media", action_media},
                                        {"volume_set", action_volume_set},
                                        {"system", action_system},
                                    });
}

Outcome run_registered_action(const ActionRegistry& registry, std::string_view type, const json& data) {
    // Must come before the lookup, or a button without an action would get the unknown-action
    // error.
    if (type.empty() || type == "none") return success();
    const auto handler = registry.find(type);
    if (!handler) return fail(texts::unknown_action(type));
    return handler(data, registry.platform());
}

}  // namespace qv::actions
