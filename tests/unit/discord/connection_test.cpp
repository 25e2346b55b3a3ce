/*
 * Plays the Discord client and the token endpoint against the real connection loop and checks what
 * it reports, stores and writes. A fake peer on a local socket answers the set-up step by step, an
 * HTTP target answers the token request, and the hub hands over the lines the loop has produced.
 * Time stands still until a test advances the clock, so each pause can be observed. The peer has
 * to exist before the loop starts, or the first pass finds no pipe and goes to sleep. Taking lines
 * also serves as waiting, which is why the stored state is read after them.
 */
#include "discord/connection.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
using testing::frame_bytes;
using testing::json_http_answer;
using testing::kTokenAnswer;
using testing::kTokenForm;
using testing::kTokenStage;
using testing::Lines;
using testing::play_set_up;
using testing::test_settings;
using testing::voice_lines;

// Reported on every pass in which no socket is found. It is compared byte for byte, accents
// included.
const char* const kNoPipe = "Discord no parece estar abierto (no se encontró el pipe de IPC)";

// The connection can be read only by presenting the lock, which must be awaited, hence a
// coroutine. The lock lives until the coroutine ends and so covers the read.
asio::awaitable<bool> is_connected(std::shared_ptr<DiscordState> discord) {
    const auto lock = co_await discord->lock_conn();
    co_return discord->conn(lock).has_value();
}

// Lines of a set-up that went through with Discord reporting mute true and deaf false.
Lines connected_lines() {
    // The published state is the opposite of the flag: mute true gives "off" and deaf false gives
    // "running". Mute comes first, and each flag takes two lines, four in all.
    return concat({voice_lines("discord_mute", "off"), voice_lines("discord_deaf", "running")});
}

