// The command bridge between our pages and native code: what a page sends, how an answer and an event
// are written back into it, and the page-side script that gives pages `invoke` and `listen`.
//
// Page side (installed in every page of our origin before its own scripts run):
//   window.__quorvane.invoke(cmd, args = {}) -> Promise   resolves with the command's JSON result,
//                                                          rejects with its error text
//   window.__quorvane.listen(event, handler) -> Promise<unlisten>
//                                           handler({event, payload}) for every event of that name
//   window.__quorvane.channel(fn) -> a value to pass as a command argument; native code can then call
//                                    fn(payload) any number of times (global shortcuts use it)
//   window.__quorvane.closeChannel(value) forgets the channel: what arrives for it later is dropped, and the
//                                    page must close every channel it no longer uses, or the shim keeps it
//   window.__quorvane.inDesktopShell === true
// On the wire the page posts JSON text {"id":N,"cmd":"name","args":{...}} to
// window.webkit.messageHandlers.bridge; native code answers by calling __quorvane._settle and
// __quorvane._emit / _channel in the page, payloads always passed as JSON text in function arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/command_call.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::shell {

// One message from a page. `error` set: answer the call with that rejection and do not dispatch.
struct BridgeMessage {
    std::int64_t id = 0;
    std::string cmd;
    json args = json::object();
    std::string error;
};

// Nothing when there is no call id to answer to (not JSON text, not an object, no usable id).
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

// Bodies of the functions run in a page to settle a call (arguments `id`, `ok` as 1 or 0 since WebKit
// passes no booleans, `text`), deliver an event (`event`, `text`) and feed a channel (`channel`, `text`);
// harmless in a page without the shim. The data travels only as arguments, so the text run is the same
// for every answer: WebKit keeps something of each distinct script text a page has run, for as long as
// the page lives, and scripts with the data written into them grew the web process with every answer and
// event.
extern const char* const kSettleBody;
extern const char* const kEmitBody;
extern const char* const kChannelBody;

// The page-side script described above.
extern const char* const kBridgeShim;

}  // namespace qv::shell
