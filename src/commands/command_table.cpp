/*
 * Maps command names to small bodies that read their arguments, call the subsystem that does the
 * work and return JSON text or a rejection. The dispatcher looks up the name, copies the call and
 * starts the body where its table entry says: at once on the calling thread, as a coroutine of the
 * run time, or as a job on the blocking pool. The last two end in one completion handler that
 * answers the page. Bodies share a context whose copies hold the application state alive but only
 * refer to the platform, the resolver and the pool, so these must last until the running commands
 * end.
 */
#include "commands/command_table.hpp"

#include <string_view>
#include <unordered_map>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "app/app_state.hpp"
#include "audio/sessions.hpp"
#include "commands/audio_commands.hpp"
#include "commands/run_action.hpp"
#include "commands/shortcut_commands.hpp"
#include "desktop/executable_icons.hpp"
#include "monitors/monitor_targets.hpp"
#include "oauth/oauth_loopback.hpp"
#include "obs/password_store.hpp"
#include "pairing/device_listing.hpp"
#include "pairing/pairing_info.hpp"
#include "pairing/pending_pairings.hpp"
#include "platform/platform.hpp"
#include "shortcuts/app_entry.hpp"
#include "shortcuts/resolver.hpp"
#include "updater/update_commands.hpp"
#include "util/command_args.hpp"
#include "util/exception_text.hpp"
#include "util/runtime.hpp"

