// UiCommandTable: the native end of the desktop pages' command bridge. It knows every command name,
// reads each command's arguments in order, runs its body and answers the call once.
#pragma once

#include <memory>
#include <string>

#include "shell/bridge.hpp"
#include "util/json.hpp"

namespace qv {
struct AppState;
class Runtime;
namespace platform {
struct Platform;
}
namespace shortcuts {
struct ResolverContext;
}
}  // namespace qv

namespace qv::commands {

class UiCommandTable {
  public:
    // Everything a command body may need; all of it outlives the table.
    UiCommandTable(std::shared_ptr<AppState> state, Runtime& runtime, platform::Platform& platform);
    ~UiCommandTable();

    // Returns false for a name it does not know (the bridge answers "Command <name> not found").
    // Called on the UI thread: only the two credential-store commands run here; every other command
    // becomes a task of its own and answers through `reply` when it ends.
    bool dispatch(const std::string& cmd, const json& args, const shell::Reply& reply);

  private:
    std::shared_ptr<AppState> state_;
    Runtime& runtime_;
    platform::Platform& platform_;
    std::unique_ptr<shortcuts::ResolverContext> resolver_;
};

}  // namespace qv::commands
