/*
 * Parses the calls that pages post and holds the scripts that run inside them. The shim's invoke
 * posts JSON text, parse_bridge_message turns it into a BridgeMessage, and the three short bodies
 * bring answers, events and channel payloads back to the shim. The call id links both directions,
 * which is why a message without a usable one is dropped.
 */
#include "shell/bridge.hpp"

#include <utility>

#include "util/texts.hpp"

namespace qv::shell {

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
    auto value = read_json(text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto id_member = value->find("id");
    if (id_member == value->end()) return std::nullopt;
    const auto id = json_int64(*id_member);
    if (!id || *id < 0) return std::nullopt;

    BridgeMessage message;
    message.id = *id;
    const auto cmd = value->find("cmd");
    // From here on the id is known, so a malformed call is returned with `error` set and the
    // page's promise can be rejected instead of staying pending.
    if (cmd == value->end() || !cmd->is_string()) {
        message.error = texts::invalid_command_name();
        return message;
    }
    message.cmd = cmd->get<std::string>();
    const auto args = value->find("args");
    // Missing or null args leave the default empty object in place, so a command without arguments
    // need not send any.
    if (args == value->end() || args->is_null()) return message;
    if (!args->is_object()) {
        message.error = texts::args_not_an_object(message.cmd);
        return message;
    }
    // Moves the arguments out of the parsed document, which is not used again.
    message.args = std::move(*args);
    return message;
}

// Compares with the number 1 because `ok` arrives as a number; the shim then gets a real boolean.
const char* const kSettleBody = "if (window.__quorvane) window.__quorvane._settle(id, ok === 1, text);";
const char* const kEmitBody = "if (window.__quorvane) window.__quorvane._emit(event, text);";
const char* const kChannelBody = "if (window.__quorvane) window.__quorvane._channel(channel, text);";

// The largest first id is 4294967295 * 1024 + 1 = 4398046510081, far below 2^53, so ids stay exact
// in JavaScript and fit an int64. Calls and channels draw from the same counter. _settle removes
// the call before settling it, so a second answer with that id is ignored. _emit walks a copy of
// the set, so handlers may unlisten during delivery, and one that throws is logged without
// stopping the rest. The early return and the fixed property keep the first installation.
const char* const kBridgeShim = R"JS((() => {
  if (window.__quorvane) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bridge;
  // Ids start at a random point, so that an answer meant for a page that has since been replaced can
  // never match a call of the new one.
  let next = crypto.getRandomValues(new Uint32Array(1))[0] * 1024 + 1;
  const pending = new Map();
  const listeners = new Map();
  const channels = new Map();
  const api = {
    inDesktopShell: true,
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, {resolve, reject});
        try {
          handler.postMessage(JSON.stringify({id, cmd: String(cmd), args: args === undefined ? {} : args}));
        } catch (e) {
          pending.delete(id);
          reject(String((e && e.message) || e));
        }
      });
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (payload) => handler({event, payload});
      set.add(entry);
      return Promise.resolve(() => { set.delete(entry); });
    },
    channel(fn) {
      const id = next++;
      channels.set(id, fn);
      return {__quorvaneChannel: id};
    },
    closeChannel(handle) {
      if (handle) channels.delete(handle.__quorvaneChannel);
    },
    _settle(id, ok, text) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (!ok) return call.reject(text);
      let value;
      try { value = JSON.parse(text); } catch (e) { return call.reject(String(e)); }
      call.resolve(value);
    },
    _emit(event, text) {
      const set = listeners.get(event);
      if (!set || set.size === 0) return;
      const payload = JSON.parse(text);
      for (const entry of Array.from(set)) {
        try { entry(payload); } catch (e) { console.error(e); }
      }
    },
    _channel(id, text) {
      const fn = channels.get(id);
      if (fn) fn(JSON.parse(text));
    },
  };
  Object.defineProperty(window, '__quorvane', {value: Object.freeze(api), writable: false, configurable: false});
})();)JS";

}  // namespace qv::shell