// Breaks the set-up at one stage per case and expects the same ending each time: the error and the
// cleared states, a closed connection, one pause and nothing stored.
TEST(DiscordConnection, EachRefusalEndsTheConnectionWithItsText) {
    struct Case {
        const char* name;
        // Stage 0 is the handshake, 1 AUTHORIZE, 3 AUTHENTICATE, 4 GET_VOICE_SETTINGS and 5
        // SUBSCRIBE. kTokenStage is the HTTP exchange, which does not pass through the pipe.
        int stage;
        std::string reply;  // raw bytes on the pipe, or the HTTP answer at the token stage
        std::string error;
        bool then_close = false;  // the peer ends the stream after its reply
    };
    // The errors quote the reply as parsed and written again, so its keys come out in alphabetical
    // order and text that is not JSON appears as null. A frame starts with four bytes of opcode
    // and four of length: five bytes end inside the length, and four FF bytes announce 4294967295.
    // An access token is masked even when it has the wrong type.
    const Case cases[] = {
        {"handshake answered with an error", 0, frame_bytes(1, R"({"evt":"ERROR","data":{"code":4000}})"),
         R"(hand-shake inesperado de Discord: {"data":{"code":4000},"evt":"ERROR"})"},
        {"handshake answer without evt", 0, frame_bytes(1, R"({"cmd":"DISPATCH"})"),
         R"(hand-shake inesperado de Discord: {"cmd":"DISPATCH"})"},
        {"handshake answer in other letters", 0, frame_bytes(1, R"({"evt":"ready"})"),
         R"(hand-shake inesperado de Discord: {"evt":"ready"})"},
        {"handshake answer not an object", 0, frame_bytes(1, R"(["READY"])"),
         R"(hand-shake inesperado de Discord: ["READY"])"},
        {"handshake answer not JSON", 0, frame_bytes(1, "READY"), "hand-shake inesperado de Discord: null"},
        {"closed inside the header", 0, frame_bytes(1, "{}").substr(0, 5), "early eof", true},
        {"oversize length", 0, frame_bytes(1, "").substr(0, 4) + "\xFF\xFF\xFF\xFF",
         "trama de Discord demasiado grande: 4294967295 bytes"},
        {"authorization declined", 1,
         frame_bytes(1, R"({"cmd":"AUTHORIZE","evt":"ERROR","data":{"message":"cancelled","code":5000}})"),
         R"(autorización de Discord rechazada o inesperada: {"cmd":"AUTHORIZE","data":{"code":5000,"message":"cancelled"},"evt":"ERROR"})"},
        {"code not a text", 1, frame_bytes(1, R"({"data":{"code":7}})"),
         R"(autorización de Discord rechazada o inesperada: {"data":{"code":7}})"},
        {"token refused", kTokenStage, json_http_answer(401, "Unauthorized", R"({"error":"invalid_grant"})"),
         R"(no se pudo canjear el código por un token: {"error":"invalid_grant"})"},
        {"token not a text", kTokenStage, json_http_answer(200, "OK", R"({"access_token":5})"),
         R"(no se pudo canjear el código por un token: {"access_token":"***"})"},
        {"token answer not JSON", kTokenStage, json_http_answer(502, "Bad Gateway", "<html>"),
         "la respuesta no es JSON: valor no válido en la posición 0"},
        {"authentication refused", 3,
         frame_bytes(1, R"({"evt":"ERROR","data":{"message":"x","code":4000},"cmd":"AUTHENTICATE"})"),
         R"(autenticación de Discord rechazada: {"cmd":"AUTHENTICATE","data":{"code":4000,"message":"x"},"evt":"ERROR"})"},
        {"voice settings refused", 4,
         frame_bytes(1, R"({"evt":"ERROR","data":{"code":4006},"cmd":"GET_VOICE_SETTINGS"})"),
         R"(GET_VOICE_SETTINGS falló: {"cmd":"GET_VOICE_SETTINGS","data":{"code":4006},"evt":"ERROR"})"},
        {"subscription refused", 5,
         frame_bytes(1, R"({"evt":"ERROR","data":{"code":4006},"cmd":"SUBSCRIBE"})"),
         R"(suscripción a Discord falló: {"cmd":"SUBSCRIBE","data":{"code":4006},"evt":"ERROR"})"},
        {"closed before subscribing", 5, "", "early eof", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // At every other stage the endpoint grants a token, so that the set-up can get as far as
        // the stage under test.
        HttpTarget endpoint([&](const CapturedRequest&) {
            return c.stage == kTokenStage ? c.reply : json_http_answer(200, "OK", kTokenAnswer);
        });
        DiscordHub hub;
        // Listening before the loop starts, so that the first pass already connects and no earlier
        // pause gets into the recorded calls.
        FakeDiscordPeer peer(hub.socket_path());
        hub.start_loop(
            hub.loop_options(test_settings("http://127.0.0.1:" + std::to_string(endpoint.port()))));
        ASSERT_TRUE(peer.accept());
        // At the token stage the peer has no reply of its own to send, as the refusal arrives over
        // HTTP.
        play_set_up(peer, c.stage,
                    c.stage == kTokenStage ? std::nullopt : std::optional<std::string>(c.reply));
        // Closing after the reply lets the loop read the partial header before it meets the end of
        // the stream. With an empty reply the stream simply ends while an answer is awaited.
        if (c.then_close) peer.close_connection();

        // One line with the error, then four that clear the published states.
        EXPECT_EQ(hub.take(5), ended_lines(c.error));
        // Only meaningful when the loop was the side that hung up.
        if (!c.then_close) {
            EXPECT_TRUE(peer.hub_closed());  // nothing more was written
        }
        // Wait for the sleep first: from then on the pass is over, and the checks below do not
        // race with its cleanup.
        ASSERT_TRUE(hub.wait_for_pause());
        EXPECT_EQ(hub.clock.calls(), std::vector<std::string>{"sleep 10000ms"});
        EXPECT_FALSE(hub.run(is_connected(hub.discord)));
        // This holds even when SUBSCRIBE is refused, although the voice settings had been answered
        // by then.
        EXPECT_EQ(hub.discord->mute(), std::nullopt);  // never reported
        EXPECT_EQ(hub.discord->deaf(), std::nullopt);
        // The endpoint is asked once from the token stage onwards and not at all when the set-up
        // fails earlier.
        EXPECT_EQ(endpoint.requests().size(), c.stage >= kTokenStage ? 1u : 0u);
        EXPECT_TRUE(hub.untaken().empty());
    }
}

TEST(DiscordConnection, TheTokenExchangePostsTheCodeAsAForm) {
    HttpTarget endpoint([](const CapturedRequest&) { return json_http_answer(200, "OK", kTokenAnswer); });
    DiscordHub hub;
    FakeDiscordPeer peer(hub.socket_path());
    hub.start_loop(hub.loop_options(test_settings("http://127.0.0.1:" + std::to_string(endpoint.port()))));
    ASSERT_TRUE(peer.accept());
    play_set_up(peer);
    EXPECT_EQ(hub.take(4), connected_lines());
    // The four lines appear only after the whole set-up, so the request has been recorded by now.
    ASSERT_EQ(endpoint.requests().size(), 1u);
    const auto sent = endpoint.requests().front();
    EXPECT_EQ(sent.request_line, "POST /api/oauth2/token HTTP/1.1");
    EXPECT_EQ(sent.values_of("Content-Type"), std::vector<std::string>{"application/x-www-form-urlencoded"});
    EXPECT_EQ(sent.body, kTokenForm);
}

TEST(DiscordConnection, RepliesThatDiscordOwesAtOnceAreBounded) {
    DiscordHub hub;
    FakeDiscordPeer peer(hub.socket_path());
    // The token address is a placeholder, since this connection fails at the handshake and never
    // asks for a token.
    auto options = hub.loop_options(test_settings("http://127.0.0.1:1"));
    // The limit is shortened so that the test need not wait for the usual one.
    options.reply_limit = 1ms;
    hub.start_loop(options);
    ASSERT_TRUE(peer.accept());
    // Reading the frame proves that the handshake went out, so the error below is about the
    // missing answer and not about a failure to connect.
    ASSERT_TRUE(peer.read_frame());  // the handshake, never answered
    EXPECT_EQ(hub.take(5), ended_lines("Discord no respondió a tiempo"));
    EXPECT_TRUE(peer.hub_closed());
}

TEST(DiscordConnection, AnyAnswerToAuthenticateButAnErrorGoesOn) {
    struct Case {
        const char* name;
        std::string reply;
    };
    // None of these carries evt exactly equal to "ERROR". The last has it in lower case, which
    // does not count as a refusal.
    const Case cases[] = {
        {"an unrelated event", frame_bytes(1, R"({"evt":"GUILD_STATUS","data":{}})")},
        {"unreadable", frame_bytes(1, "x")},
        {"another opcode", frame_bytes(3, R"({"evt":"error"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTarget endpoint([](const CapturedRequest&) { return json_http_answer(200, "OK", kTokenAnswer); });
        DiscordHub hub;
        FakeDiscordPeer peer(hub.socket_path());
        hub.start_loop(
            hub.loop_options(test_settings("http://127.0.0.1:" + std::to_string(endpoint.port()))));
        ASSERT_TRUE(peer.accept());
        // The stages before 3 are answered as usual and c.reply goes out as the answer to
        // AUTHENTICATE. The rest of the set-up is played by hand below.
        play_set_up(peer, 3, c.reply);
        // GET_VOICE_SETTINGS answered without data: both flags count as clear.
        const auto frame = peer.read_frame();
        ASSERT_TRUE(frame);
        // The nonce is a new UUID for each command, so it is masked before the comparison.
        EXPECT_EQ(testing::mask_nonce(frame->payload),
                  R"({"args":{},"cmd":"GET_VOICE_SETTINGS","nonce":"<uuid>"})");
        peer.send(1, R"({"cmd":"GET_VOICE_SETTINGS"})");
        // The answer to SUBSCRIBE is what completes the set-up, so no line is expected before it.
        ASSERT_TRUE(peer.read_frame());  // SUBSCRIBE
        peer.send(1, R"({"cmd":"SUBSCRIBE"})");
        EXPECT_EQ(hub.take(4),
                  concat({voice_lines("discord_mute", "running"), voice_lines("discord_deaf", "running")}));
        // Stored as false, not left empty: an answer without data still counts as a report.
        EXPECT_EQ(hub.discord->mute(), false);
        EXPECT_EQ(hub.discord->deaf(), false);
        EXPECT_TRUE(hub.run(is_connected(hub.discord)));
    }
}

// One connection serves all the cases, so each starts from the flags the previous one left, and a
// frame that is dropped must leave the connection usable for the next.
TEST(DiscordConnection, FollowsVoiceSettingsUpdatesAndDropsEverythingElse) {
    HttpTarget endpoint([](const CapturedRequest&) { return json_http_answer(200, "OK", kTokenAnswer); });
    DiscordHub hub;
    FakeDiscordPeer peer(hub.socket_path());
    hub.start_loop(hub.loop_options(test_settings("http://127.0.0.1:" + std::to_string(endpoint.port()))));
    ASSERT_TRUE(peer.accept());
    play_set_up(peer);
    // Takes the set-up's own lines out of the way, so that the counts below begin with the first
    // case.
    ASSERT_EQ(hub.take(4), connected_lines());

    struct Case {
        const char* name;
        std::string bytes;
        Lines lines;
        std::optional<bool> mute, deaf;  // stored afterwards
    };
    // The order matters because the expected flags accumulate. After "the same again" mute is
    // true; the text "false" then leaves it true while deaf becomes true. From "any opcode" on the
    // pair stays at false and true, since none of the later frames changes anything.
    const Case cases[] = {
        {"mute only", frame_bytes(1, R"({"evt":"VOICE_SETTINGS_UPDATE","data":{"mute":true}})"),
         voice_lines("discord_mute", "off"), true, false},
        {"the same again", frame_bytes(1, R"({"evt":"VOICE_SETTINGS_UPDATE","data":{"mute":true}})"),
         voice_lines("discord_mute", "off"), true, false},
        {"a text is not a flag",
         frame_bytes(1, R"({"evt":"VOICE_SETTINGS_UPDATE","data":{"mute":"false","deaf":true}})"),
         voice_lines("discord_deaf", "off"), true, true},
        {"mute before deaf",
         frame_bytes(1, R"({"data":{"deaf":false,"mute":false},"evt":"VOICE_SETTINGS_UPDATE"})"),
         concat({voice_lines("discord_mute", "running"), voice_lines("discord_deaf", "running")}), false,
         false},
        {"any opcode", frame_bytes(3, R"({"evt":"VOICE_SETTINGS_UPDATE","data":{"deaf":true}})"),
         voice_lines("discord_deaf", "off"), false, true},
        {"no data", frame_bytes(1, R"({"evt":"VOICE_SETTINGS_UPDATE"})"), {}, false, true},
        {"a command's reply",
         frame_bytes(1, R"({"cmd":"SET_VOICE_SETTINGS","data":{"mute":true}})"),
         {},
         false,
         true},
        {"an error", frame_bytes(1, R"({"evt":"ERROR","data":{"mute":true}})"), {}, false, true},
        {"not JSON", frame_bytes(1, "hola"), {}, false, true},
        {"empty", frame_bytes(1, ""), {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker update after each case shows where the case's lines end.
        peer.send_raw(c.bytes);
        peer.send(1, R"({"evt":"VOICE_SETTINGS_UPDATE","data":{"mute":false}})");
        // The marker adds two lines of its own. For a dropped frame exactly those two are
        // expected, so any line it caused would take their place and fail the comparison.
        EXPECT_EQ(hub.take(c.lines.size() + 2), concat({c.lines, voice_lines("discord_mute", "running")}));
        EXPECT_EQ(hub.discord->mute(), false);
        // Only deaf can still be compared with the case here, because the marker has just set mute
        // to false.
        EXPECT_EQ(hub.discord->deaf(), c.deaf);
        // Puts back the mute value that the marker overwrote, so that the next case starts from
        // the state this row lists.
        peer.send(1, "{\"evt\":\"VOICE_SETTINGS_UPDATE\",\"data\":{\"mute\":" +
                         std::string(*c.mute ? "true" : "false") + "}}");
        EXPECT_EQ(hub.take(2), voice_lines("discord_mute", *c.mute ? "off" : "running"));
    }
}

// Uses a hand-driven clock to show that the pause follows failed passes too and that its full
// length must go by before the next attempt.
TEST(DiscordConnection, AfterEveryConnectionTheLoopPausesTenSecondsThenStartsAgain) {
    DiscordHub hub;
    hub.start_loop(hub.loop_options(test_settings("http://127.0.0.1:1")));
    // No client: the same line and the same publications on every pass.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(hub.take(5), ended_lines(kNoPipe));
        ASSERT_TRUE(hub.wait_for_pause());
        // Safe to move the clock only once the loop is asleep, which the wait above ensures. Each
        // advance then ends exactly one pause.
        hub.clock.advance(10s);
    }
    EXPECT_EQ(hub.take(5), ended_lines(kNoPipe));
    ASSERT_TRUE(hub.wait_for_pause());

    // The client starts: nothing happens before the pause is over.
    FakeDiscordPeer peer(hub.socket_path(3));
    // Nine of the ten seconds go by. The loop must still be in the same sleep and must not have
    // noticed the client.
    hub.clock.advance(9s);
    EXPECT_FALSE(peer.accept(false));
    EXPECT_EQ(hub.clock.sleeping(), 1u);
    // 9 + 1 = 10 seconds, so the pause ends and the fourth pass finds the socket.
    hub.clock.advance(1s);
    ASSERT_TRUE(peer.accept());
    const auto handshake = peer.read_frame();
    ASSERT_TRUE(handshake);
    EXPECT_EQ(handshake->payload, R"({"client_id":"1234567890123456789","v":1})");
    // Three failed passes gave three pauses. The fourth is still connected and has not slept.
    EXPECT_EQ(hub.clock.calls(),
              (std::vector<std::string>{"sleep 10000ms", "sleep 10000ms", "sleep 10000ms"}));
}

TEST(DiscordConnection, WithoutSettingsTheLoopSaysSoOnceAndKeepsTrying) {
    DiscordHub hub;
    // A client is listening all the time, so the absence of a connection is due to the missing
    // settings.
    FakeDiscordPeer peer(hub.socket_path());
    auto options = hub.loop_options(test_settings(""));
    const std::string missing_id = "falta el ajuste discord_client_id (en x o en la variable y)";
    const std::string missing_secret = "falta el ajuste discord_client_secret (en x o en la variable z)";
    int reads = 0;
    // Replaces the source of the settings. Reads 1 to 3 complain about the id, reads 4 and 5 about
    // the secret.
    options.settings = [&]() -> Result<DiscordSettings> {
        return fail(++reads <= 3 ? missing_id : missing_secret);
    };
    hub.start_loop(options);
    // The line comes once; later passes only clear the states. A different complaint is said once too.
    const Lines expected[] = {ended_lines(missing_id), ended_lines(missing_id), ended_lines(missing_id),
                              ended_lines(missing_secret), ended_lines(missing_secret)};
    // The message is expected on pass 0, where it is new, and on pass 3, where it changes. On the
    // other passes it repeats the one before and stays unsaid.
    const bool said[] = {true, false, false, true, false};
    for (int pass = 0; pass < 5; ++pass) {
        SCOPED_TRACE(pass);
        auto lines = expected[pass];
        // The first line is the message; the four that remain clear the states and come on every
        // pass.
        if (!said[pass]) lines.erase(lines.begin());
        EXPECT_EQ(hub.take(lines.size()), lines);
        ASSERT_TRUE(hub.wait_for_pause());
        EXPECT_FALSE(peer.accept(false));  // Discord is never contacted without them
        // No advance after the last pass, so the loop stays asleep and the count of five reads
        // below is final.
        if (pass < 4) hub.clock.advance(10s);
    }
    EXPECT_EQ(reads, 5);  // read anew for every connection
    EXPECT_TRUE(hub.untaken().empty());
}

}  // namespace
}  // namespace qv::discord
