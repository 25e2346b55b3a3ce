// The setup sequence: brings the native side to life, in a fixed order, once the window loop is ready.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "db/db_pool.hpp"
#include "util/result.hpp"

namespace qv {
struct AppState;
class Runtime;
namespace platform {
class LinuxPlatform;
}
namespace shell {
class Shell;
}
namespace commands {
class UiCommandTable;
}
namespace platform {
struct Platform;
}
namespace actions {
class ActionRegistry;
}

namespace lib {

// What the sequence leaves behind for the command bridge. Lives until the process ends.
struct SetupResult {
    std::shared_ptr<AppState> state;
    std::shared_ptr<commands::UiCommandTable> commands;
};

// The action table: the built-in executors over `platform`, and the integrations' rows over the
// shared handles of `state` (each row keeps only what it uses). Marks launching applications in the
// state's records.
std::shared_ptr<const actions::ActionRegistry> build_action_table(platform::Platform& platform,
                                                                  const AppState& state);

// The database being prepared on the run time while the window system and the main window's page start;
// setup_app waits for it. Either the data directory could not be found (its error), or `pool` comes.
struct DatabaseStart {
    std::optional<std::string> data_dir_error;
    std::future<Result<db::DbPool>> pool;
};

// Finds and creates the data directory and starts preparing the database in it. Call once, in the
// process that runs the hub (never in a later launch that hands over to a running copy).
std::unique_ptr<DatabaseStart> start_database(Runtime& runtime);

// Runs on the UI thread. Only the tray can make it return an error; the data directory and the database
// end the process (exit code 101) with their own messages.
Result<SetupResult> setup_app(shell::Shell& shell, Runtime& runtime, platform::LinuxPlatform& os,
                              DatabaseStart& database);

}  // namespace lib
}  // namespace qv
