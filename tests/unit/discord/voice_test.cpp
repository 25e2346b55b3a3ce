#include "discord/voice.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "unit/discord/discord_hub.hpp"
#include "unit/discord/fake_discord_peer.hpp"
#include "util/runtime.hpp"

namespace qv::discord {
namespace {

using testing::connected_pair;
using testing::DiscordHub;
using testing::FakeDiscordPeer;
using testing::mask_nonce;
using testing::voice_lines;

class VoiceCommandTest : public ::testing::Test {
  protected:
    // Stores the hub's end of a socket pair as the connection's write half.
    std::unique_ptr<FakeDiscordPeer> connect() {
        auto [hub_end, peer] = connected_pair(runtime_.executor());
        run(store(discord_, std::move(hub_end)));
        // The explicit move is needed: a name from a structured binding is not moved automatically
        // on return, and a unique_ptr cannot be copied.
        return std::move(peer);
    }
    // The state is taken by value so that the coroutine itself keeps it alive while it waits for
    // the lock. The connection is reached by handing over the held lock, which is why both helpers
    // acquire it first.
    static asio::awaitable<bool> store(std::shared_ptr<DiscordState> discord, IpcSocket socket) {
        const auto lock = co_await discord->lock_conn();
        discord->conn(lock) = std::move(socket);
        co_return true;
    }
    static asio::awaitable<bool> connected(std::shared_ptr<DiscordState> discord) {
        const auto lock = co_await discord->lock_conn();
        co_return discord->conn(lock).has_value();
    }
    Outcome action(const std::string& command) { return run(run_discord_action(discord_, command)); }

    template <class T>
    T run(asio::awaitable<T> task) {
        return run_sync(runtime_.executor(), std::move(task));
    }

    Runtime runtime_{2};
    // Table tests replace this for each case, which discards the flags and the connection of the
    // case before.
    std::shared_ptr<DiscordState> discord_ = new_discord_state();
};

TEST_F(VoiceCommandTest, EachCommandWritesOneFrameFromTheStoredFlags) {
    struct Case {
        std::optional<bool> mute, deaf;
        const char* command;
        const char* frame;
    };
    // A flag that was never reported counts as false, so the first toggle sends true. The third
    // and fifth rows set the two flags to opposite values: mute false with deaf true must send
    // mute true, which shows that each toggle reads its own flag. Leaving a call ignores both and
    // sends a null channel.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "mute_toggle",
         R"({"args":{"mute":true},"cmd":"SET_VOICE_SETTINGS","nonce":"<uuid>"})"},
        {true, std::nullopt, "mute_toggle",
         R"({"args":{"mute":false},"cmd":"SET_VOICE_SETTINGS","nonce":"<uuid>"})"},
        {false, true, "mute_toggle", R"({"args":{"mute":true},"cmd":"SET_VOICE_SETTINGS","nonce":"<uuid>"})"},
        {true, std::nullopt, "deafen_toggle",
         R"({"args":{"deaf":true},"cmd":"SET_VOICE_SETTINGS","nonce":"<uuid>"})"},
        {false, true, "deafen_toggle",
         R"({"args":{"deaf":false},"cmd":"SET_VOICE_SETTINGS","nonce":"<uuid>"})"},
        {true, true, "leave_call",
         R"({"args":{"channel_id":null},"cmd":"SELECT_VOICE_CHANNEL","nonce":"<uuid>"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        // Has to come before connect(), which stores the socket in whatever state is current.
        discord_ = new_discord_state();
        if (c.mute) discord_->store_mute(*c.mute);
        if (c.deaf) discord_->store_deaf(*c.deaf);
        auto peer = connect();
        const auto outcome = action(c.command);
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        const auto frame = peer->read_frame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->opcode, 1u);
        // The nonce differs from one command to the next, so it is masked before the texts are
        // compared.
        EXPECT_EQ(mask_nonce(frame->payload), c.frame);
        EXPECT_FALSE(peer->has_pending_bytes());
        // Only Discord's own report changes the stored flags.
        EXPECT_EQ(discord_->mute(), c.mute);
        EXPECT_EQ(discord_->deaf(), c.deaf);
    }
}

