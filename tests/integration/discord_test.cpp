// The Discord integration end to end on its real interfaces: the settings file, a Unix socket in the
// user's runtime directory with a scripted client behind it, the token endpoint over HTTP on
// loopback, the real clock for the pause between connections, and one connected phone and the
// desktop receiving the live states.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "discord/connection.hpp"
#include "discord/discord_settings.hpp"
#include "discord/ipc_pipe.hpp"
#include "discord/voice.hpp"
#include "unit/discord/discord_hub.hpp"
#include "unit/discord/fake_discord_peer.hpp"
#include "unit/webhook/http_target.hpp"

namespace qv::discord {
namespace {

using namespace std::chrono_literals;
using qv::testing::CapturedRequest;
using qv::testing::HttpTarget;
using testing::concat;
using testing::DiscordHub;
using testing::ended_lines;
using testing::FakeDiscordPeer;
using testing::json_http_answer;
using testing::kTokenAnswer;
using testing::kTokenForm;
using testing::mask_nonce;
using testing::play_set_up;
using testing::voice_lines;

// The hub's next frame, nonce masked; empty when none came.
std::string next_frame(FakeDiscordPeer& peer) {
    const auto frame = peer.read_frame();
    if (!frame) return "";
    EXPECT_EQ(frame->opcode, 1u);
    return mask_nonce(frame->payload);
}

TEST(DiscordIntegration, SessionCommandsLiveStatesAndReconnection) {
    HttpTarget endpoint([](const CapturedRequest&) { return json_http_answer(200, "OK", kTokenAnswer); });
    DiscordHub hub;

    // The settings as a user keeps them: a private file under the configuration directory.
    const auto config = testing::make_temp_dir("qv-cfg-");
    // The client's socket sits in the user's runtime directory, where the hub looks first.
    const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", config.string()},
                                                    {"XDG_RUNTIME_DIR", hub.dir.string()}};
    const EnvLookup lookup = [env](const char* name) -> std::optional<std::string> {
        const auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
    };
    const auto file = *settings_file_path(lookup);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({"discord_client_id":"1234567890123456789",)"
                        << R"("discord_client_secret":"0123456789abcdef0123456789abcdef",)"
                        << R"("discord_token_host":"http://127.0.0.1:)" << endpoint.port() << R"("})";
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

    auto options = hub.loop_options(testing::test_settings(""));
    options.settings = [lookup] { return load_discord_settings(lookup); };
    options.pipes = [lookup] { return default_pipe_locations(lookup); };
    options.clock = nullptr;  // the real clock, with a short pause
    options.pause = 20ms;
    FakeDiscordPeer peer(hub.socket_path(0));
    hub.start_loop(options);

    // Handshake to subscription, frame by frame; Discord reports mute on, deafen off.
    ASSERT_TRUE(peer.accept());
    play_set_up(peer);
    EXPECT_EQ(hub.take(4),
              concat({voice_lines("discord_mute", "off"), voice_lines("discord_deaf", "running")}));
    ASSERT_EQ(endpoint.requests().size(), 1u);
    EXPECT_EQ(endpoint.requests()[0].request_line, "POST /api/oauth2/token HTTP/1.1");
    EXPECT_EQ(endpoint.requests()[0].body, kTokenForm);

    // Buttons: each command is one frame on the live connection, sent from the stored flags.
    struct Command {
        const char* command;
        const char* frame;
    };
    const Command commands[] = {
        {"mute_toggle", R"({"args":{"mute":false},"cmd":"SET_VOICE_SETTINGS","nonce":"<uuid>"})"},
        {"deafen_toggle", R"({"args":{"deaf":true},"cmd":"SET_VOICE_SETTINGS","nonce":"<uuid>"})"},
        {"leave_call", R"({"args":{"channel_id":null},"cmd":"SELECT_VOICE_CHANNEL","nonce":"<uuid>"})"},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        const auto outcome = hub.run(run_discord_action(hub.discord, c.command));
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        EXPECT_EQ(next_frame(peer), c.frame);
    }
    // Discord answers them (one with a refusal) and reports the new settings; only the report counts.
    peer.send(1, R"({"cmd":"SET_VOICE_SETTINGS","data":{"mute":false},"evt":null,"nonce":"x"})");
    peer.send(1, R"({"cmd":"SET_VOICE_SETTINGS","data":{"deaf":true},"evt":null,"nonce":"y"})");
    peer.send(1, R"({"cmd":"SELECT_VOICE_CHANNEL","data":{"code":5003},"evt":"ERROR","nonce":"z"})");
    peer.send(1, R"({"cmd":"DISPATCH","data":{"deaf":true,"mute":false},"evt":"VOICE_SETTINGS_UPDATE"})");
    EXPECT_EQ(hub.take(4),
              concat({voice_lines("discord_mute", "running"), voice_lines("discord_deaf", "off")}));
    EXPECT_EQ(hub.discord->mute(), false);
    EXPECT_EQ(hub.discord->deaf(), true);

    // Discord quits: the line, both states clear, commands refused, the last flags kept.
    peer.close_connection();
    EXPECT_EQ(hub.take(5), ended_lines("early eof"));
    const auto refused = hub.run(run_discord_action(hub.discord, "mute_toggle"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Discord no está conectado (ábrelo e inténtalo de nuevo)");
    EXPECT_EQ(hub.discord->mute(), false);
    EXPECT_EQ(hub.discord->deaf(), true);

    // After the pause the next connection authorizes and exchanges anew.
    ASSERT_TRUE(peer.accept());
    play_set_up(peer);
    EXPECT_EQ(hub.take(4),
              concat({voice_lines("discord_mute", "off"), voice_lines("discord_deaf", "running")}));
    EXPECT_EQ(endpoint.requests().size(), 2u);
    const auto again = hub.run(run_discord_action(hub.discord, "deafen_toggle"));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(next_frame(peer), R"({"args":{"deaf":true},"cmd":"SET_VOICE_SETTINGS","nonce":"<uuid>"})");

    std::error_code ignored;
    std::filesystem::remove_all(config, ignored);
}

}  // namespace
}  // namespace qv::discord
