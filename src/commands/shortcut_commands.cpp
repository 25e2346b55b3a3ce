/*
 * Resolves shortcuts, given by path or as the bytes of a dropped file, into application entries,
 * and opens addresses in their default handler. Dropped bytes take the longer way: the name is
 * split into stem and extension, a copy is written to a new private folder under the temporary
 * directory, the resolver reads that copy, and the folder is removed on every return. An entry
 * that leads nowhere, or back into that folder, is refused. Addresses are checked against a short
 * list of schemes before the launcher sees them.
 */
#include "commands/shortcut_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/ascii_case.hpp"
#include "util/ids.hpp"
#include "util/text_case.hpp"
#include "util/texts.hpp"
#include "util/utf8.hpp"

namespace qv::commands {

namespace {

namespace fs = std::filesystem;

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Removes a Windows path prefix: "C:", or "\\server\share" (and the "\\?\" forms, whose prefix runs to
// the next separator as well).
std::string_view without_prefix(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return path.substr(2);
    // For "\\server\share\a.lnk" the first round skips "server" and the separator after it, the
    // second stops behind "share", and "\a.lnk" is left. "\\?\C:\x.lnk" loses "?" and "C:" the
    // same way, leaving "\x.lnk".
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        std::size_t i = 2;
        for (int part = 0; part < 2 && i <= path.size(); ++part) {
            while (i < path.size() && !is_separator(path[i])) ++i;
            if (part == 0 && i < path.size()) ++i;
        }
        return path.substr(std::min(i, path.size()));
    }
    return path;
}

Outcome write_new_file(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    // The folder is ours and new, but a file that appeared there is never followed or reused.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(texts::os_error(errno));
    std::size_t written = 0;
    // A write may take fewer bytes than asked, so the loop goes on from where the last one
    // stopped. Empty input skips it and leaves an empty file.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return fail(texts::os_error(error));
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so success is not claimed before it.
    if (::close(fd) != 0) return fail(texts::os_error(errno));
    return success();
}

}  // namespace

// Both kinds of separator count, whatever system the page's file came from. "C:\Games\Chess.url"
// gives "Chess" and "url", and since folders are dropped, the result cannot lead out of the folder
// it is later joined to.
StemAndExtension dropped_file_name(std::string_view filename) {
    auto rest = without_prefix(filename);
    // The last component, with "." components and trailing separators passed over.
    std::string_view last;
    while (!rest.empty()) {
        std::size_t end = rest.size();
        while (end > 0 && is_separator(rest[end - 1])) --end;
        std::size_t start = end;
        while (start > 0 && !is_separator(rest[start - 1])) --start;
        const auto component = rest.substr(start, end - start);
        rest = rest.substr(0, start);
        if (component.empty()) break;
        // "Chess.lnk/." therefore still yields "Chess.lnk", while ".." is kept as the last
        // component and replaced by the fallback name below.
        if (component == ".") continue;
        last = component;
        break;
    }
    if (last.empty() || last == "..") return {"shortcut", "lnk"};
    const auto dot = last.rfind('.');
    // A leading dot starts a name and not an extension, so ".hidden" keeps its whole text as the
    // stem. Otherwise the last dot divides: "a.b.url" gives "a.b" and "url".
    if (dot == std::string_view::npos || dot == 0) return {std::string(last), "lnk"};
    return {std::string(last.substr(0, dot)), std::string(last.substr(dot + 1))};
}

Result<shortcuts::AppEntry> resolve_shortcut(const std::string& path,
                                             const shortcuts::ResolverContext& context) {
    return shortcuts::resolve_shortcut_file(path, "", context);
}

Result<shortcuts::AppEntry> resolve_shortcut_bytes(const std::string& filename,
                                                   const std::vector<std::uint8_t>& bytes,
                                                   const shortcuts::ResolverContext& context,
                                                   const fs::path& temp_root) {
    const auto [stem, extension] = dropped_file_name(filename);
    const fs::path folder = temp_root / (std::string(kDroppedFolderPrefix) + ids::new_id_text());
    // A failure here is not lost: without the parent directory, the mkdir below fails and reports
    // its error.
    std::error_code ignored;
    fs::create_directories(temp_root, ignored);
    // Private to this user, and never a folder someone else made there first.
    if (::mkdir(folder.c_str(), 0700) != 0) return fail(texts::os_error(errno));
    // Removes the copy on every way out, including early failures and exceptions. It holds a
    // reference, so it must be declared after `folder` in order to be destroyed before it.
    struct RemoveFolder {
        const fs::path& folder;
        ~RemoveFolder() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } remove_folder{folder};

    // The system would cut the name at a NUL byte and write another file than the one named here.
    if (stem.find('\0') != std::string::npos || extension.find('\0') != std::string::npos)
        return fail(texts::os_error(EINVAL));
    const fs::path copy = folder / (stem + "." + extension);
    if (auto written = write_new_file(copy, bytes); !written) return written.failure();

    auto entry = shortcuts::resolve_shortcut_file(copy.string(), stem, context);

    // A target inside the folder would point at a file that is deleted on return. Both sides are
    // lower-cased, so a difference in letter case alone does not hide the match.
    const auto folder_text = to_lower_full(utf8::lossy(folder.string()));
    const auto target = to_lower_full(entry.target);
    if (entry.target.empty() || target.rfind(folder_text, 0) == 0)
        return fail(texts::not_a_shortcut(filename));
    return entry;
}

Result<shortcuts::AppEntry> resolve_shortcut_bytes(const std::string& filename,
                                                   const std::vector<std::uint8_t>& bytes,
                                                   const shortcuts::ResolverContext& context) {
    std::error_code error;
    const auto temp_root = fs::temp_directory_path(error);
    if (error) return fail(texts::os_error(error.value()));
    return resolve_shortcut_bytes(filename, bytes, context, temp_root);
}

bool is_external_address(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string scheme = ascii_lower(url.substr(0, colon));
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

Result<json> open_external(const std::string& url, platform::ProcessLauncher& launcher) {
    if (!is_external_address(url)) return fail(texts::address_not_allowed(url));
    if (auto opened = launcher.open_with_default_handler(url); !opened) return opened.failure();
    return json(nullptr);
}

}  // namespace qv::commands
