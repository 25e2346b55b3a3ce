/*
 * Turns start at log-in on and off by creating or removing one desktop entry, whose presence is
 * the only state. Callers get the location from autostart_file_path and the program from
 * current_executable, then pass them to enable_autostart. It writes the text of
 * autostart_desktop_entry to a temporary file and renames that into place.
 */
#include "shell/autostart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/texts.hpp"

namespace qv::shell {
namespace {

// The Exec key quotes an argument in double quotes, escaping " ` $ \ inside; as a desktop-entry string
// value it then escapes every backslash once more; "%" starts a field code unless doubled.
std::string exec_quoted(std::string_view argument) {
    // Two passes, in this order. A path /opt/a$b becomes "/opt/a\$b" in the first and "/opt/a\\$b"
    // in the second; one backslash in the path ends up as four. Percent signs are doubled only in
    // the first pass.
    std::string quoted = "\"";
    for (char ch : argument) {
        if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') quoted += '\\';
        if (ch == '%') quoted += '%';
        quoted += ch;
    }
    quoted += '"';
    std::string escaped;
    for (char ch : quoted) {
        if (ch == '\\') escaped += '\\';
        escaped += ch;
    }
    return escaped;
}

// A value must stay on its one line.
std::string one_line(std::string_view text) {
    std::string out;
    for (char ch : text) out += (ch == '\n' || ch == '\r') ? ' ' : ch;
    return out;
}

}  // namespace

Result<std::filesystem::path> autostart_file_path(std::string_view identifier, const EnvLookup& env) {
    const auto config = config_home(env);
    if (!config) return fail(texts::autostart_no_config_dir());
    return *config / "autostart" / (std::string(identifier) + ".desktop");
}

std::string autostart_desktop_entry(std::string_view product_name, const std::filesystem::path& executable) {
    // Line breaks are replaced before quoting, so neither value can add a line to the entry. The
    // flag stands outside the quotes, which makes it a separate argument.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" +
           one_line(product_name) +
           "\n"
           "Exec=" +
           exec_quoted(one_line(executable.string())) + " " + std::string(kMinimizedArg) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Result<std::filesystem::path> current_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(texts::os_error(error.value()));
    return path;
}

Outcome enable_autostart(const std::filesystem::path& file, std::string_view product_name,
                         const std::filesystem::path& executable) {
    std::error_code error;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return fail(texts::autostart_write_failed(texts::os_error(error.value())));
    const std::string text = autostart_desktop_entry(product_name, executable);
    // Kept in the same folder as the target, because rename replaces a file atomically only within
    // one file system.
    const auto temporary = file.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(texts::autostart_write_failed(texts::os_error(errno)));
    size_t written = 0;
    // write may take only part of the text, so the loop goes on from the first byte not yet
    // written.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved before close and unlink can overwrite errno. A write that returns 0 sets no
            // errno, so EIO stands for it.
            const int code = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temporary.c_str());
            return fail(texts::autostart_write_failed(texts::os_error(code)));
        }
        written += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so that a crash does not leave the final name on an
    // empty or partial file. The descriptor is closed even when fsync failed, and the first error
    // is the one reported.
    int code = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code != 0) {
        ::unlink(temporary.c_str());
        return fail(texts::autostart_write_failed(texts::os_error(code)));
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return fail(texts::autostart_write_failed(texts::os_error(code)));
    }
    return success();
}

Outcome disable_autostart(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return fail(texts::autostart_remove_failed(texts::os_error(errno)));
    return success();
}

bool is_autostart_enabled(const std::filesystem::path& file) {
    // The error_code overload does not throw: a missing or unreadable location simply counts as
    // off. The entry's contents are not looked at.
    std::error_code error;
    return std::filesystem::is_regular_file(file, error);
}

}  // namespace qv::shell
