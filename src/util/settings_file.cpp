/*
 * Opens the file once, checks owner, permissions, type and size on that descriptor, then reads it
 * whole and parses it. Except for an absent file, the first failed step returns an error naming
 * the path.
 */
#include "util/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/texts.hpp"

namespace qv {
namespace {

// Far above any real settings file; a larger one is refused unread.
constexpr off_t kMaxSettingsBytes = 1024 * 1024;

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Result<json> read_settings_file(const std::optional<std::filesystem::path>& path) {
    if (!path) return json::object();
    const std::string shown = path->string();
    FileDescriptor file{::open(path->c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        // ENOTDIR means a parent in the path is not a directory, so the file cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR) return json::object();
        return fail(texts::settings_unreadable(shown, texts::os_error(errno)));
    }
    struct stat info {};
    // Checking the open descriptor, not the path, ties the checks to the file that is read.
    if (::fstat(file.fd, &info) != 0) return fail(texts::settings_unreadable(shown, texts::os_error(errno)));
    // 0640 & 077 leaves 040 and is refused; 0600 leaves 0.
    if (info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return fail(texts::settings_not_private(shown));
    if (!S_ISREG(info.st_mode) || info.st_size > kMaxSettingsBytes)
        return fail(texts::settings_unreadable(shown, texts::os_error(EINVAL)));

    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(texts::settings_unreadable(shown, texts::os_error(errno)));
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // The file may have grown since fstat, so the bytes actually read are counted too.
        if (text.size() > static_cast<size_t>(kMaxSettingsBytes))
            return fail(texts::settings_unreadable(shown, texts::os_error(EFBIG)));
    }
    auto members = read_json(text);
    if (!members) return fail(texts::settings_unreadable(shown, members.error()));
    // Valid JSON such as [] stops here.
    if (!members->is_object())
        return fail(texts::settings_unreadable(shown, texts::settings_not_an_object()));
    return std::move(*members);
}

}  // namespace qv
