/*
 * Checks how the OBS password is read, written and deleted through FakeCredentialStore, which
 * keeps its entries in memory, logs calls and fails the operations it is told to. Each case builds
 * its own store, so nothing carries over between rows. Earlier contents are planted straight into
 * the entries, which lets a case start from bytes that are not valid text.
 */
#include "obs/password_store.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "obs/credential_store.hpp"
#include "obs/fake/credential_store.hpp"

namespace qv::obs {
namespace {

using Strings = std::vector<std::string>;
const std::string kTarget(kObsCredentialTarget);

TEST(ReadCredential, GivesOnlyNonEmptyUtf8Text) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool read_fails;
        std::optional<std::string> text;
    };
    // A missing entry, an empty one, invalid bytes and a failing read all come out as nullopt,
    // while blanks count as a password. The bytes ED A0 80 would encode U+D800, which UTF-8
    // forbids. The NUL case passes its length of 3, as a plain literal would stop at "a".
    const Case cases[] = {
        {"absent", std::nullopt, false, std::nullopt},
        {"plain", "abc", false, "abc"},
        {"non-ASCII letters", "contraseña ñandú", false, "contraseña ñandú"},
        {"blanks", "   ", false, "   "},
        {"empty", "", false, std::nullopt},
        {"not UTF-8", std::string("\xff\xfe", 2), false, std::nullopt},
        {"a lone surrogate", std::string("\xed\xa0\x80"), false, std::nullopt},
        {"an embedded NUL is still text", std::string("a\0b", 3), false, std::string("a\0b", 3)},
        {"the store cannot be read", "abc", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCredentialStore store;
        if (c.stored) store.entries[kTarget] = {"Quorvane", *c.stored};
        if (c.read_fails) store.failing.insert("read");
        EXPECT_EQ(read_credential(store, kTarget), c.text);
        // The status must agree with the read: an entry that gives no text counts as no password
        // set.
        EXPECT_EQ(obs_password_status(store), c.text.has_value());
    }
}

TEST(SetObsPassword, WritesOrDeletesTheOneEntry) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string password;
        Strings calls;
        std::optional<std::string> after;
    };
    const std::string write = "write " + kTarget;
    const std::string remove = "delete " + kTarget;
    // Only "" means delete, and the delete is issued even when there is no entry; three blanks are
    // written like any other password.
    const Case cases[] = {
        {"empty with no entry", std::nullopt, "", {remove}, std::nullopt},
        {"empty removes the entry", "vieja", "", {remove}, std::nullopt},
        {"a password", std::nullopt, "nueva", {write}, "nueva"},
        {"replaces the old one", "vieja", "nueva", {write}, "nueva"},
        {"blanks are stored as they are", std::nullopt, "   ", {write}, "   "},
        {"non-ASCII letters", std::nullopt, "contraseña", {write}, "contraseña"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCredentialStore store;
        if (c.before) store.entries[kTarget] = {"Quorvane", *c.before};
        const auto done = obs_set_password(store, c.password);
        EXPECT_TRUE(done.ok()) << done.error();
        // Compared before the reads below, so the list holds only what setting the password did.
        EXPECT_EQ(store.calls, c.calls);
        EXPECT_EQ(read_credential(store, kTarget), c.after);
        if (c.after) {
            EXPECT_EQ(store.entries[kTarget].user, "Quorvane");
        }
        EXPECT_EQ(obs_password_status(store), c.after.has_value());
    }
}

TEST(SetObsPassword, ReportsStoreFailuresWithoutThePassword) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        const char* failing;
        std::string password;
        std::optional<std::string> error;  // none: success
    };
    const std::string secret = "clave-muy-secreta";
    // A failed delete is an error only while a password can still be read afterwards. With no
    // entry, or with the single byte FF, there is nothing usable left, so the same failure counts
    // as success.
    const Case cases[] = {
        {"write fails", std::nullopt, "write", secret,
         "no se pudo guardar la credencial: fallo simulado del almacén"},
        {"delete fails, entry still readable", secret, "delete", "",
         "no se pudo borrar la credencial: fallo simulado del almacén"},
        {"delete fails, nothing was stored", std::nullopt, "delete", "", std::nullopt},
        {"delete fails, entry unreadable as text", std::string("\xff"), "delete", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCredentialStore store;
        if (c.before) store.entries[kTarget] = {"Quorvane", *c.before};
        store.failing.insert(c.failing);
        const auto done = set_obs_password(store, c.password);
        if (c.error) {
            ASSERT_FALSE(done.ok());
            EXPECT_EQ(done.error(), *c.error);
            // In the delete case the secret is the stored entry, not the argument, so neither may
            // leak into the message.
            EXPECT_EQ(done.error().find(secret), std::string::npos);
        } else {
            EXPECT_TRUE(done.ok()) << done.error();
        }
    }
}

}  // namespace
}  // namespace qv::obs
