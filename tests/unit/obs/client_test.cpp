/*
 * Plays the OBS WebSocket exchange against a scripted fake server and checks both sides: the
 * outcome run_obs_command returns and the lines the server recorded. The usual path is greeting,
 * identification, confirmation, request, response; a case changes one answer or stops the script
 * early. Recorded lines are compared as text once normalized() has replaced the random request id,
 * so the key order of the client's JSON matters. Other tests cover refusals made before
 * connecting, failures to connect, and the password answer, which is checked against a separate
 * OpenSSL computation.
 */
#include "obs/client.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "unit/obs/fake_obs_server.hpp"
#include "util/json.hpp"
#include "util/runtime.hpp"
#include "util/texts.hpp"

namespace qv::obs {
namespace {

using namespace std::chrono_literals;
using fake::ServerStep;
using Lines = std::vector<std::string>;

// The published protocol's example challenge, and what its password answers to it.
constexpr const char* kHello = R"({"d":{"obsWebSocketVersion":"5.1.0","rpcVersion":1},"op":0})";
constexpr const char* kHelloWithChallenge =
    R"({"d":{"authentication":{"challenge":"+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=",)"
    R"("salt":"lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI="},"obsWebSocketVersion":"5.1.0","rpcVersion":1},"op":0})";
// The key is there but null. The client treats that as a challenge with empty strings, so a
// password is still required.
constexpr const char* kHelloNullAuthentication = R"({"d":{"authentication":null,"rpcVersion":1},"op":0})";
constexpr const char* kIdentified = R"({"d":{"negotiatedRpcVersion":1},"op":2})";
constexpr const char* kEvent =
    R"({"d":{"eventData":{},"eventIntent":64,"eventType":"StreamStateChanged"},"op":5})";

// status is spliced in as raw JSON. The id x never equals the UUID the client sent, and the
// success cases still pass: the client takes the answer without matching ids.
std::string response(const std::string& status) {
    return R"({"d":{"requestId":"x","requestStatus":)" + status + R"(,"requestType":"ToggleStream"},"op":7})";
}
const std::string kSucceeded = response(R"({"code":100,"result":true})");

// Expected when the greeting brings no challenge: there is no authentication key at all, and
// eventSubscriptions 0 asks for no events.
constexpr const char* kIdentifyPlain = R"(recv {"d":{"eventSubscriptions":0,"rpcVersion":1},"op":1})";
std::string identify_with(const std::string& authentication) {
    return R"(recv {"d":{"authentication":")" + authentication +
           R"(","eventSubscriptions":0,"rpcVersion":1},"op":1})";
}
// data is raw JSON and goes in unquoted, {} for a command without parameters. UUID is the mark
// normalized() puts in place of the id.
std::string request_line(const std::string& type, const std::string& data) {
    return R"(recv {"d":{"requestData":)" + data + R"(,"requestId":"UUID","requestType":")" + type +
           R"("},"op":6})";
}
const std::string kToggleStream = request_line("ToggleStream", "{}");

// Request ids are fresh UUIDs v4; only that form is replaced, so any other id shows up in a mismatch.
Lines normalized(Lines seen) {
    // Static, so the expression is compiled once and reused for every case. The 4 and [89ab] are
    // the version and variant digits.
    static const std::regex id(
        R"("requestId":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")");
    for (auto& line : seen) line = std::regex_replace(line, id, R"("requestId":"UUID")");
    return seen;
}

// port is wider than 16 bits so that a number such as 70000 can reach the client. The scene stays
// unset; a test that needs one sets it afterwards.
ObsSettings settings_for(std::uint64_t port, std::string command = "toggle_stream",
                         std::optional<std::string> password = std::nullopt, std::string host = "127.0.0.1") {
    ObsSettings settings;
    settings.host = std::move(host);
    settings.port = port;
    settings.url = "ws://" + settings.host + ":" + std::to_string(port);
    settings.command = std::move(command);
    settings.password = std::move(password);
    return settings;
}

// The steps every successful command takes, with the last two answers given.
std::vector<ServerStep> full_script(const std::string& hello, const std::string& identified,
                                    const std::string& answer) {
    // The reads keep the exchange in step: the first takes the identification before the
    // confirmation goes out, the second takes the request before its answer.
    return {fake::send_text(hello), fake::read_frame(), fake::send_text(identified), fake::read_frame(),
            fake::send_text(answer)};
}

