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
//   window.__quorvane.inDesktopShell === true
// On the wire the page posts JSON text {"id":N,"cmd":"name","args":{...}} to
// window.webkit.messageHandlers.bridge; native code answers by calling __quorvane._settle and
// __quorvane._emit / _channel in the page, payloads always passed as JSON string literals.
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

// A JavaScript string literal holding `text` (JSON escaping, plus U+2028/U+2029 and "</" escaped, so
// it is a literal in any JavaScript context). Invalid UTF-8 becomes U+FFFD.
std::string js_string_literal(std::string_view text);

// Scripts that settle a call, deliver an event, feed a channel; harmless in a page without the shim.
std::string settle_script(std::int64_t id, bool ok, std::string_view text);
std::string event_script(std::string_view event, std::string_view json_payload);
std::string channel_script(std::int64_t channel, std::string_view json_payload);

// The page-side script described above.
extern const char* const kBridgeShim;

}  // namespace qv::shell
