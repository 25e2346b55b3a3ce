// The compiled-in permission table: which shell operation a page may call, by the label of its window
// and the origin of the page, and within which scope (paths for file access, addresses for opening).
// The hub's own desktop commands are not in it; every page of ours may call those.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::shell {

// Names of the shell operations, "<facility>:<operation>". A page calls them through the bridge like a
// command; a name with a ':' is never a desktop command.
namespace op {
inline constexpr std::string_view kAutostartEnable = "autostart:enable";
inline constexpr std::string_view kAutostartDisable = "autostart:disable";
inline constexpr std::string_view kAutostartIsEnabled = "autostart:isEnabled";
inline constexpr std::string_view kDialogMessage = "dialog:message";
inline constexpr std::string_view kDialogOpen = "dialog:open";
inline constexpr std::string_view kDialogSave = "dialog:save";
inline constexpr std::string_view kFsExists = "fs:exists";
inline constexpr std::string_view kFsMkdir = "fs:mkdir";
inline constexpr std::string_view kFsReadDir = "fs:readDir";
inline constexpr std::string_view kFsReadFile = "fs:readFile";
inline constexpr std::string_view kFsReadTextFile = "fs:readTextFile";
inline constexpr std::string_view kFsReadTextFileLines = "fs:readTextFileLines";
inline constexpr std::string_view kFsWriteTextFile = "fs:writeTextFile";
inline constexpr std::string_view kShortcutIsRegistered = "globalShortcut:isRegistered";
inline constexpr std::string_view kShortcutRegister = "globalShortcut:register";
inline constexpr std::string_view kShortcutRegisterAll = "globalShortcut:registerAll";
inline constexpr std::string_view kShortcutUnregister = "globalShortcut:unregister";
inline constexpr std::string_view kShortcutUnregisterAll = "globalShortcut:unregisterAll";
inline constexpr std::string_view kOpenerOpenUrl = "opener:openUrl";
inline constexpr std::string_view kOpenerRevealItemInDir = "opener:revealItemInDir";
inline constexpr std::string_view kUpdaterCheck = "updater:check";
inline constexpr std::string_view kUpdaterDownload = "updater:download";
inline constexpr std::string_view kUpdaterInstall = "updater:install";
inline constexpr std::string_view kUpdaterDownloadAndInstall = "updater:downloadAndInstall";
inline constexpr std::string_view kEventListen = "event:listen";
inline constexpr std::string_view kEventUnlisten = "event:unlisten";
inline constexpr std::string_view kEventEmit = "event:emit";
inline constexpr std::string_view kEventEmitTo = "event:emitTo";
inline constexpr std::string_view kAppGetName = "app:getName";
inline constexpr std::string_view kAppGetVersion = "app:getVersion";
}  // namespace op

// True for a name in the shell operations' form (a ':' in it), known or not.
bool is_shell_operation_name(std::string_view name);

// Where a page comes from: our embedded web files, or anywhere else.
enum class PageOrigin { local, remote };

// The origin of a page address: local only for pages of quorvane://localhost/.
PageOrigin page_origin(std::string_view url);

// Glob patterns: "**" matches anything, "*" anything but '/', other characters themselves.
struct Scope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// A value is admitted when some allow pattern matches it and no deny pattern does.
bool scope_admits(const Scope& scope, std::string_view value);
bool glob_matches(std::string_view pattern, std::string_view value);

struct Grant {
    std::string window;  // the label of the window it applies to
    std::optional<Scope> scope;
};

// Only grants for local pages exist: a remote page never gets a shell operation.
struct PermissionTable {
    std::map<std::string, std::vector<Grant>, std::less<>> grants;  // by operation name
};

// The grants that let this window's page call the operation; nothing when the call is refused.
struct CheckedGrants {
    std::vector<const Grant*> grants;
    // The scope of the kept grants merged (allow and deny lists joined); absent when none carries one.
    std::optional<Scope> scope;
};
std::optional<CheckedGrants> check_permission(const PermissionTable& table, std::string_view operation,
                                              std::string_view window_label, PageOrigin origin);

// The program's table: "main" gets start at log-in, dialogs, file access, global shortcuts (one at a
// time), address opening, self-update and the basic queries; "tray-menu" gets event listen and
// unlisten only.
const PermissionTable& compiled_permission_table();

}  // namespace qv::shell