class ObsClient : public ::testing::Test {
  protected:
    Outcome run(ObsSettings settings, ObsLimits limits = {}) {
        return run_sync(runtime_.executor(), run_obs_command(std::move(settings), limits));
    }
    Runtime runtime_{2};
};

// Short waits for the cases where the server stays silent, which have to run into a limit to end.
const ObsLimits kShort{200ms, 200ms, 200ms};

TEST_F(ObsClient, SpeaksTheProtocolAndMapsEveryAnswer) {
    // The last four fields have defaults, so a row names them just when it departs from
    // toggle_stream on 127.0.0.1.
    struct Case {
        const char* name;
        std::vector<ServerStep> script;
        std::optional<std::string> password;
        // An empty string is still an expected error, distinct from no value: a failed request
        // with an empty comment must give exactly that.
        std::optional<std::string> error;  // none: success
        // The last line tells how the connection ended: "close none" once a response was read,
        // whatever it said, "gone" when the exchange broke off earlier, and "server closed" in the
        // case where the server closes with 4009.
        Lines seen;
        std::string command = "toggle_stream";
        std::optional<std::string> scene = std::nullopt;
        std::string host = "127.0.0.1";
        ObsLimits limits = {};
    };
    const std::string missing = texts::obs_password_missing();
    const std::string rejected_identify = texts::obs_identify_rejected();
    const std::string rejected = texts::obs_command_rejected();
    // The confirmation counts just with op as the integer 2: the string "2", 2.0, 3 and a missing
    // op are all refused before the request is sent. In the response, result must be the boolean
    // true; otherwise the comment becomes the error if it is a string, even an empty one, and a
    // number or no comment gives the general text.
    const Case cases[] = {
        {"no challenge: no authentication, even with a password stored",
         full_script(kHello, kIdentified, kSucceeded),
         "secreto",
         std::nullopt,
         {kIdentifyPlain, kToggleStream, "close none"}},
        {"the published challenge",
         full_script(kHelloWithChallenge, kIdentified, kSucceeded),
         "supersecretpassword",
         std::nullopt,
         {identify_with("1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4="), kToggleStream, "close none"}},
        {"a null challenge: salt and challenge are empty",
         full_script(kHelloNullAuthentication, kIdentified, kSucceeded),
         "pw",
         std::nullopt,
         {identify_with("3ri3xO2vtWqAVptwhT4Lnk+kp/XTS4WjDYP35MzrEOo="), kToggleStream, "close none"}},
        {"a challenge and no password: nothing is sent",
         {fake::send_text(kHelloWithChallenge)},
         std::nullopt,
         missing,
         {"gone"}},
        {"a null challenge and no password",
         {fake::send_text(kHelloNullAuthentication)},
         std::nullopt,
         missing,
         {"gone"}},
        {"a ping before the confirmation is skipped",
         {fake::send_text(kHello), fake::read_frame(), fake::ping(), fake::send_text(kIdentified),
          fake::read_frame(), fake::send_text(kSucceeded)},
         std::nullopt,
         std::nullopt,
         {kIdentifyPlain, kToggleStream, "close none"}},
        {"a binary frame before the confirmation is skipped",
         {fake::send_text(kHello), fake::read_frame(), fake::send_binary("\x01\x02"),
          fake::send_text(kIdentified), fake::read_frame(), fake::send_text(kSucceeded)},
         std::nullopt,
         std::nullopt,
         {kIdentifyPlain, kToggleStream, "close none"}},
        {"confirmation with op \"2\"",
         full_script(kHello, R"({"d":{},"op":"2"})", kSucceeded),
         std::nullopt,
         rejected_identify,
         {kIdentifyPlain, "gone"}},
        {"confirmation with op 2.0",
         full_script(kHello, R"({"d":{},"op":2.0})", kSucceeded),
         std::nullopt,
         rejected_identify,
         {kIdentifyPlain, "gone"}},
        {"confirmation with another op",
         full_script(kHello, R"({"d":{},"op":3})", kSucceeded),
         std::nullopt,
         rejected_identify,
         {kIdentifyPlain, "gone"}},
        {"confirmation without op",
         full_script(kHello, R"({"d":{}})", kSucceeded),
         std::nullopt,
         rejected_identify,
         {kIdentifyPlain, "gone"}},
        // OBS answers a wrong password by closing with 4009.
        {"closed after a wrong password",
         {fake::send_text(kHelloWithChallenge), fake::read_frame(), fake::close_with(4009)},
         "equivocada",
         texts::obs_closed_connection(),
         {identify_with(obs_auth_response("equivocada", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
                                          "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=")),
          "server closed"}},
        {"connection ended before the greeting",
         {fake::hang_up()},
         std::nullopt,
         texts::obs_no_answer(),
         {"gone"}},
        {"a greeting that is not JSON",
         {fake::send_text("hola")},
         std::nullopt,
         read_json("hola").error(),
         {"gone"}},
        {"silence instead of the greeting", {}, std::nullopt, texts::obs_read_timed_out(), {"gone"}},
        {"silence instead of the confirmation",
         {fake::send_text(kHello), fake::read_frame()},
         std::nullopt,
         texts::obs_read_timed_out(),
         {kIdentifyPlain, "gone"}},
        {"silence instead of the response",
         {fake::send_text(kHello), fake::read_frame(), fake::send_text(kIdentified), fake::read_frame()},
         std::nullopt,
         texts::obs_read_timed_out(),
         {kIdentifyPlain, kToggleStream, "gone"}},
        {"an event is taken as the response",
         full_script(kHello, kIdentified, kEvent),
         std::nullopt,
         rejected,
         {kIdentifyPlain, kToggleStream, "close none"}},
        {"a failed request answers its comment",
         full_script(kHello, kIdentified,
                     response(R"({"code":600,"comment":"No existe la escena.","result":false})")),
         std::nullopt,
         "No existe la escena.",
         {kIdentifyPlain, kToggleStream, "close none"}},
        {"a failed request without comment",
         full_script(kHello, kIdentified, response(R"({"result":false})")),
         std::nullopt,
         rejected,
         {kIdentifyPlain, kToggleStream, "close none"}},
        {"a comment that is a number",
         full_script(kHello, kIdentified, response(R"({"comment":7,"result":false})")),
         std::nullopt,
         rejected,
         {kIdentifyPlain, kToggleStream, "close none"}},
        {"an empty comment is an empty error",
         full_script(kHello, kIdentified, response(R"({"comment":"","result":false})")),
         std::nullopt,
         "",
         {kIdentifyPlain, kToggleStream, "close none"}},
        {"a result that is not the boolean true",
         full_script(kHello, kIdentified, response(R"({"comment":"x","result":"true"})")),
         std::nullopt,
         "x",
         {kIdentifyPlain, kToggleStream, "close none"}},
        {"a scene of blanks is sent as it is",
         full_script(kHello, kIdentified, kSucceeded),
         std::nullopt,
         std::nullopt,
         {kIdentifyPlain, request_line("SetCurrentProgramScene", R"({"sceneName":"   "})"), "close none"},
         "set_scene",
         "   "},
        {"mute with the default input",
         full_script(kHello, kIdentified, kSucceeded),
         std::nullopt,
         std::nullopt,
         {kIdentifyPlain, request_line("ToggleInputMute", R"({"inputName":"Mic/Aux"})"), "close none"},
         "toggle_mute_mic"},
        {"a host name is resolved",
         full_script(kHello, kIdentified, kSucceeded),
         std::nullopt,
         std::nullopt,
         {kIdentifyPlain, kToggleStream, "close none"},
         "toggle_stream",
         std::nullopt,
         "localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case, so that neither the script nor the recorded lines of one case
        // carry over to the next.
        fake::FakeObsServer server(c.script);
        auto settings = settings_for(server.port(), c.command, c.password, c.host);
        settings.scene = c.scene;
        // An error without a value never equals a string, so success cases keep their own limits.
        // The silent cases would otherwise last as long as the default ones.
        const bool waits_for_silence = c.error == texts::obs_read_timed_out();
        const auto outcome = run(settings, waits_for_silence ? kShort : c.limits);
        if (c.error) {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error(), *c.error);
            // The password must not leak into an error text. The one row with both is the closing
            // after a wrong password.
            if (c.password) {
                EXPECT_EQ(outcome.error().find(*c.password), std::string::npos);
            }
        } else {
            EXPECT_TRUE(outcome.ok()) << outcome.error();
        }
        // Must come after run(), since the record has to include how the connection ended.
        EXPECT_EQ(normalized(server.seen()), c.seen);
    }
}

