// The action table: every action type a button can have, each with the executor that runs it. The
// executors of this PC's own actions are built in; the integrations (OBS, macros, workflows, Discord)
// are added as rows at set-up. Filled in once at start-up, read-only afterwards.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/platform.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv {
class BlockingPool;
}

namespace qv::actions {

namespace asio = boost::asio;

// One press of a button, from a phone or from a desktop page.
struct ActionPress {
    std::string type;
    json data;
    // Handed to macros and webhooks; empty when the caller has no button.
    std::string button_id;
    // The data was read from the local database's button `button_id`, so a legacy OBS password that
    // has just been moved into the credential store can be dropped from it.
    bool stored_button = false;
    // Marked launching before an "open_app" runs; the callers choose it by different rules. Ignored for
    // every other type.
    std::optional<std::string> launch_key;
};

class ActionRegistry;

// What a press runs through: the table, and the pool its blocking executors run on.
struct ActionRunner {
    std::shared_ptr<const ActionRegistry> registry;
    BlockingPool* blocking = nullptr;
};

// An executor that awaits instead of blocking (the integrations). It gets the runner it was reached
// through, so that a macro runs its steps through the same table.
using AwaitedAction = std::function<asio::awaitable<Outcome>(ActionPress press, ActionRunner runner)>;

// Stateless: a plain function, so it can capture nothing and may run on several workers at once. The
// operating system is reached only through `platform`, which tests replace with the recording fake.
using ActionHandler = Outcome (*)(const json& data, platform::Platform& platform);

class ActionRegistry {
  public:
    // A built-in executor: blocking operating-system work, run as a blocking-pool job.
    struct Entry {
        std::string_view type;
        ActionHandler handler;
        // The executor only touches memory and never blocks: it runs where the press arrives, with no
        // trip to the blocking pool.
        bool memory_only = false;
    };
    // One row of the table: exactly one of the two is set.
    struct Row {
        ActionHandler blocking = nullptr;
        AwaitedAction awaited;
        bool memory_only = false;
        bool needs_blocking_pool() const { return blocking != nullptr && !memory_only; }
    };

    // The platform outlives the registry (both live for the whole process).
    ActionRegistry(platform::Platform& platform, std::initializer_list<Entry> entries);

    // At set-up only, before the table is shared. A type added twice keeps its first row.
    void add(std::string type, AwaitedAction action);
    // Called with the key before an "open_app" that carries one runs; nothing by default.
    void on_launching(std::function<void(const std::string& key)> mark);

    // Exact, case-sensitive match; nullptr when the type has no row.
    const Row* row(std::string_view type) const;
    // The built-in executor of `type`; nullptr when it has none (an integration's or an unknown type).
    ActionHandler find(std::string_view type) const;
    // Answered at once on the caller's own thread: a button without an action ("none" or the empty
    // type), a type without a row (its answer is the error text), or a row marked memory-only.
    bool answers_in_memory(std::string_view type) const;
    void mark_launching(const std::string& key) const;
    platform::Platform& platform() const { return *platform_; }
    std::vector<std::string> types() const;  // in ascending byte order

  private:
    platform::Platform* platform_;
    std::unordered_map<std::string, Row> rows_;
    std::function<void(const std::string& key)> mark_launching_;
};

// Every action type whose executor runs on this PC.
ActionRegistry build_action_registry(platform::Platform& platform);

// Runs a built-in executor and blocks until it returns: callers run it as a blocking-pool job. "none"
// and the empty type are buttons without an action and succeed without doing anything; an
// integration's type is unknown here (a macro step cannot start a macro or an integration).
Outcome run_registered_action(const ActionRegistry& registry, std::string_view type, const json& data);

}  // namespace qv::actions
