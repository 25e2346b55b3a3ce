/*
 * Checks how parse_obs_settings turns a command's JSON into an address, a scene, a source and a
 * password, and how it uses the credential store on the way. Each test hands it a
 * FakeCredentialStore: entries seeds or shows the stored secret, calls records the reads and
 * writes in order, and failing makes an operation fail. The password cases rest on one order: the
 * command is checked first, then the store is read, and only if that gives no usable secret is the
 * password from the JSON written into it.
 */
#include "obs/settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "obs/fake/credential_store.hpp"
#include "obs/password_store.hpp"

namespace qv::obs {
namespace {

using Strings = std::vector<std::string>;
const std::string kTarget(kObsCredentialTarget);

TEST(ParseObsSettings, ReadsAddressSceneAndSource) {
    struct Case {
        const char* data;
        const char* url;
        std::optional<std::string> scene;
        std::optional<std::string> source;
    };
    // A port counts only as a non-negative JSON integer: the text "4456", -1, 4460.5, 4460.0 and
    // true all fall back to 4455. There is no upper bound, so 70000 and even the largest 64-bit
    // unsigned value reach the URL unchanged. An empty or non-text host falls back to 127.0.0.1.
    // Scene and source are absent when empty or not text.
    const Case cases[] = {
        {R"({"command":"toggle_stream"})", "ws://127.0.0.1:4455", std::nullopt, std::nullopt},
        {R"({"command":"c","host":"","port":"4456"})", "ws://127.0.0.1:4455", std::nullopt, std::nullopt},
        {R"({"command":"c","host":"estudio","port":4460})", "ws://estudio:4460", std::nullopt, std::nullopt},
        {R"({"command":"c","host":" ","port":0})", "ws:// :0", std::nullopt,
         std::nullopt},  // blanks are kept
        {R"({"command":"c","host":7,"port":70000})", "ws://127.0.0.1:70000", std::nullopt, std::nullopt},
        {R"({"command":"c","port":18446744073709551615})", "ws://127.0.0.1:18446744073709551615",
         std::nullopt, std::nullopt},
        {R"({"command":"c","port":-1})", "ws://127.0.0.1:4455", std::nullopt, std::nullopt},
        {R"({"command":"c","port":4460.5})", "ws://127.0.0.1:4455", std::nullopt, std::nullopt},
        {R"({"command":"c","port":4460.0})", "ws://127.0.0.1:4455", std::nullopt, std::nullopt},
        {R"({"command":"c","port":true})", "ws://127.0.0.1:4455", std::nullopt, std::nullopt},
        {R"({"command":"c","scene":"Juego","source":"Mic"})", "ws://127.0.0.1:4455", "Juego", "Mic"},
        {R"({"command":"c","scene":"   ","source":" "})", "ws://127.0.0.1:4455", "   ", " "},
        {R"({"command":"c","scene":"","source":""})", "ws://127.0.0.1:4455", std::nullopt, std::nullopt},
        {R"({"command":"c","scene":1,"source":null})", "ws://127.0.0.1:4455", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        FakeCredentialStore store;
        const auto settings = parse_obs_settings(json::parse(c.data), store);
        ASSERT_TRUE(settings.ok()) << settings.error();
        EXPECT_EQ(settings->url, c.url);
        EXPECT_EQ(settings->scene, c.scene);
        EXPECT_EQ(settings->source, c.source);
        // The store is empty and no case carries a password, so none may be made up, whatever the
        // other members hold.
        EXPECT_EQ(settings->password, std::nullopt);
    }
}

TEST(ParseObsSettings, NeedsACommandBeforeTouchingTheStore) {
    // A document that is not an object (null, an array, a bare string) gives the same error as a
    // missing, empty or non-text command.
    for (const char* data : {R"({})", R"({"command":""})", R"({"command":5,"password":"p"})", "null", "[]",
                             R"("toggle_stream")"}) {
        SCOPED_TRACE(data);
        FakeCredentialStore store;
        // A secret is in place that a read would find, so the empty call log below shows that the
        // command is checked before the store is read.
        store.entries[kTarget] = {"Quorvane", "guardada"};
        const auto settings = parse_obs_settings(json::parse(data), store);
        ASSERT_FALSE(settings.ok());
        EXPECT_EQ(settings.error(), "falta el 'command' de OBS");
        EXPECT_TRUE(store.calls.empty());
    }
    // A single blank is not empty: it passes as a command and comes back untrimmed.
    FakeCredentialStore store;
    const auto settings = parse_obs_settings(json::parse(R"({"command":" "})"), store);
    ASSERT_TRUE(settings.ok());
    EXPECT_EQ(settings->command, " ");
}

TEST(ParseObsSettings, PrefersTheStoredPasswordAndMovesALegacyOneIn) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;  // raw bytes in the store
        const char* data;
        std::optional<std::string> password;
        // The expected log in order; a write after the read means that the password from the JSON
        // was moved in.
        Strings calls;
        // The raw secret left afterwards. nullopt means that no entry may exist, which is not the
        // same as an entry with an empty secret.
        std::optional<std::string> stored_after;
        // Whether the store now holds the password given in the JSON: true after a move or when
        // both already match, false when they differ or the JSON has no usable one.
        bool legacy_in_store;
    };
    const std::string read = "read " + kTarget;
    const std::string write = "write " + kTarget;
    // A usable stored secret ends the search after one read, so "A" beats "B" and "B" is not
    // written. The bytes \xff\xfe are no valid UTF-8 and count as no password, so "B" replaces
    // them. An empty stored secret also gives no password, but with none in the JSON it is left as
    // it is.
    const Case cases[] = {
        {"stored wins over a different legacy one",
         "A",
         R"({"command":"c","password":"B"})",
         "A",
         {read},
         "A",
         false},
        {"stored equals the legacy one", "A", R"({"command":"c","password":"A"})", "A", {read}, "A", true},
        {"stored, none in the data", "A", R"({"command":"c"})", "A", {read}, "A", false},
        {"legacy one moved in",
         std::nullopt,
         R"({"command":"c","password":"B"})",
         "B",
         {read, write},
         "B",
         true},
        {"legacy one moved in, unknown command",
         std::nullopt,
         R"({"command":"nada","password":" "})",
         " ",
         {read, write},
         " ",
         true},
        {"store holds bytes that are not UTF-8",
         std::string("\xff\xfe"),
         R"({"command":"c","password":"B"})",
         "B",
         {read, write},
         "B",
         true},
        {"store holds an empty secret",
         std::string(),
         R"({"command":"c"})",
         std::nullopt,
         {read},
         std::string(),
         false},
        {"empty legacy one",
         std::nullopt,
         R"({"command":"c","password":""})",
         std::nullopt,
         {read},
         std::nullopt,
         false},
        {"legacy one not a text",
         std::nullopt,
         R"({"command":"c","password":1234})",
         std::nullopt,
         {read},
         std::nullopt,
         false},
        {"no password anywhere",
         std::nullopt,
         R"({"command":"c"})",
         std::nullopt,
         {read},
         std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCredentialStore store;
        // The entry belongs to the user "otro", which shows that the secret is used whatever user
        // name is stored with it.
        if (c.stored) store.entries[kTarget] = {"otro", *c.stored};
        const auto settings = parse_obs_settings(json::parse(c.data), store);
        ASSERT_TRUE(settings.ok()) << settings.error();
        EXPECT_EQ(settings->password, c.password);
        EXPECT_EQ(settings->legacy_password_in_store, c.legacy_in_store);
        EXPECT_EQ(store.calls, c.calls);
        if (c.stored_after) {
            // The count comes first because indexing with [] would create a missing entry and hide
            // its absence.
            ASSERT_EQ(store.entries.count(kTarget), 1u);
            EXPECT_EQ(store.entries[kTarget].secret, *c.stored_after);
        } else {
            EXPECT_EQ(store.entries.count(kTarget), 0u);
        }
    }
}

TEST(ParseObsSettings, LaterCommandsReadTheMovedPasswordFromTheStore) {
    FakeCredentialStore store;
    // Seeds the store through the function itself. The later call has no password in its JSON, so
    // it can get "B" only from the entry written here.
    ASSERT_TRUE(parse_obs_settings(json::parse(R"({"command":"c","password":"B"})"), store).ok());
    EXPECT_EQ(store.entries[kTarget].user, "Quorvane");
    const auto later = parse_obs_settings(json::parse(R"({"command":"c"})"), store);
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(later->password, "B");
    EXPECT_TRUE(obs_password_status(store));
}

TEST(ParseObsSettings, UsesTheLegacyPasswordWhenTheStoreFails) {
    struct Case {
        const char* failing;
        std::string err;  // what standard error shows
        bool legacy_in_store;
    };
    const Case cases[] = {
        // An unreadable store counts as empty; the copy then goes in.
        {"read", "", true},
        {"write",
         "[obs] no se pudo migrar la contraseña al almacén: no se pudo guardar la credencial: fallo simulado "
         "del "
         "almacén\n",
         false},
    };
    const std::string password = "clave-muy-secreta";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        FakeCredentialStore store;
        store.failing.insert(c.failing);
        ::testing::internal::CaptureStderr();
        const auto settings =
            parse_obs_settings(json{{"command", "toggle_stream"}, {"password", password}}, store);
        // Ends the capture before the first ASSERT, which would otherwise leave the test with
        // standard error still redirected.
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(settings.ok()) << settings.error();
        // Neither failure stops the command: the password from the JSON is returned even when it
        // could not be stored.
        EXPECT_EQ(settings->password, password);
        EXPECT_EQ(settings->legacy_password_in_store, c.legacy_in_store);
        EXPECT_EQ(err, c.err);
        // The failed write is reported on standard error, so the message must not carry the
        // password along.
        EXPECT_EQ(err.find(password), std::string::npos);
    }
}

}  // namespace
}  // namespace qv::obs
