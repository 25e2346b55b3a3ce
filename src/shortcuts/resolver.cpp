/*
 * Turns a dropped path or web address into an AppEntry. resolve_shortcut_file chooses a branch by
 * address or file extension; a branch fills the target and may leave a finished icon, or a path in
 * icon_source that local_icon tries afterwards. The name is settled last, by shortcut_name, and
 * finish trims the fields. A web address is the exception: it returns early with the page's own
 * title and icon. A file that cannot be read or parsed still gives an entry instead of an error.
 */
#include "shortcuts/resolver.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "desktop/icon_files.hpp"
#include "shortcuts/internet_shortcut.hpp"
#include "shortcuts/picture.hpp"
#include "shortcuts/shell_link.hpp"
#include "shortcuts/text.hpp"
#include "util/ascii_case.hpp"
#include "util/base64.hpp"

namespace qv::shortcuts {

namespace {

namespace fs = std::filesystem;

bool file_exists(const std::string& path) {
    // A path with a NUL byte would be cut short by the system and name another file.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    struct stat info {};
    // stat follows symbolic links, so a dangling link does not count, while a directory does.
    return ::stat(path.c_str(), &info) == 0;
}

// An icon for a local file: the file itself when it is a picture, else the icon of the application it
// is (a program that an installed desktop entry runs).
std::string local_icon(const std::string& source, const ResolverContext& context) {
    if (!file_exists(source)) return "";
    if (const auto picture = picture_file_png(source)) return base64_encode(*picture);
    if (const auto png = desktop::executable_icon_png(source, context.icons)) return base64_encode(*png);
    return "";
}

std::string joined(const std::vector<std::string>& words, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i) {
        // With from = 1 the program itself is left out: {"app", "-n", "x"} gives "-n x".
        if (i > from) text += ' ';
        text += words[i];
    }
    return text;
}

std::string host_without_www(const std::string& url) {
    const auto parts = parse_web_url(url);
    if (!parts) return "";
    return parts->host.rfind("www.", 0) == 0 ? parts->host.substr(4) : parts->host;
}

AppEntry finish(AppEntry entry) {
    entry.target = std::string(trim_white_space(entry.target));
    entry.name = std::string(trim_white_space(entry.name));
    entry.args = std::string(trim_white_space(entry.args));
    return entry;
}

}  // namespace