namespace qv::commands {
namespace {

using Answer = Result<std::string>;  // the result's JSON text, or the rejection

// One call as a body sees it: the name (the argument texts name the command) and the arguments.
struct Call {
    std::string name;
    // An owned copy, because a task or pool job reads it after the dispatcher has returned.
    json args;
};

std::string json_text(const json& value) {
    JsonWriter out;
    out.value(value);
    return out.take();
}

// The overloads let a body pass on either kind of result: a value is written out as JSON text,
// while a failure keeps its own error and never becomes JSON.
Answer to_answer(const Result<json>& result) {
    if (!result) return result.failure();
    return json_text(*result);
}

Answer to_answer(const Outcome& outcome) {
    if (!outcome) return outcome.failure();
    // Success without a value still needs valid JSON text for the page, so it is the literal null
    // and not an empty string.
    return std::string("null");
}

// A body's value as the call's answer (its JSON text), or its failure.
template <class T>
asio::awaitable<Answer> answer_of(asio::awaitable<Result<T>> body) {
    // The body is lazy and starts only at this co_await, which also consumes it; an exception
    // inside passes through to the completion handler.
    auto result = co_await std::move(body);
    if (!result) co_return result.failure();
    co_return json_text(json(std::move(*result)));
}

// Gathers the parts of the state that listing devices and answering requests both use. The fields
// are given by position, so their order has to match the declaration of PairingDeps.
pairing::PairingDeps pairing_of(const AppState& state) {
    return {state.pool, state.pairing_token, state.pending_pairings, state.connected_devices, state.app};
}

// --- the credential store: synchronous, on the UI thread ---

Answer obs_set_password(const CommandContext& ctx, const Call& call) {
    auto password = read_string_arg(call.args, call.name, "password");
    if (!password) return password.failure();
    return to_answer(obs::obs_set_password(*ctx.state->credentials, *password));
}

Answer obs_password_status(const CommandContext& ctx, const Call&) {
    // A bare JSON boolean, written by hand since neither word needs escaping.
    return std::string(obs::obs_password_status(*ctx.state->credentials) ? "true" : "false");
}

// --- tasks of the run time ---

asio::awaitable<Answer> run_action_command(CommandContext ctx, Call call) {
    // Arguments are read one after another and the first bad one ends the call, so nothing has
    // been started when a rejection is returned. With both "actionType" and "actionData" wrong,
    // the page hears about "actionType" alone.
    auto type = read_string_arg(call.args, call.name, "actionType");
    if (!type) co_return type.failure();
    auto data = read_json_arg(call.args, call.name, "actionData");
    if (!data) co_return data.failure();
    // Two checks are at work here: the outer one tells whether the argument was readable, and the
    // optional inside tells whether it was given. An absent key is therefore passed on as absent
    // and is not a rejection.
    auto state_key = read_optional_string_arg(call.args, call.name, "stateKey");
    if (!state_key) co_return state_key.failure();
    auto button_id = read_optional_string_arg(call.args, call.name, "buttonId");
    if (!button_id) co_return button_id.failure();
    actions::ActionRunner runner{ctx.state->actions, ctx.state->blocking};
    auto outcome = co_await run_action(std::move(runner), std::move(*type), std::move(*data),
                                       std::move(*state_key), std::move(*button_id));
    co_return to_answer(outcome);
}

asio::awaitable<Answer> list_devices(CommandContext ctx, Call) {
    auto listing = co_await pairing::collect_device_listing(pairing_of(*ctx.state));
    if (!listing) co_return listing.failure();
    JsonWriter out;
    pairing::serialize_device_listing(*listing, out);
    co_return out.take();
}

// Shared by approval and rejection, which differ only in the flag. It does not suspend, so the two
// coroutines around it finish in one go once started.
Answer answer_device(const CommandContext& ctx, const Call& call, bool approve) {
    auto request_id = read_string_arg(call.args, call.name, "requestId");
    if (!request_id) return request_id.failure();
    return to_answer(pairing::answer_pairing_request(pairing_of(*ctx.state), *request_id, approve));
}

asio::awaitable<Answer> approve_device(CommandContext ctx, Call call) {
    co_return answer_device(ctx, call, true);
}

asio::awaitable<Answer> reject_device(CommandContext ctx, Call call) {
    co_return answer_device(ctx, call, false);
}

asio::awaitable<Answer> get_pairing_info(CommandContext ctx, Call) {
    auto info = pairing::make_pairing_info(ctx.state->base_url, ctx.state->pairing_token);
    if (!info) co_return info.failure();
    JsonWriter out;
    pairing::serialize_pairing_info(*info, out);
    co_return out.take();
}

asio::awaitable<Answer> set_monitor_targets(CommandContext ctx, Call call) {
    auto value = required_arg(call.args, call.name, "targets");
    if (!value) co_return value.failure();
    // `value` is a result holding a pointer to the argument, hence the double dereference. The
    // argument lives in `call`, which this coroutine's frame owns.
    auto inputs = monitors::monitor_target_inputs_from_json(**value);
    if (!inputs) co_return fail(invalid_args(call.name, "targets", inputs.error()));
    // Reached only after the whole list has been converted, so malformed input leaves the previous
    // targets in place. The new list replaces the old one and is not merged with it.
    ctx.state->monitor_targets->replace_desktop_targets(monitors::convert_monitor_targets(*inputs));
    co_return std::string("null");
}

// --- blocking work, on the blocking pool ---

Answer get_system_volume_command(const CommandContext& ctx, const Call&) {
    return to_answer(get_system_volume(ctx.platform.audio));
}

Answer set_session_volume_command(const CommandContext& ctx, const Call& call) {
    // Both arguments are checked before any volume is touched, so a bad "level" cannot leave some
    // of the processes changed.
    auto ids = read_id_list_arg(call.args, call.name, "processIds");
    if (!ids) return ids.failure();
    auto level = read_number_arg(call.args, call.name, "level");
    if (!level) return level.failure();
    return to_answer(set_session_volume(ctx.platform.audio, *ids, *level));
}

Answer get_foreground_app_command(const CommandContext& ctx, const Call&) {
    return to_answer(get_foreground_app(ctx.platform));
}

Answer list_windowed_apps_command(const CommandContext& ctx, const Call&) {
    return to_answer(list_windowed_apps(ctx.platform.processes));
}

Answer list_audio_sessions_command(const CommandContext& ctx, const Call&) {
    // Uses the default icon cache declared with the function, which is shared between calls. The
    // sessions have their own serializer, so this body returns its text directly and skips the
    // generic JSON conversion.
    auto sessions = list_audio_sessions(ctx.platform);
    if (!sessions) return sessions.failure();
    return audio::serialize_audio_sessions(*sessions);
}

Answer resolve_shortcut_command(const CommandContext& ctx, const Call& call) {
    auto path = read_string_arg(call.args, call.name, "path");
    if (!path) return path.failure();
    auto entry = resolve_shortcut(*path, ctx.resolver);
    if (!entry) return entry.failure();
    return shortcuts::serialize_app_entry(*entry);
}

Answer resolve_shortcut_bytes_command(const CommandContext& ctx, const Call& call) {
    auto filename = read_string_arg(call.args, call.name, "filename");
    if (!filename) return filename.failure();
    // The file's content arrives as a list of byte values in the JSON arguments, for a dropped
    // file that has no path to offer.
    auto bytes = read_byte_list_arg(call.args, call.name, "bytes");
    if (!bytes) return bytes.failure();
    auto entry = resolve_shortcut_bytes(*filename, *bytes, ctx.resolver);
    if (!entry) return entry.failure();
    return shortcuts::serialize_app_entry(*entry);
}

Answer open_external_command(const CommandContext& ctx, const Call& call) {
    auto url = read_string_arg(call.args, call.name, "url");
    if (!url) return url.failure();
    return to_answer(open_external(*url, ctx.platform.launcher));
}

// --- updates and the sign-in listener: tasks of the run time ---

updater::UpdateDeps update_deps_of(const CommandContext& ctx) {
    // Set field by field, which leaves the other members at their defaults. The pool is passed as
    // a pointer to the run time's own, so it must outlive the update task.
    updater::UpdateDeps deps;
    deps.http = ctx.state->http;
    deps.blocking = &ctx.blocking;
    return deps;
}

asio::awaitable<Answer> check_for_update_command(CommandContext ctx, Call) {
    co_return co_await answer_of(updater::check_for_update(update_deps_of(ctx)));
}

asio::awaitable<Answer> install_update_command(CommandContext ctx, Call) {
    co_return co_await answer_of(updater::install_update(update_deps_of(ctx)));
}

asio::awaitable<Answer> oauth_loopback_command(CommandContext ctx, Call call) {
    auto url = read_string_arg(call.args, call.name, "url");
    if (!url) co_return url.failure();
    auto port = read_port_arg(call.args, call.name, "port");
    if (!port) co_return port.failure();
    // The url is moved into the listener's coroutine because that runs across suspensions; the
    // launcher and the pool go in by reference and have to outlive it.
    co_return co_await answer_of(
        oauth::oauth_loopback(std::move(*url), *port, ctx.platform.launcher, ctx.blocking));
}

// --- the table ---

using SyncBody = Answer (*)(const CommandContext& ctx, const Call& call);
using TaskBody = asio::awaitable<Answer> (*)(CommandContext ctx, Call call);

// Where a body runs: the credential store's synchronous D-Bus calls stay on the UI thread; blocking
// operating-system work goes to the blocking pool; the rest are tasks of the run time.
enum class RunsOn { ui_thread, run_time, blocking_pool };

// Exactly one of the two pointers is set, and `runs_on` tells which. The dispatcher calls it
// without a null check, so entries should be made with the three helpers below, which keep the
// pair consistent.
struct Command {
    RunsOn runs_on;
    SyncBody sync = nullptr;  // ui_thread and blocking_pool
    TaskBody task = nullptr;  // run_time
};

Command on_ui_thread(SyncBody body) {
    return {RunsOn::ui_thread, body, nullptr};
}
Command as_task(TaskBody body) {
    return {RunsOn::run_time, nullptr, body};
}
Command on_blocking_pool(SyncBody body) {
    return {RunsOn::blocking_pool, body, nullptr};
}

const std::unordered_map<std::string_view, Command>& command_table() {
    // Built once, on first use, and constant afterwards. The keys are views of string literals,
    // which live as long as the program; a key made from a temporary string would dangle.
    static const std::unordered_map<std::string_view, Command> table = {
        {"obs_set_password", on_ui_thread(obs_set_password)},
        {"obs_password_status", on_ui_thread(obs_password_status)},
        {"run_action", as_task(run_action_command)},
        {"list_devices", as_task(list_devices)},
        {"approve_device", as_task(approve_device)},
        {"reject_device", as_task(reject_device)},
        {"get_pairing_info", as_task(get_pairing_info)},
        {"set_monitor_targets", as_task(set_monitor_targets)},
        {"get_system_volume", on_blocking_pool(get_system_volume_command)},
        {"set_session_volume", on_blocking_pool(set_session_volume_command)},
        {"get_foreground_app", on_blocking_pool(get_foreground_app_command)},
        {"list_windowed_apps", on_blocking_pool(list_windowed_apps_command)},
        {"list_audio_sessions", on_blocking_pool(list_audio_sessions_command)},
        {"resolve_shortcut", on_blocking_pool(resolve_shortcut_command)},
        {"resolve_shortcut_bytes", on_blocking_pool(resolve_shortcut_bytes_command)},
        {"open_external", on_blocking_pool(open_external_command)},
        {"check_for_update", as_task(check_for_update_command)},
        {"install_update", as_task(install_update_command)},
        {"oauth_loopback", as_task(oauth_loopback_command)},
    };
    return table;
}

asio::awaitable<Answer> run_on_pool(BlockingPool& pool, SyncBody body, CommandContext ctx, Call call) {
    // The job owns copies of what it reads. A named local: g++ 12 destroys a lambda temporary of a
    // co_await expression twice.
    auto job = [body, ctx, call = std::move(call)]() { return body(ctx, call); };
    // The coroutine waits here while a pool thread runs the body, so the thread driving the run
    // time stays free for other tasks.
    co_return co_await run_blocking(pool, std::move(job));
}

// A body that throws is answered like a blocking job that failed, so a call is never left without its
// answer.
void answer_when_done(Runtime& runtime, const Reply& reply, asio::awaitable<Answer> task) {
    // The handler holds its own copy of `reply`, since the caller's reference is gone by the time
    // the task ends. When `error` is set, `answer` carries no result and must not be used, which
    // is why that branch returns early.
    asio::co_spawn(runtime.executor(), std::move(task), [reply](std::exception_ptr error, Answer answer) {
        if (error) {
            reply.reject(execution_error(exception_text(error)));
            return;
        }
        reply.answer(std::move(answer));
    });
}

}  // namespace

// Initialization follows the order of the members in the class, and this depends on it:
// `resolver_` reads the HTTP client from `state` before `context_` moves that pointer away, and
// `context_` then refers to the finished resolver.
UiCommandTable::UiCommandTable(std::shared_ptr<AppState> state, Runtime& runtime,
                               platform::Platform& platform)
    : runtime_(runtime),
      resolver_(std::make_unique<shortcuts::ResolverContext>(
          shortcuts::ResolverContext{*state->http, {}, desktop::icon_search_from_environment()})),
      context_{std::move(state), platform, *resolver_, runtime.blocking()} {}

// Defined here because the header only declares ResolverContext, and the unique_ptr needs the
// complete type to delete it.
UiCommandTable::~UiCommandTable() = default;

// Returning true means that the name was known, not that the command succeeded or has ended. A
// failure, bad arguments included, travels through `reply`.
bool UiCommandTable::dispatch(const std::string& cmd, const json& args, const Reply& reply) {
    const auto& table = command_table();
    const auto found = table.find(cmd);
    if (found == table.end()) return false;
    const Command& command = found->second;
    // Copies the name and the arguments, since the caller's references need only be valid during
    // this call.
    Call call{cmd, args};
    switch (command.runs_on) {
        case RunsOn::ui_thread:
            // The answer is given before this function returns, so the caller must be ready for it
            // by then.
            reply.answer(command.sync(context_, call));
            break;
        case RunsOn::run_time:
            // Calling the body only creates the coroutine with its own copies of the context and
            // the call; it begins to run once it has been spawned.
            answer_when_done(runtime_, reply, command.task(context_, std::move(call)));
            break;
        case RunsOn::blocking_pool:
            answer_when_done(runtime_, reply,
                             run_on_pool(runtime_.blocking(), command.sync, context_, std::move(call)));
            break;
    }
    return true;
}

}  // namespace qv::commands
