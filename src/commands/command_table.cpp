#include "commands/command_table.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "audio/executable_icons.hpp"
#include "audio/sessions.hpp"
#include "commands/audio_commands.hpp"
#include "commands/run_action.hpp"
#include "commands/shortcut_commands.hpp"
#include "lib/app_state.hpp"
#include "monitors/monitor_targets.hpp"
#include "oauth/oauth_loopback.hpp"
#include "obs/password_store.hpp"
#include "pairing/device_listing.hpp"
#include "pairing/pairing_info.hpp"
#include "pairing/pending_pairings.hpp"
#include "platform/platform.hpp"
#include "shell/command_args.hpp"
#include "shortcuts/app_entry.hpp"
#include "shortcuts/resolver.hpp"
#include "updater/update_commands.hpp"
#include "util/runtime.hpp"

namespace qv::commands {
namespace {

using Answer = Result<std::string>;  // the result's JSON text, or the rejection

std::string json_text(const json& value) {
    JsonWriter out;
    out.value(value);
    return out.take();
}

Answer to_answer(const Result<json>& result) {
    if (!result) return result.failure();
    return json_text(*result);
}

Answer to_answer(const Outcome& outcome) {
    if (!outcome) return outcome.failure();
    return std::string("null");
}

// A body's value as the call's answer (its JSON text), or its failure.
template <class T>
asio::awaitable<Answer> answer_of(asio::awaitable<Result<T>> body) {
    auto result = co_await std::move(body);
    if (!result) co_return result.failure();
    co_return json_text(json(std::move(*result)));
}

// A command body as a task: answers the call when it ends. A body that throws is answered like a
// blocking job that failed, so a call is never left without its answer.
void spawn_call(Runtime& runtime, shell::Reply reply, std::function<asio::awaitable<Answer>()> body) {
    auto task = [](std::function<asio::awaitable<Answer>()> body) -> asio::awaitable<Answer> {
        co_return co_await body();
    }(std::move(body));
    asio::co_spawn(runtime.executor(), std::move(task), [reply](std::exception_ptr error, Answer answer) {
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                reply.reject(execution_error(e.what()));
            } catch (...) {
                reply.reject(execution_error("excepción desconocida"));
            }
            return;
        }
        reply.answer(std::move(answer));
    });
}

// A body that only does blocking work: runs it on the blocking pool and answers with its result.
template <class Job>
void spawn_blocking_call(Runtime& runtime, shell::Reply reply, Job job) {
    spawn_call(runtime, std::move(reply),
               [&runtime, job = std::move(job)]() mutable -> asio::awaitable<Answer> {
                   auto blocking_job = std::move(job);
                   co_return co_await run_blocking(runtime.blocking(), std::move(blocking_job));
               });
}

}  // namespace

UiCommandTable::UiCommandTable(std::shared_ptr<AppState> state, Runtime& runtime,
                               platform::Platform& platform)
    : state_(std::move(state)),
      runtime_(runtime),
      platform_(platform),
      resolver_(std::make_unique<shortcuts::ResolverContext>(
          shortcuts::ResolverContext{*state_->http, {}, audio::icon_search_from_environment()})) {}

UiCommandTable::~UiCommandTable() = default;

