/*
 * Decides whether a window's page may call a shell operation, from a table built once in code. A
 * check looks up the operation, requires a local page, keeps the grants for the window's label and
 * merges their scopes. It does not test a path or address itself: the caller passes that value
 * with the merged scope to the scope test, which relies on the glob matcher.
 */
#include "shell/permissions.hpp"

#include "shell/asset_scheme.hpp"

namespace qv::shell {

bool is_shell_operation_name(std::string_view name) {
    return name.find(':') != std::string_view::npos;
}

PageOrigin page_origin(std::string_view url) {
    return is_own_page(url) ? PageOrigin::local : PageOrigin::remote;
}

// Recursive match of the whole value, not of a part: an exhausted pattern matches only an
// exhausted value.
bool glob_matches(std::string_view pattern, std::string_view value) {
    if (pattern.empty()) return value.empty();
    // Tested before the single star, which would otherwise take "**" as two stars that both stop
    // at '/'.
    if (pattern.substr(0, 2) == "**") {
        const auto rest = pattern.substr(2);
        for (std::size_t skip = 0; skip <= value.size(); ++skip)
            if (glob_matches(rest, value.substr(skip))) return true;
        return false;
    }
    if (pattern.front() == '*') {
        const auto rest = pattern.substr(1);
        for (std::size_t skip = 0; skip <= value.size(); ++skip) {
            if (glob_matches(rest, value.substr(skip))) return true;
            if (skip < value.size() && value[skip] == '/') return false;
        }
        return false;
    }
    return !value.empty() && pattern.front() == value.front() &&
           glob_matches(pattern.substr(1), value.substr(1));
}

// Deny patterns go first, so they win over any allow pattern. An empty allow list admits nothing.
bool scope_admits(const Scope& scope, std::string_view value) {
    for (const auto& pattern : scope.deny)
        if (glob_matches(pattern, value)) return false;
    for (const auto& pattern : scope.allow)
        if (glob_matches(pattern, value)) return true;
    return false;
}

// The result points into `table`, which must outlive it and keep its grant lists unchanged. An
// unknown operation, a remote page and a window without a grant are all refused alike.
std::optional<CheckedGrants> check_permission(const PermissionTable& table, std::string_view operation,
                                              std::string_view window_label, PageOrigin origin) {
    const auto entry = table.grants.find(operation);
    if (entry == table.grants.end()) return std::nullopt;
    // Every grant of the table is for local pages only.
    if (origin != PageOrigin::local) return std::nullopt;
    CheckedGrants kept;
    for (const Grant& grant : entry->second) {
        if (grant.window != window_label) continue;
        kept.grants.push_back(&grant);
        // A grant without a scope still counts but adds no patterns. Once lists are merged, a deny
        // pattern from one grant also limits what another allows.
        if (!grant.scope) continue;
        if (!kept.scope) kept.scope.emplace();
        kept.scope->allow.insert(kept.scope->allow.end(), grant.scope->allow.begin(),
                                 grant.scope->allow.end());
        kept.scope->deny.insert(kept.scope->deny.end(), grant.scope->deny.begin(), grant.scope->deny.end());
    }
    if (kept.grants.empty()) return std::nullopt;
    return kept;
}

namespace {

PermissionTable build_table() {
    PermissionTable table;
    // Appends rather than replaces, so one operation can hold grants for several windows, as
    // event:listen does for main and tray.
    auto grant = [&](std::string_view operation, std::string_view window, std::optional<Scope> scope = {}) {
        table.grants[std::string(operation)].push_back(Grant{std::string(window), std::move(scope)});
    };
    constexpr std::string_view main = "main";
    constexpr std::string_view tray = "tray-menu";

    for (auto operation : {op::kAutostartEnable, op::kAutostartDisable, op::kAutostartIsEnabled})
        grant(operation, main);
    for (auto operation : {op::kDialogMessage, op::kDialogSave, op::kDialogOpen}) grant(operation, main);
    // Every path as far as this table goes; file access narrows it to what this run's dialogs returned.
    const Scope every_path{{"**"}, {}};
    // Granted without a scope, so a check on these returns none, unlike the text file operations
    // below.
    for (auto operation : {op::kFsExists, op::kFsMkdir, op::kFsReadDir, op::kFsReadFile})
        grant(operation, main);
    for (auto operation : {op::kFsReadTextFile, op::kFsReadTextFileLines, op::kFsWriteTextFile})
        grant(operation, main, every_path);
    // Registering several shortcuts in one call is not granted to anyone.
    for (auto operation : {op::kShortcutIsRegistered, op::kShortcutRegister, op::kShortcutUnregister,
                           op::kShortcutUnregisterAll})
        grant(operation, main);
    grant(op::kOpenerOpenUrl, main, Scope{{"mailto:**", "tel:**", "http://**", "https://**"}, {}});
    grant(op::kOpenerRevealItemInDir, main);
    for (auto operation :
         {op::kUpdaterCheck, op::kUpdaterDownload, op::kUpdaterInstall, op::kUpdaterDownloadAndInstall})
        grant(operation, main);
    for (auto operation : {op::kEventListen, op::kEventUnlisten, op::kEventEmit, op::kEventEmitTo,
                           op::kAppGetName, op::kAppGetVersion})
        grant(operation, main);

    grant(op::kEventListen, tray);
    grant(op::kEventUnlisten, tray);
    // Known to the table, granted to no window.
    table.grants[std::string(op::kShortcutRegisterAll)];
    return table;
}

}  // namespace

const PermissionTable& compiled_permission_table() {
    // Built on the first call and never changed, so grant pointers taken from it stay valid while
    // the program runs.
    static const PermissionTable table = build_table();
    return table;
}

}  // namespace qv::shell