TEST_F(ObsClient, RefusesBeforeConnecting) {
    struct Case {
        const char* command;
        const char* error;
    };
    // A trailing blank isn't trimmed from a command, so that name is unknown too. set_scene is a
    // known name and fails because settings_for leaves the scene unset.
    const Case cases[] = {
        {"Toggle_Stream", "comando OBS desconocido: Toggle_Stream"},  // names are compared exactly
        {"toggle_stream ", "comando OBS desconocido: toggle_stream "},
        {"set_scene", "falta el nombre de la escena"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fake::ListeningPort port;
        const auto outcome = run(settings_for(port.port(), c.command, "secreto"));
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.error);
        // The command is judged before a connection is tried, so the stored password can't have
        // gone out either.
        EXPECT_FALSE(port.was_connected());
    }
}

TEST_F(ObsClient, ReportsConnectionFailures) {
    fake::ListeningPort silent;  // accepts TCP, never answers the WebSocket handshake
    struct Case {
        const char* name;
        std::uint64_t port;
        std::string error;
    };
    // 70000 is above 65535 and must be refused as it stands; cut to 16 bits it would be 4464, and
    // another port would be tried.
    const Case cases[] = {
        {"nothing listens", fake::closed_port(), "no se pudo conectar a OBS: Connection refused"},
        {"no such TCP port", 70000, "no se pudo conectar a OBS: puerto fuera de rango: 70000"},
        {"no handshake in time", silent.port(),
         "OBS no responde (¿está abierto y con el servidor WebSocket activado?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = run(settings_for(c.port, "toggle_stream", "secreto"), kShort);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.error);
    }
    // Shows that the third case got through TCP and failed on the missing handshake, not on the
    // connection.
    EXPECT_TRUE(silent.was_connected());
}

// base64(sha256(base64(sha256(password + salt)) + challenge)), computed here step by step.
std::string expected_authentication(const std::string& password, const std::string& salt,
                                    const std::string& challenge) {
    // Two updates in a row hash the same bytes as a single one over first + second.
    auto digest_base64 = [](const std::string& first, const std::string& second) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
        EVP_DigestUpdate(context, first.data(), first.size());
        EVP_DigestUpdate(context, second.data(), second.size());
        unsigned char digest[32];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context, digest, &size);
        EVP_MD_CTX_free(context);
        // 32 bytes make 11 groups of 3, the last one padded, and so 44 characters. EVP_EncodeBlock
        // adds a terminating zero as the 45th, which the explicit length below leaves out.
        unsigned char text[45];
        EVP_EncodeBlock(text, digest, 32);
        return std::string(reinterpret_cast<char*>(text), 44);
    };
    // The inner result goes in as base64 text, not as the 32 raw bytes.
    return digest_base64(digest_base64(password, salt), challenge);
}

