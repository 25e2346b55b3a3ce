// The one way a button's action is run, from a phone's press and from a desktop page's `run_action`
// alike: its row in the action table decides where it runs.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "actions/registry.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::actions {

// An "open_app" with a launch key is marked launching first, and stays marked whatever happens to it.
// Built-in executors run on the blocking pool; a button without an action, an unknown type and a row
// marked memory-only are answered at once where the caller runs; integrations are awaited there. A
// macro is only started: the answer comes at once and the macro reports to the phones on its own.
asio::awaitable<Outcome> dispatch_action(ActionRunner runner, ActionPress press);

// A macro step: only this PC's built-in actions run, on the blocking pool.
asio::awaitable<Outcome> run_builtin_action(ActionRunner runner, std::string type, json data);

}  // namespace qv::actions
