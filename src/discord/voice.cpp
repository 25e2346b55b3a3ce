#include "discord/voice.hpp"

#include "monitors/monitor_state.hpp"
#include "platform/event_sink.hpp"
#include "transport/connected_devices.hpp"
#include "util/ids.hpp"
#include "util/texts.hpp"

namespace qv::discord {

std::string discord_command_of(const json& action_data) {
    if (action_data.is_object()) {
        const auto command = action_data.find("command");
        if (command != action_data.end() && command->is_string()) return command->get<std::string>();
    }
    return "";
}

asio::awaitable<Outcome> run_discord_action(std::shared_ptr<DiscordState> discord, std::string command) {
    std::string rpc;
    json args = json::object();
    // The flag's lock is released (inside mute()/deaf()) before the connection's lock is taken.
    if (command == "mute_toggle") {
        rpc = "SET_VOICE_SETTINGS";
        args["mute"] = !discord->mute().value_or(false);
    } else if (command == "deafen_toggle") {
        rpc = "SET_VOICE_SETTINGS";
        args["deaf"] = !discord->deaf().value_or(false);
    } else if (command == "leave_call") {
        rpc = "SELECT_VOICE_CHANNEL";
        args["channel_id"] = nullptr;
    } else {
        co_return fail(texts::discord_unknown_command(command));
    }
    co_return co_await send_discord_command(std::move(discord), std::move(rpc), std::move(args));
}

asio::awaitable<Outcome> send_discord_command(std::shared_ptr<DiscordState> discord, std::string command,
                                              json args) {
    // Held for the whole frame, so frames of concurrent commands never interleave on the socket.
    const auto lock = co_await discord->lock_conn();
    auto& conn = discord->conn(lock);
    if (!conn) co_return fail(texts::discord_not_connected());
    json payload = json::object();
    payload["args"] = std::move(args);
    payload["cmd"] = std::move(command);
    payload["nonce"] = ids::new_id_text();
    // A failed write leaves the write half in place: only the connection loop clears it.
    co_return co_await write_ipc_frame(*conn, kOpFrame, payload);
}

void set_voice_state(const DiscordDeps& deps, const std::string& key, bool flag) {
    const auto value = flag ? monitors::AppRunState::off : monitors::AppRunState::running;
    // The key joins the integration-owned keys, so monitor passes keep it although no application has it.
    monitors::publish_external_state(*deps.monitor_state, *deps.phones, *deps.events, key, value);
}

}  // namespace qv::discord
