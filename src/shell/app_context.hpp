// The application context: everything the shell needs before its event loop starts, built once on a
// thread of its own with a large stack, then handed back by value.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

#include "shell/app_config.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/default_icon.hpp"

namespace qv::shell {

struct AppContext {
    AppConfig config;
    SemVer version;
    std::optional<IconImage> default_icon;  // absent: the tray refuses to start
    AssetLookup assets;                     // the desktop web files, served as quorvane://localhost/
};

// Builds the context into `place` (raw storage on entry) from the compiled-in values, keeping `assets`.
// Throws when a compiled-in value does not parse; what was built so far is released on the way out.
void app_context(AppContext* place, AssetLookup assets);

using ContextBuilder = void (*)(AppContext* place, AssetLookup assets);

// The body of the context thread: hands both arguments to the builder and gives `place` back.
AppContext* run_app_context(AppContext* place, AssetLookup* assets, ContextBuilder builder = app_context);

inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
inline constexpr const char* kContextThreadName = "app-context";

struct ContextThreadOutcome {
    std::optional<AppContext> context;  // the builder finished
    std::exception_ptr failure;         // the builder threw
    std::string start_error;            // the thread never started: the system's error text
};

// Starts the named thread with CONTEXT_THREAD_STACK, runs the builder on it and joins it at once.
// Running out of memory inside the builder aborts the process: no outcome ever reaches the join.
ContextThreadOutcome build_context_on_thread(AssetLookup assets, ContextBuilder builder = app_context);

// The same for start-up: a thread that cannot start, or a builder that throws, ends the process with
// exit code 101 after its message on standard error.
AppContext build_app_context_or_exit(AssetLookup assets, ContextBuilder builder = app_context);

}  // namespace qv::shell
