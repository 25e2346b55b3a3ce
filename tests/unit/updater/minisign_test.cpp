/*
 * Checks how minisign signatures and the configured public key are read and verified. KeyPair gets
 * genuine keys and signatures from the minisign tool; the tests then alter that text and compare
 * the resulting error. A setting goes through parse_public_key_setting and a signature file
 * through parse_minisign_signature; verify_minisign joins both results with the message, so errors
 * of form and of verification come from different steps.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "unit/updater/signed_release.hpp"
#include "util/texts.hpp"

namespace qv::updater {
namespace {

using testing::base64;
using testing::KeyPair;

// The signature line's key id replaced by `key`'s: what a forger would try with a key of their own.
std::string with_key_id_of(const std::string& signature_file, const KeyPair& key) {
    const auto pub = *decode_base64(key.setting());
    // 56 Base64 characters are 42 bytes: two algorithm letters, eight of key id and 32 of key.
    // Hence offset 2 and length 8, the same place the id has in a signature line.
    const auto key_line = pub.substr(pub.find('\n') + 1, 56);
    const auto key_id = decode_base64(key_line)->substr(2, 8);
    const auto first_end = signature_file.find('\n');
    const auto second_end = signature_file.find('\n', first_end + 1);
    // Just the second line is rebuilt. The signature bytes after the id remain those of the other
    // key, so the id matches and the cryptographic check has to fail.
    auto line = *decode_base64(signature_file.substr(first_end + 1, second_end - first_end - 1));
    line.replace(2, 8, key_id);
    return signature_file.substr(0, first_end + 1) + base64(line) + signature_file.substr(second_end);
}

std::string with_trusted_comment(const std::string& signature_file, const std::string& comment) {
    // The leading line break keeps the search from matching inside "untrusted comment: " on the
    // first line; + 1 steps over it, so the break is kept.
    const auto start = signature_file.find("\ntrusted comment: ") + 1;
    const auto end = signature_file.find('\n', start);
    return signature_file.substr(0, start) + "trusted comment: " + comment + signature_file.substr(end);
}

TEST(Minisign, TakesOnlyASignatureOfTheConfiguredKeyOverTheseBytes) {
    const KeyPair ours;
    const KeyPair other;
    const std::string package = "paquete\x01\x02";
    struct Case {
        const char* name;
        std::string signature;
        std::string message;
        std::string error;  // empty: verifies
    };
    const Case cases[] = {
        {"hashed", ours.sign(package), package, ""},
        {"legacy", ours.sign(package, true), package, ""},
        {"other bytes", ours.sign(package), package + "x", texts::update_signature_invalid()},
        {"legacy, other bytes", ours.sign(package, true), "", texts::update_signature_invalid()},
        {"other key", other.sign(package), package, texts::update_signature_other_key()},
        {"other key under our id", with_key_id_of(other.sign(package), ours), package,
         texts::update_signature_invalid()},
        // The global signature covers the trusted comment: it cannot be rewritten.
        {"comment changed", with_trusted_comment(ours.sign(package), "versión 9.9.9"), package,
         texts::update_signature_invalid()},
    };
    const auto key = parse_public_key_setting(ours.setting());
    ASSERT_TRUE(key) << key.error();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto signature = parse_minisign_signature(c.signature);
        // The altered files must still parse: the errors in the table belong to verification,
        // which needs a signature to work on.
        ASSERT_TRUE(signature) << signature.error();
        const auto verified = verify_minisign(*key, *signature, c.message);
        if (c.error.empty())
            EXPECT_TRUE(verified) << verified.error();
        else
            EXPECT_EQ(verified.ok() ? "" : verified.error(), c.error);
    }
}

TEST(Minisign, RefusesSignatureFilesItCannotRead) {
    const KeyPair ours;
    const auto good = ours.sign("x");
    // Offset where a line starts, counted from 0: lines_from(3) is the fourth line, the global
    // signature, so substr(0, lines_from(3)) keeps the first three.
    const auto lines_from = [&good](std::size_t line) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < line; ++i) at = good.find('\n', at) + 1;
        return at;
    };
    // 74 bytes is the right length for a signature line (2 + 8 + 64), so "XX" fails on its
    // algorithm letters; "RWQ=" is too short to hold even a key id.
    const std::string cases[] = {
        "",
        "untrusted comment: x\n",
        good.substr(0, lines_from(3)),                                          // no global signature
        "comentario\n" + good.substr(lines_from(1)),                            // first line not a comment
        good.substr(0, lines_from(1)) + "RWQ=\n" + good.substr(lines_from(2)),  // short signature line
        good.substr(0, lines_from(1)) + base64(std::string(74, 'X')) + "\n" +
            good.substr(lines_from(2)),  // "XX"
        good.substr(0, lines_from(3)) + "no es base64!\n",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        const auto parsed = parse_minisign_signature(text);
        EXPECT_EQ(parsed.ok() ? "" : parsed.error(), texts::update_signature_unreadable());
    }
}

TEST(Minisign, ReadsThePublicKeySettingAsTheWholeKeyFile) {
    const KeyPair ours;
    const auto file = *decode_base64(ours.setting());
    const auto key_line = file.substr(file.find('\n') + 1, 56);
    struct Case {
        std::string setting;
        bool ok;
    };
    // "Ed" with eight bytes lacks the 32 of the key. "ED" with 40 has the right 42 and fails on
    // its letters: a key says "Ed".
    const Case cases[] = {
        {ours.setting(), true},
        {base64(file + "\n"), true},                            // a trailing line break changes nothing
        {base64("untrusted comment: x\r\n" + key_line), true},  // nor Windows line ends
        {key_line, false},  // the key line alone is not the setting's form
        {base64(key_line), false},
        {base64("untrusted comment: x\n" + base64("Ed" + std::string(8, 'i'))), false},
        {base64("untrusted comment: x\n" + base64("ED" + std::string(40, 'k'))), false},
        {"%%%", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const auto key = parse_public_key_setting(c.setting);
        EXPECT_EQ(key.ok(), c.ok);
        if (!c.ok && !key.ok()) {
            EXPECT_EQ(key.error(), texts::update_setting_invalid("update_public_key"));
        }
    }
}

}  // namespace
}  // namespace qv::updater