TEST(ObsAuthResponse, FollowsThePublishedScheme) {
    struct Case {
        const char* password;
        const char* salt;
        const char* challenge;
        const char* authentication;
    };
    // The second row is the answer expected for a null challenge in the protocol test. The third
    // has a letter outside ASCII, which takes part in the hash with all its bytes.
    const Case cases[] = {
        {"supersecretpassword", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
         "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=", "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4="},
        {"pw", "", "", "3ri3xO2vtWqAVptwhT4Lnk+kp/XTS4WjDYP35MzrEOo="},
        {"contraseña", "sal", "reto", "ngncZcLzU2Y+LM2hICEP56ciakRu9z108RIl4hX6vsE="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(obs_auth_response(c.password, c.salt, c.challenge), c.authentication);
        // Holds the local computation to the same fixed answers, which makes it fit to judge the
        // passwords below, for which there are none.
        EXPECT_EQ(expected_authentication(c.password, c.salt, c.challenge), c.authentication);
    }
    // Blanks, a tab and multi-byte characters must be hashed as they are: trimming or converting
    // them would change the digest.
    for (const char* password : {"a", "   ", "ñandú🎥", "x\ty"}) {
        SCOPED_TRACE(password);
        EXPECT_EQ(obs_auth_response(password, "s4lt", "ch4llenge"),
                  expected_authentication(password, "s4lt", "ch4llenge"));
    }
}

}  // namespace
}  // namespace qv::obs
