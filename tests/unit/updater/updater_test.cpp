/*
 * Checks the two steps that tie a package to its version: signed_version finds the version word in
 * a signature's trusted comment, and verify_package compares the signed version with the offered
 * one and the offered one with the running one. The signatures are made on the spot with a test
 * key pair, whose public half goes through parse_public_key_setting first.
 */
#include "updater/updater.hpp"

#include <gtest/gtest.h>

#include "unit/updater/signed_release.hpp"
#include "util/texts.hpp"

namespace qv::updater {
namespace {

TEST(SignedVersion, IsTheOneVersionWordOfTheTrustedComment) {
    struct Case {
        const char* comment;
        std::optional<std::string_view> version;
    };
    const Case cases[] = {
        {"version:0.2.0", "0.2.0"},
        {"timestamp:1760000000 file:quorvane-0.2.0.tar.gz version:0.2.0", "0.2.0"},
        {"version:0.2.0 hashed", "0.2.0"},
        {"timestamp:1760000000 file:quorvane-0.2.0.tar.gz", std::nullopt},  // a file name is not a version
        {"version:0.2.0 version:9.9.9", std::nullopt},                      // two name none
        {"versión de prueba", std::nullopt},
        {"myversion:0.2.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        // nullopt stands for both no version word and more than one, so a caller can't tell these
        // apart from the result.
        EXPECT_EQ(signed_version(c.comment), c.version);
    }
}

TEST(VerifyPackage, TakesOnlyTheSignedVersionAndOnlyWhenItIsNewer) {
    const testing::KeyPair key;
    const auto public_key = parse_public_key_setting(key.setting());
    ASSERT_TRUE(public_key) << public_key.error();
    const std::string package = testing::good_package();
    const shell::SemVer running{0, 2, 0};
    struct Case {
        const char* name;
        std::string signed_as;
        std::string offered;
        std::string error;  // empty: accepted
    };
    // In the second case 9.9.9 is newer than the running 0.2.0, so it is the mismatch with the
    // signed 0.0.5 that refuses it. In the last, latest matches what was signed and is refused
    // because it does not count as newer.
    const Case cases[] = {
        {"newer, as signed", "0.3.0", "0.3.0", ""},
        {"signed as another version", "0.0.5", "9.9.9", texts::update_signature_other_version("9.9.9")},
        {"the running version", "0.2.0", "0.2.0", texts::update_not_newer("0.2.0", "0.2.0")},
        {"older", "0.1.9", "0.1.9", texts::update_not_newer("0.1.9", "0.2.0")},
        {"not a version", "latest", "latest", texts::update_not_newer("latest", "0.2.0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The package is the same in all cases; just the signed and the offered version change.
        const auto verified =
            verify_package(*public_key, key.sign(package, false, c.signed_as), package, c.offered, running);
        EXPECT_EQ(verified.ok() ? "" : verified.error(), c.error);
    }
}

}  // namespace
}  // namespace qv::updater
