/*
 * Covers the permission decision layer by layer. check_permission looks up operation, window label
 * and page origin in the compiled table and returns a grant or nothing. A grant may carry a scope,
 * and then scope_admits has to test the concrete value against allow and deny patterns, so for
 * such operations the grant alone is not the full answer. The tests follow that order: the table,
 * the address scope, then the glob matching.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include "util/texts.hpp"

namespace qv::shell {
namespace {

constexpr const char* kMainPage = "quorvane://localhost/dashboard.html";
constexpr const char* kTrayPage = "quorvane://localhost/tray-menu.html";

TEST(PermissionTable, GrantsByOperationWindowAndOrigin) {
    // "scoped" means granted, but with a limit still to be checked against the argument; "allowed"
    // carries no such limit.
    enum Expect { allowed, scoped, refused };
    struct Case {
        std::string_view operation;
        const char* window;
        const char* url;
        Expect expect;
    };
    const Case cases[] = {
        {op::kAutostartEnable, "main", kMainPage, allowed},
        {op::kAutostartDisable, "main", kMainPage, allowed},
        {op::kAutostartIsEnabled, "main", kMainPage, allowed},
        {op::kDialogOpen, "main", kMainPage, allowed},
        {op::kDialogSave, "main", kMainPage, allowed},
        {op::kDialogMessage, "main", kMainPage, allowed},
        {op::kFsExists, "main", kMainPage, allowed},
        {op::kFsReadDir, "main", kMainPage, allowed},
        {op::kFsReadTextFile, "main", kMainPage, scoped},
        {op::kFsReadTextFileLines, "main", kMainPage, scoped},
        {op::kFsWriteTextFile, "main", kMainPage, scoped},
        {op::kShortcutRegister, "main", kMainPage, allowed},
        {op::kShortcutUnregisterAll, "main", kMainPage, allowed},
        {op::kShortcutRegisterAll, "main", kMainPage, refused},  // several at once: granted to nobody
        {op::kOpenerOpenUrl, "main", kMainPage, scoped},
        {op::kOpenerRevealItemInDir, "main", kMainPage, allowed},
        {op::kUpdaterDownloadAndInstall, "main", kMainPage, allowed},
        {op::kEventListen, "main", kMainPage, allowed},
        {op::kEventEmit, "main", kMainPage, allowed},
        // The mini-menu may only subscribe to events.
        {op::kEventListen, "tray-menu", kTrayPage, allowed},
        {op::kEventUnlisten, "tray-menu", kTrayPage, allowed},
        {op::kEventEmit, "tray-menu", kTrayPage, refused},
        {op::kFsWriteTextFile, "tray-menu", kTrayPage, refused},
        {op::kFsReadTextFile, "tray-menu", kTrayPage, refused},
        {op::kAutostartEnable, "tray-menu", kTrayPage, refused},
        {op::kOpenerOpenUrl, "tray-menu", kTrayPage, refused},
        // A remote page gets nothing, whatever its window.
        {op::kEventListen, "main", "https://example.com/", refused},
        {op::kAutostartEnable, "main", "http://127.0.0.1:1430/", refused},
        {op::kEventListen, "tray-menu", "quorvane://localhostevil/x.html", refused},
        // A window the table does not name, an operation it does not know, a label in another case.
        {op::kEventListen, "automation", kMainPage, refused},
        {"fs:remove", "main", kMainPage, refused},
        {op::kAutostartEnable, "Main", kMainPage, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.window + " " + c.url);
        // The address counts only through its origin, and the host is compared whole:
        // "localhostevil" is not taken for "localhost".
        const auto granted =
            check_permission(compiled_permission_table(), c.operation, c.window, page_origin(c.url));
        EXPECT_EQ(granted.has_value(), c.expect != refused);
        // A refused row has no grant whose scope could be looked at.
        if (granted) {
            EXPECT_EQ(granted->scope.has_value(), c.expect == scoped);
        }
    }
    EXPECT_EQ(texts::not_allowed_by_acl(op::kFsWriteTextFile), "Command fs:writeTextFile not allowed by ACL");
}

TEST(PermissionTable, AddressScopeAdmitsWebMailAndPhoneOnly) {
    // The origin is passed in directly, so the result rests on the table and not on how an address
    // is read.
    const auto granted =
        check_permission(compiled_permission_table(), op::kOpenerOpenUrl, "main", PageOrigin::local);
    // Both parts are needed before the loop below dereferences the scope.
    ASSERT_TRUE(granted && granted->scope);
    struct Case {
        const char* url;
        bool admitted;
    };
    // A bare "https:" and the longer scheme "httpsx" are both refused, so comparing only the first
    // letters would fail here. Plain http passes too, even for a loopback address with a port.
    const Case cases[] = {
        {"https://example.com/a/b?c=d", true}, {"http://127.0.0.1:8788/callback", true},
        {"mailto:hola@example.com", true},     {"tel:+34600000000", true},
        {"file:///etc/passwd", false},         {"javascript:alert(1)", false},
        {"ftp://example.com/", false},         {"https:", false},
        {"httpsx://example.com", false},       {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(scope_admits(*granted->scope, c.url), c.admitted);
    }
}

TEST(Glob, StarStaysInOneFolderAndDoubleStarCrossesThem) {
    struct Case {
        const char* pattern;
        const char* value;
        bool matches;
    };
    // A pattern has to cover the whole value, so "*.json" rejects "perfil.jsonx". Letters are
    // compared with their case, and a double star also matches an empty value.
    const Case cases[] = {
        {"**", "/home/ana/.ssh/id_ed25519", true}, {"**", "", true},
        {"/tmp/*", "/tmp/a.json", true},           {"/tmp/*", "/tmp/x/a.json", false},
        {"/tmp/**", "/tmp/x/a.json", true},        {"*.json", "perfil.json", true},
        {"*.json", "perfil.jsonx", false},         {"a", "A", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.value);
        EXPECT_EQ(glob_matches(c.pattern, c.value), c.matches);
    }
    // The first list allows and the second denies. "/etc/passwd" matches both and is refused;
    // "/home/a" below matches only the first and passes.
    EXPECT_FALSE(scope_admits(Scope{{"**"}, {"/etc/**"}}, "/etc/passwd"));  // deny wins
    EXPECT_TRUE(scope_admits(Scope{{"**"}, {"/etc/**"}}, "/home/a"));
}

}  // namespace
}  // namespace qv::shell