TEST_F(VoiceCommandTest, RefusesWithoutTouchingTheConnection) {
    struct Case {
        bool is_connected;
        const char* command;
        const char* error;
    };
    // Names are matched exactly, with no trimming or change of case. The row with "bogus" and no
    // connection fixes the order of the checks: the name is judged first, so its text wins over
    // the one about the missing connection.
    const Case cases[] = {
        {true, "Mute_Toggle", "comando de Discord desconocido: Mute_Toggle"},
        {true, " mute_toggle", "comando de Discord desconocido:  mute_toggle"},
        {true, "", "comando de Discord desconocido: "},
        {false, "bogus", "comando de Discord desconocido: bogus"},
        {false, "mute_toggle", "Discord no está conectado (ábrelo e inténtalo de nuevo)"},
        {false, "deafen_toggle", "Discord no está conectado (ábrelo e inténtalo de nuevo)"},
        {false, "leave_call", "Discord no está conectado (ábrelo e inténtalo de nuevo)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        discord_ = new_discord_state();
        discord_->store_mute(true);
        std::unique_ptr<FakeDiscordPeer> peer;
        if (c.is_connected) peer = connect();
        const auto outcome = action(c.command);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.error);
        // A refusal must neither drop a connection that was there nor create one.
        EXPECT_EQ(run(connected(discord_)), c.is_connected);
        if (peer) {
            EXPECT_FALSE(peer->has_pending_bytes());
        }
        // Set before the action, so a toggle that changed the flag early, before finding that
        // there was no connection, would show here.
        EXPECT_EQ(discord_->mute(), true);
        EXPECT_EQ(discord_->deaf(), std::nullopt);
    }
}

TEST_F(VoiceCommandTest, AFailedWriteKeepsTheWriteHalfAndPassesTheTextOn) {
    auto peer = connect();
    peer->close_connection();
    // The second attempt shows that the write half was kept: had the first failure cleared it,
    // this one would report that Discord is not connected instead of "Broken pipe".
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto outcome = action("leave_call");
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), "Broken pipe");
        EXPECT_TRUE(run(connected(discord_)));  // only the connection loop clears it
    }
}

TEST_F(VoiceCommandTest, SendDiscordCommandWritesArgsUnchanged) {
    auto peer = connect();
    // The arguments hold a nested member that no toggle produces, so they must pass through as
    // given. Only the key order differs in the frame, since the JSON object keeps its keys sorted.
    const auto outcome = run(send_discord_command(discord_, "SET_VOICE_SETTINGS",
                                                  json::parse(R"({"output":{"volume":50},"deaf":true})")));
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    const auto frame = peer->read_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(mask_nonce(frame->payload),
              R"({"args":{"deaf":true,"output":{"volume":50}},"cmd":"SET_VOICE_SETTINGS","nonce":"<uuid>"})");
}

TEST(DiscordCommandOf, TheCommandMemberWhenItIsAText) {
    struct Case {
        const char* action_data;
        const char* command;
    };
    // A text is returned as it stands, spaces included. A missing member, a value of another type,
    // or data that is no object gives an empty text without failing, and an empty command is then
    // refused as unknown when it is run.
    const Case cases[] = {
        {R"({"command":"mute_toggle"})", "mute_toggle"},
        {R"({"command":" x "})", " x "},
        {R"({"command":1})", ""},
        {R"({"command":null})", ""},
        {R"({})", ""},
        {R"(null)", ""},
        {R"(["command"])", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action_data);
        EXPECT_EQ(discord_command_of(json::parse(c.action_data)), c.command);
    }
}

TEST(SetVoiceState, PublishesToPhonesThenDesktopEveryTime) {
    DiscordHub hub;
    auto& monitor_state = *hub.deps.monitor_state;
    monitor_state.set_launching("discord_mute");  // a stray launch mark goes away
    struct Case {
        const char* key;
        bool flag;
        const char* value;
        monitors::AppRunState state;
    };
    // The flag and the published state run in opposite directions: a mute or deaf flag of true is
    // shown as "off", and false as "running".
    const Case cases[] = {
        {"discord_mute", true, "off", monitors::AppRunState::off},
        {"discord_mute", true, "off", monitors::AppRunState::off},  // unchanged, published again
        {"discord_deaf", false, "running", monitors::AppRunState::running},
        {"discord_mute", false, "running", monitors::AppRunState::running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        set_voice_state(hub.deps, c.key, c.flag);
        // Each call yields two lines, so exactly two are taken and compared in order, phones
        // before desktop.
        EXPECT_EQ(hub.take(2), voice_lines(c.key, c.value));
        EXPECT_EQ(monitor_state.run_state(c.key), c.state);
        // In the first case this shows that the launch mark set above is gone; the later cases
        // show that publishing does not bring one back.
        EXPECT_EQ(monitor_state.launch_time(c.key), std::nullopt);
        EXPECT_TRUE(monitor_state.is_external(c.key));
    }
    // The four calls gave eight lines and all were taken, so anything left would be an extra
    // publication.
    EXPECT_TRUE(hub.untaken().empty());
}

}  // namespace
}  // namespace qv::discord
