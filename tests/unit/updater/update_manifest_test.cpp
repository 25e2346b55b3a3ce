/*
 * Checks how read_update_manifest turns a manifest's text into an error, no update, or an update
 * with a version and a signature. The manifest helper builds complete bodies with a chosen
 * version, address and platform, while hand-written bodies cover missing or mistyped members. Both
 * tests ask for linux-x86_64 with 0.1.0 as the current version, so a body offering 0.2.0 counts as
 * newer.
 */
#include "updater/update_manifest.hpp"

#include <gtest/gtest.h>

#include "unit/updater/signed_release.hpp"
#include "util/texts.hpp"

namespace qv::updater {
namespace {

using testing::base64;

// Holds line breaks and non-ASCII characters, so manifest() puts it in the JSON as base64. The
// tests expect the decoded text back, not the base64 form.
const std::string kSignature = "untrusted comment: u\nRW…\ntrusted comment: t\nG…\n";

// The arguments are spliced into the JSON without escaping, so a quote or backslash in one of them
// would break the body.
std::string manifest(const std::string& version,
                     const std::string& url = "https://descargas.example/q.tar.gz",
                     const std::string& platform = "linux-x86_64") {
    return R"({"version":")" + version +
           R"(","notes":"Mejoras","pub_date":"2026-01-01T00:00:00Z","platforms":{")" + platform +
           R"(":{"url":")" + url + R"(","signature":")" + base64(kSignature) + R"("}}})";
}

TEST(UpdateManifest, OnlyAStrictlyNewerVersionForThisPlatformIsAnUpdate) {
    const shell::SemVer current{0, 1, 0};
    struct Case {
        std::string body;
        const char* version;  // null: no update
    };
    // A newer version with no entry for the asked platform is no update rather than an error, as
    // the windows-x86_64 case shows.
    const Case cases[] = {
        {manifest("0.1.0"), nullptr},
        {manifest("0.0.9"), nullptr},
        {manifest("0.1.1"), "0.1.1"},
        {manifest("0.10.0"), "0.10.0"},  // numbers, not text, are compared
        {manifest("1.0.0"), "1.0.0"},
        {manifest("0.2.0", "https://descargas.example/q.tar.gz", "windows-x86_64"), nullptr},
        {manifest("0.2.0", "http://127.0.0.1:8080/q.tar.gz"), "0.2.0"},  // this machine only
        {manifest("0.2.0", "http://localhost/q.tar.gz"), "0.2.0"},
        {R"({"version":"0.1.0"})", nullptr},  // nothing newer: the rest is not looked at
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The result has two layers: the outer one tells whether the manifest could be read, the
        // inner one whether it holds an update. The outer one must be checked before it is
        // dereferenced.
        const auto update = read_update_manifest(c.body, current, "linux-x86_64");
        ASSERT_TRUE(update) << update.error();
        if (c.version == nullptr) {
            EXPECT_FALSE(*update);
            continue;
        }
        ASSERT_TRUE(*update);
        EXPECT_EQ((*update)->version, c.version);
        EXPECT_EQ((*update)->signature, kSignature);
    }
}

TEST(UpdateManifest, RefusesManifestsItCannotTrust) {
    const shell::SemVer current{0, 1, 0};
    struct Case {
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {"{}", texts::update_manifest_invalid("falta 'version'")},
        {R"({"version":2})", texts::update_manifest_invalid("falta 'version'")},
        {R"({"version":"v0.2.0"})", texts::update_manifest_invalid("versión no válida: v0.2.0")},
        {R"({"version":"0.2.0-beta.1"})", texts::update_manifest_invalid("versión no válida: 0.2.0-beta.1")},
        {R"({"version":"0.2.0"})", texts::update_manifest_invalid("falta 'platforms'")},
        {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://a/b"}}})",
         texts::update_manifest_invalid("falta 'url' o 'signature' de linux-x86_64")},
        {manifest("0.2.0", "http://descargas.example/q.tar.gz"),
         texts::update_manifest_invalid(
             "dirección del paquete no permitida: http://descargas.example/q.tar.gz")},
        {manifest("0.2.0", "http://127.0.0.1.example/q.tar.gz"),
         texts::update_manifest_invalid(
             "dirección del paquete no permitida: http://127.0.0.1.example/q.tar.gz")},
        {manifest("0.2.0", "file:///tmp/q.tar.gz"),
         texts::update_manifest_invalid("dirección del paquete no permitida: file:///tmp/q.tar.gz")},
        {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://a/b","signature":"no!"}}})",
         texts::update_signature_unreadable()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto update = read_update_manifest(c.body, current, "linux-x86_64");
        // A body accepted by mistake gives "" here and so fails against the expected error text.
        EXPECT_EQ(update.ok() ? "" : update.error(), c.error);
    }
    // The cause comes from the JSON reader, so just the fixed start of the message is compared.
    // rfind with position 0 can match at the very beginning and nowhere else.
    const auto broken = read_update_manifest("{", current, "linux-x86_64");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind(texts::update_manifest_invalid(""), 0), 0u) << broken.error();
}

}  // namespace
}  // namespace qv::updater
