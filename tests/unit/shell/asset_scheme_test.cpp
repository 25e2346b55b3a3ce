/*
 * Runs tables of addresses and paths through the functions that recognise our own pages, extract
 * and build their addresses, and pick a media type. Each address row goes through both is_own_page
 * and own_page_path, which have to agree: a path comes out exactly where the row is marked as own.
 */
#include "shell/asset_scheme.hpp"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

TEST(OwnPages, OnlyOurSchemeAndHost) {
    struct Case {
        const char* url;
        bool own;
        const char* path;  // when own
    };
    // Query and fragment are cut off and escapes decoded, so "/a%20b.js?x=1#top" becomes "/a
    // b.js". The slash after the host is required, and the scheme is compared with its case.
    const Case cases[] = {
        {"quorvane://localhost/dashboard.html", true, "/dashboard.html"},
        {"quorvane://localhost/", true, "/"},
        {"quorvane://localhost/a%20b.js?x=1#top", true, "/a b.js"},
        {"quorvane://localhost/%zz", true, "/%zz"},  // not an escape: kept as written
        {"quorvane://localhost", false, ""},
        {"quorvane://localhost.evil/x", false, ""},
        {"quorvane://app/x", false, ""},
        {"QUORVANE://localhost/x", false, ""},
        {"http://localhost/x", false, ""},
        {"data:text/html,<p>", false, ""},
        {"about:blank", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(is_own_page(c.url), c.own);
        const auto path = own_page_path(c.url);
        ASSERT_EQ(path.ok(), c.own);
        if (c.own) {
            EXPECT_EQ(*path, c.path);
        }
    }
    // Unlike the malformed %zz, %00 is a valid escape, but it decodes to a zero byte, so the
    // address is refused instead of kept.
    EXPECT_FALSE(own_page_path("quorvane://localhost/a%00b").ok());
    // The leading slash is optional; either form gives a single slash after the host.
    EXPECT_EQ(own_page_url("dashboard.html"), "quorvane://localhost/dashboard.html");
    EXPECT_EQ(own_page_url("/tray-menu.html"), "quorvane://localhost/tray-menu.html");
}

TEST(MimeTypeFor, ByExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    // The extension is compared without regard to case. An unknown one falls back to plain bytes,
    // while a missing one means a page.
    const Case cases[] = {
        {"/dashboard.html", "text/html; charset=utf-8"},
        {"/assets/index-3f.js", "text/javascript; charset=utf-8"},
        {"/assets/a.CSS", "text/css; charset=utf-8"},
        {"/fonts/inter.woff2", "font/woff2"},
        {"/icon.svg", "image/svg+xml"},
        {"/manifest.webmanifest", "application/manifest+json"},
        {"/settings", "text/html; charset=utf-8"},  // a page without extension
        {"/", "text/html; charset=utf-8"},
        {"/file.bin", "application/octet-stream"},
        {"/dir.v2/page", "text/html; charset=utf-8"},  // the dot is in a folder name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(mime_type_for(c.path), c.type);
    }
}

}  // namespace
}  // namespace qv::shell
