// UiCommandTable: the native end of the desktop pages' command bridge. One table from each command's
// name to the function that reads its arguments and returns its answer, and where that function runs.
#pragma once

#include <memory>
#include <string>

#include "util/command_call.hpp"
#include "util/json.hpp"

namespace qv {
struct AppState;
class BlockingPool;
class Runtime;
namespace platform {
struct Platform;
}
namespace shortcuts {
struct ResolverContext;
}
}  // namespace qv

namespace qv::commands {

// Everything a command body may use; all of it outlives the table.
struct CommandContext {
    std::shared_ptr<AppState> state;
    platform::Platform& platform;
    shortcuts::ResolverContext& resolver;
    BlockingPool& blocking;  // the run time's pool, for the blocking jobs of task bodies
};

class UiCommandTable {
  public:
    UiCommandTable(std::shared_ptr<AppState> state, Runtime& runtime, platform::Platform& platform);
    ~UiCommandTable();

    // Returns false for a name it does not know (the bridge answers "Command <name> not found").
    // Called on the UI thread: only the two credential-store commands run here; every other command
    // becomes a task of its own and answers through `reply` when it ends.
    bool dispatch(const std::string& cmd, const json& args, const Reply& reply);

  private:
    Runtime& runtime_;
    std::unique_ptr<shortcuts::ResolverContext> resolver_;
    CommandContext context_;
};

}  // namespace qv::commands
