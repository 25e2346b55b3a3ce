// The setup sequence: brings the native side to life, in a fixed order, once the window loop is ready.
#pragma once

#include <memory>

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

// Runs on the UI thread. Only the tray can make it return an error; the data directory and the database
// end the process (exit code 101) with their own messages.
Result<SetupResult> setup_app(shell::Shell& shell, Runtime& runtime, platform::LinuxPlatform& os);

}  // namespace lib
}  // namespace qv