std::string file_name_without_extension(std::string_view path) {
    const auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Only the last extension goes: "/srv/notes.tar.gz" gives "notes.tar".
    const auto dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string shortcut_name(std::string_view base_name, std::string_view target) {
    // Static, so the expressions are compiled once, on the first call.
    static const std::regex browser_suffix(
        "\\s+-\\s+(Google Chrome|Mozilla Firefox|Microsoft Edge|Safari|Opera|Brave)$", std::regex::icase);
    // Matches a whole name of 20 or more hex digits, "_" and "-", such as a 36-character UUID.
    static const std::regex identifier("^[0-9a-fA-F_-]{20,}$");
    std::string name = std::regex_replace(std::string(base_name), browser_suffix, "");
    name = std::string(trim_white_space(name));
    // Such an identifier says nothing to a reader, so a web shortcut takes its host as the name
    // instead.
    if (is_web_url(target) && std::regex_match(name, identifier))
        name = host_without_www(std::string(target));
    // Cutting by code points splits no UTF-8 character; the cut may end on a space, hence the
    // second trim.
    return std::string(trim_end_white_space(first_code_points(name, kMaxNameLength)));
}

AppEntry resolve_shortcut_file(const std::string& path, const std::string& stem,
                               const ResolverContext& context) {
    AppEntry entry;
    if (is_web_url(path)) {
        entry.target = path;
        const auto info = get_web_info(path, context.http, context.web);
        entry.icon_base64 = info.icon_base64;
        // A page without a title goes by its address.
        const std::string name = info.title.empty() ? path : info.title;
        entry.name = std::string(trim_end_white_space(first_code_points(name, kMaxNameLength)));
        return finish(std::move(entry));
    }

    std::optional<std::string> icon_source;
    std::optional<std::string> own_name;  // a name the file itself gives
    if (ends_with_ignoring_ascii_case(path, ".url")) {
        const auto text = desktop::read_small_file(path, kMaxShortcutFileBytes);
        const auto shortcut = text ? parse_internet_shortcut(*text) : InternetShortcut{};
        entry.target = shortcut.url;
        if (is_web_url(entry.target)) {
            entry.icon_base64 = get_web_info(entry.target, context.http, context.web).icon_base64;
        } else if (file_exists(shortcut.icon_file)) {
            icon_source = shortcut.icon_file;  // a custom protocol's launcher names its own icon
        }
    } else if (ends_with_ignoring_ascii_case(path, ".desktop")) {
        const auto text = desktop::read_small_file(path, kMaxShortcutFileBytes);
        // The variable may share the namespace's name, since a name before "::" is never looked up
        // as a variable.
        const auto desktop = text ? desktop::parse_desktop_entry(*text) : std::nullopt;
        const auto words =
            desktop ? desktop::exec_arguments(desktop->get("Exec").value_or("")) : std::vector<std::string>{};
        // An unreadable file, one that is no desktop entry and one without a command all end up
        // here and open as themselves.
        if (words.empty()) {
            entry.target = path;
            icon_source = path;
        } else {
            entry.target = words[0];
            entry.args = joined(words, 1);
            // `desktop` holds a value here, because the words came from it.
            if (const auto icon = desktop->get("Icon"))
                if (const auto png = desktop::theme_icon_png(*icon, context.icons))
                    entry.icon_base64 = base64_encode(*png);
            // A desktop entry's file name is an identifier ("org.gnome.Calculator"); its Name is what
            // people read.
            if (auto name = desktop->get("Name"); name && !trim_white_space(*name).empty()) own_name = name;
        }
    } else if (ends_with_ignoring_ascii_case(path, ".lnk")) {
        const auto bytes = desktop::read_small_file(path, kMaxShortcutFileBytes);
        const auto link = bytes ? parse_shell_link(*bytes) : std::nullopt;
        entry.target = path;  // a shortcut that names no target, or is no shortcut, stands for itself
        if (link) {
            if (!link->local_path.empty()) {
                entry.target = link->local_path;
            } else if (!link->relative_path.empty()) {
                std::string relative = link->relative_path;
                std::replace(relative.begin(), relative.end(), '\\', '/');
                // For "/srv/links/app.lnk" the relative path "..\bin\tool.exe" gives
                // "/srv/bin/tool.exe".
                entry.target = (fs::path(path).parent_path() / relative).lexically_normal().string();
            }
            entry.args = link->arguments;
        }
        icon_source = entry.target;
        if (link && !link->icon_location.empty()) {
            auto location = std::string_view(link->icon_location);
            // The location may end in a comma and an index: "/srv/app.ico",0 is cut to the quoted
            // path, which then loses its quotes.
            location = location.substr(0, location.find(','));
            location = trim_white_space(location);
            while (!location.empty() && location.front() == '"') location.remove_prefix(1);
            while (!location.empty() && location.back() == '"') location.remove_suffix(1);
            location = trim_white_space(location);
            // A path that does not exist here leaves the target as the icon source.
            if (file_exists(std::string(location))) icon_source = std::string(location);
        }
    } else {
        entry.target = path;  // a program or any other file opens as itself
        icon_source = path;
    }

    // The fallback, for branches that have not already found an icon.
    if (entry.icon_base64.empty() && icon_source) entry.icon_base64 = local_icon(*icon_source, context);
    const std::string base_name = own_name        ? *own_name
                                  : !stem.empty() ? stem
                                                  : file_name_without_extension(path);
    // Needs the final target, which decides whether an identifier gives way to the host.
    entry.name = shortcut_name(base_name, entry.target);
    return finish(std::move(entry));
}

}  // namespace qv::shortcuts