bool UiCommandTable::dispatch(const std::string& cmd, const json& args, const shell::Reply& reply) {
    auto state = state_;
    auto& platform = platform_;

    if (cmd == "obs_set_password") {
        auto password = shell::read_string_arg(args, cmd, "password");
        if (!password) return reply.reject(password.error()), true;
        reply.answer(to_answer(obs::obs_set_password(*state->credentials, *password)));
        return true;
    }
    if (cmd == "obs_password_status") {
        reply.resolve(obs::obs_password_status(*state->credentials) ? "true" : "false");
        return true;
    }

    if (cmd == "run_action") {
        auto type = shell::read_string_arg(args, cmd, "actionType");
        if (!type) return reply.reject(type.error()), true;
        auto data = shell::read_json_arg(args, cmd, "actionData");
        if (!data) return reply.reject(data.error()), true;
        auto state_key = shell::read_optional_string_arg(args, cmd, "stateKey");
        if (!state_key) return reply.reject(state_key.error()), true;
        auto button_id = shell::read_optional_string_arg(args, cmd, "buttonId");
        if (!button_id) return reply.reject(button_id.error()), true;
        spawn_call(runtime_, reply,
                   [state, type = *type, data = *data, state_key = *state_key,
                    button_id = *button_id]() -> asio::awaitable<Answer> {
                       auto outcome = co_await run_action(state, type, data, state_key, button_id);
                       co_return to_answer(outcome);
                   });
        return true;
    }
    if (cmd == "list_devices") {
        spawn_call(runtime_, reply, [state]() -> asio::awaitable<Answer> {
            auto listing = co_await pairing::collect_device_listing(*state);
            if (!listing) co_return listing.failure();
            JsonWriter out;
            pairing::serialize_device_listing(*listing, out);
            co_return out.take();
        });
        return true;
    }
    if (cmd == "approve_device" || cmd == "reject_device") {
        auto request_id = shell::read_string_arg(args, cmd, "requestId");
        if (!request_id) return reply.reject(request_id.error()), true;
        const bool approve = cmd == "approve_device";
        spawn_call(runtime_, reply, [state, id = *request_id, approve]() -> asio::awaitable<Answer> {
            co_return to_answer(pairing::answer_pairing_request(*state, id, approve));
        });
        return true;
    }
    if (cmd == "get_pairing_info") {
        spawn_call(runtime_, reply, [state]() -> asio::awaitable<Answer> {
            auto info = pairing::make_pairing_info(state->base_url, state->pairing_token);
            if (!info) co_return info.failure();
            JsonWriter out;
            pairing::serialize_pairing_info(*info, out);
            co_return out.take();
        });
        return true;
    }
    if (cmd == "set_monitor_targets") {
        auto value = shell::required_arg(args, cmd, "targets");
        if (!value) return reply.reject(value.error()), true;
        auto inputs = monitors::monitor_target_inputs_from_json(**value);
        if (!inputs) return reply.reject(shell::invalid_args(cmd, "targets", inputs.error())), true;
        spawn_call(runtime_, reply, [state, inputs = *inputs]() -> asio::awaitable<Answer> {
            state->monitor_targets->replace_desktop_targets(monitors::convert_monitor_targets(inputs));
            co_return std::string("null");
        });
        return true;
    }
    if (cmd == "get_system_volume") {
        spawn_blocking_call(runtime_, reply,
                            [&platform]() { return to_answer(get_system_volume(platform.audio)); });
        return true;
    }
    if (cmd == "set_session_volume") {
        auto ids = shell::read_id_list_arg(args, cmd, "processIds");
        if (!ids) return reply.reject(ids.error()), true;
        auto level = shell::read_number_arg(args, cmd, "level");
        if (!level) return reply.reject(level.error()), true;
        spawn_blocking_call(runtime_, reply, [&platform, ids = *ids, level = *level]() {
            return to_answer(set_session_volume(platform.audio, ids, level));
        });
        return true;
    }
    if (cmd == "get_foreground_app") {
        spawn_blocking_call(runtime_, reply,
                            [&platform]() { return to_answer(get_foreground_app(platform)); });
        return true;
    }
    if (cmd == "list_windowed_apps") {
        spawn_blocking_call(runtime_, reply,
                            [&platform]() { return to_answer(list_windowed_apps(platform.processes)); });
        return true;
    }
    if (cmd == "list_audio_sessions") {
        spawn_blocking_call(runtime_, reply, [&platform]() -> Answer {
            auto sessions = list_audio_sessions(platform);
            if (!sessions) return sessions.failure();
            return audio::serialize_audio_sessions(*sessions);
        });
        return true;
    }
    if (cmd == "resolve_shortcut") {
        auto path = shell::read_string_arg(args, cmd, "path");
        if (!path) return reply.reject(path.error()), true;
        auto* resolver = resolver_.get();
        spawn_blocking_call(runtime_, reply, [resolver, path = *path]() -> Answer {
            auto entry = resolve_shortcut(path, *resolver);
            if (!entry) return entry.failure();
            return shortcuts::serialize_app_entry(*entry);
        });
        return true;
    }
    if (cmd == "resolve_shortcut_bytes") {
        auto filename = shell::read_string_arg(args, cmd, "filename");
        if (!filename) return reply.reject(filename.error()), true;
        auto bytes = shell::read_byte_list_arg(args, cmd, "bytes");
        if (!bytes) return reply.reject(bytes.error()), true;
        auto* resolver = resolver_.get();
        spawn_blocking_call(runtime_, reply, [resolver, filename = *filename, bytes = *bytes]() -> Answer {
            auto entry = resolve_shortcut_bytes(filename, bytes, *resolver);
            if (!entry) return entry.failure();
            return shortcuts::serialize_app_entry(*entry);
        });
        return true;
    }
    if (cmd == "open_external") {
        auto url = shell::read_string_arg(args, cmd, "url");
        if (!url) return reply.reject(url.error()), true;
        spawn_blocking_call(runtime_, reply, [&platform, url = *url]() {
            return to_answer(open_external(url, platform.launcher));
        });
        return true;
    }
    if (cmd == "check_for_update" || cmd == "install_update") {
        updater::UpdateDeps deps;
        deps.http = state->http;
        deps.blocking = &runtime_.blocking();
        const bool install = cmd == "install_update";
        spawn_call(runtime_, reply, [deps, install]() {
            return answer_of(install ? updater::install_update(deps) : updater::check_for_update(deps));
        });
        return true;
    }
    if (cmd == "oauth_loopback") {
        auto url = shell::read_string_arg(args, cmd, "url");
        if (!url) return reply.reject(url.error()), true;
        auto port = shell::read_port_arg(args, cmd, "port");
        if (!port) return reply.reject(port.error()), true;
        auto& blocking = runtime_.blocking();
        spawn_call(runtime_, reply, [&platform, &blocking, url = *url, port = *port]() {
            return answer_of(oauth::oauth_loopback(url, port, platform.launcher, blocking));
        });
        return true;
    }
    return false;
}

}  // namespace qv::commands
