// The hub's session with the Discord desktop client: one long-lived task that runs one connection
// after another (handshake, the user's authorization, token exchange, authentication, voice settings
// and their updates) and pauses between them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "discord/discord_settings.hpp"
#include "discord/ipc_frame.hpp"
#include "discord/ipc_pipe.hpp"
#include "discord/token_exchange.hpp"
#include "discord/voice.hpp"
#include "platform/clock.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::discord {

inline constexpr std::chrono::nanoseconds kReconnectPause = std::chrono::seconds(10);
// Bounds the replies that Discord gives at once. The answer to AUTHORIZE is not bounded: it comes
// only once the user has decided in the Discord client.
inline constexpr std::chrono::nanoseconds kReplyTimeLimit = std::chrono::seconds(30);

struct DiscordLoopOptions {
    std::function<Result<DiscordSettings>()> settings;  // empty: the settings file and the environment
    std::function<PipeLocations()> pipes;               // empty: default_pipe_locations()
    platform::Clock* clock = nullptr;                   // for the pause; empty: the steady clock
    std::chrono::nanoseconds pause = kReconnectPause;
    std::chrono::nanoseconds reply_limit = kReplyTimeLimit;
    std::chrono::milliseconds token_limit = kTokenTimeLimit;
    std::function<void(std::string_view)> log_line;  // empty: standard error
};

// Never returns. The first connection starts at once. After each one: a "[discord] " line with its
// error, the connection slot cleared, both voice states published as clear, then the pause. The
// settings are read anew for every connection, so they can be supplied while the hub runs; while they
// stay unusable for the same reason, that reason's line is written only the first time.
asio::awaitable<void> run_discord_loop(DiscordDeps deps, DiscordLoopOptions options = {});

// One connection; it has no successful end, so it always returns the text it ended with. Once set
// up, it keeps the read half and follows the voice-settings updates until a read fails.
asio::awaitable<Outcome> run_discord_connection(DiscordSettings settings, DiscordDeps deps,
                                                DiscordLoopOptions options);

// Writes {args, cmd, nonce} and takes the next frame as its reply, whatever it is (replies are matched
// by position, never by nonce). Returns the reply's `data` (null when absent), or, for an "ERROR"
// reply, the command name, " falló: " and the reply.
asio::awaitable<Result<json>> discord_request(IpcSocket& pipe, std::string command, json args,
                                              std::chrono::nanoseconds reply_limit = kReplyTimeLimit);

// The payload of an opcode-1 command: `args`, `cmd` and a fresh `nonce` (UUID v4).
json command_payload(std::string command, json args);

}  // namespace qv::discord
