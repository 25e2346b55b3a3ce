// One call of a desktop command: who made it, and its one answer. Shared by the desktop shell (which
// receives calls from pages), the automation socket of test builds, and the command table, which
// knows no window system.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"

namespace qv {

namespace shell {
class Shell;
}

// Who called: the calling window's label and its page's address at the time of the call, and the shell
// the call came through (for commands that act on windows or emit events; null only in tests).
// Calls that do not come from a page (an automation socket) name their own source as the label.
struct CallOrigin {
    std::string window_label;
    std::string url;
    shell::Shell* shell = nullptr;
};

// The one answer of a call. Copies share one state: the first answer wins, later ones are ignored.
// Any thread may answer; the answer reaches the page on the UI thread.
class Reply {
  public:
    using Sink = std::function<void(bool ok, std::string text)>;
    explicit Reply(Sink sink);

    // `json_text` is the JSON text of the result ("null" when the command has none). Text that is not
    // JSON is a fault of the command and rejects the call instead of breaking the page's promise.
    void resolve(std::string json_text) const;
    void reject(std::string message) const;
    void answer(Result<std::string> json_text_or_error) const;
    bool answered() const;

  private:
    struct State {
        Sink sink;
        std::atomic<bool> answered{false};
    };
    std::shared_ptr<State> state_;
};

// Runs one call. Returns false when the name is not a command it knows; the caller then rejects the
// call with "Command <name> not found". Arguments are a JSON object (an empty one when the page sent
// none). Called on the UI thread; it must not block it: long work answers later through `reply`.
using CommandHandler =
    std::function<bool(const CallOrigin& origin, const std::string& cmd, const json& args, Reply reply)>;

// Hands the call to the handler and answers what the bridge itself answers: unknown names, and a
// handler that throws ("error de ejecución: " + its message).
void dispatch_call(const CommandHandler& handler, const CallOrigin& origin, const std::string& cmd,
                   const json& args, const Reply& reply);

}  // namespace qv
