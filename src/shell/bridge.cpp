#include "shell/bridge.hpp"

#include <utility>

#include "util/exception_text.hpp"
#include "util/texts.hpp"

namespace qv::shell {

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

void Reply::resolve(std::string json_text) const {
    if (!json::accept(json_text)) return reject(texts::invalid_command_result());
    if (state_->answered.exchange(true)) return;
    if (state_->sink) state_->sink(true, std::move(json_text));
}

void Reply::reject(std::string message) const {
    if (state_->answered.exchange(true)) return;
    if (state_->sink) state_->sink(false, std::move(message));
}

void Reply::answer(Result<std::string> json_text_or_error) const {
    if (json_text_or_error) return resolve(std::move(*json_text_or_error));
    reject(json_text_or_error.error());
}

bool Reply::answered() const {
    return state_->answered.load();
}

void dispatch_call(const CommandHandler& handler, const CallOrigin& origin, const std::string& cmd,
                   const json& args, const Reply& reply) {
    try {
        if (!handler || !handler(origin, cmd, args, reply)) reply.reject(texts::command_not_found(cmd));
    } catch (...) {
        reply.reject(texts::command_threw(exception_text(std::current_exception())));
    }
}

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
    if (cmd == value->end() || !cmd->is_string()) {
        message.error = texts::invalid_command_name();
        return message;
    }
    message.cmd = cmd->get<std::string>();
    const auto args = value->find("args");
    if (args == value->end() || args->is_null()) return message;
    if (!args->is_object()) {
        message.error = texts::args_not_an_object(message.cmd);
        return message;
    }
    message.args = std::move(*args);
    return message;
}

std::string js_string_literal(std::string_view text) {
    std::string quoted;
    append_json_string(quoted, text);
    std::string out;
    out.reserve(quoted.size());
    for (size_t i = 0; i < quoted.size(); ++i) {
        // Line and paragraph separators end a line in older JavaScript; "</" could close a script element
        // if the text ever ends up inside one.
        if (quoted.compare(i, 3, "\xe2\x80\xa8") == 0) {
            out.append("\\u2028");
            i += 2;
        } else if (quoted.compare(i, 3, "\xe2\x80\xa9") == 0) {
            out.append("\\u2029");
            i += 2;
        } else if (quoted[i] == '<' && i + 1 < quoted.size() && quoted[i + 1] == '/') {
            out.append("<\\/");
            ++i;
        } else {
            out.push_back(quoted[i]);
        }
    }
    return out;
}

std::string settle_script(std::int64_t id, bool ok, std::string_view text) {
    return "window.__quorvane&&window.__quorvane._settle(" + std::to_string(id) + "," +
           (ok ? "true" : "false") + "," + js_string_literal(text) + ")";
}

std::string event_script(std::string_view event, std::string_view json_payload) {
    return "window.__quorvane&&window.__quorvane._emit(" + js_string_literal(event) + "," +
           js_string_literal(json_payload) + ")";
}

std::string channel_script(std::int64_t channel, std::string_view json_payload) {
    return "window.__quorvane&&window.__quorvane._channel(" + std::to_string(channel) + "," +
           js_string_literal(json_payload) + ")";
}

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
