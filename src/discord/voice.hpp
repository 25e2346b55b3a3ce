// Voice commands from buttons (mute, deafen, leave the call) as RPC frames on the current Discord
// connection, and Discord's voice flags published as the live states "discord_mute" and "discord_deaf".
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "discord/discord_state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv {
class BlockingPool;
namespace monitors {
class MonitorState;
}
namespace platform {
struct EventSink;
}
namespace transport {
class ConnectedDevices;
}
}  // namespace qv

namespace qv::discord {

// What the Discord integration uses of the hub: the blocking pool (token exchange), its own
// connection state, and the live-state records its voice flags are published to.
struct DiscordDeps {
    BlockingPool* blocking = nullptr;
    std::shared_ptr<DiscordState> discord;
    std::shared_ptr<monitors::MonitorState> monitor_state;
    std::shared_ptr<transport::ConnectedDevices> phones;
    std::shared_ptr<platform::EventSink> events;  // the desktop pages
};

inline constexpr const char* kMuteStateKey = "discord_mute";
inline constexpr const char* kDeafStateKey = "discord_deaf";

// A button's `command` member when it is a text, else the empty text (which no command matches).
std::string discord_command_of(const json& action_data);

// "mute_toggle", "deafen_toggle" or "leave_call", compared exactly. A toggle sends the opposite of the
// flag Discord last reported (false before any report) and leaves the stored flag alone: only
// Discord's own report changes it.
asio::awaitable<Outcome> run_discord_action(std::shared_ptr<DiscordState> discord, std::string command);

// One command frame on the current connection. No reply is awaited: Discord's answer, a refusal
// included, arrives on the connection's read half, which drops it.
asio::awaitable<Outcome> send_discord_command(std::shared_ptr<DiscordState> discord, std::string command,
                                              json args);

// A flag that is set shows as "off" (the user is muted or deafened), a clear one as "running". Every
// call publishes, to the phones first and then to the desktop pages, changed or not. Cannot fail.
void set_voice_state(const DiscordDeps& deps, const std::string& key, bool flag);

}  // namespace qv::discord
