/*
 * Unpacks a package into a temporary folder beside the installed versions, renames that folder to
 * its final name, then repoints the link `current` at it. The link changes only once the new
 * folder is in place, so an earlier failure has only this call's own folder to clear away. Small
 * helpers create folders, flush them and pick free names, turning errno into an Outcome.
 */
#include "updater/installation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/data_dir.hpp"
#include "updater/package_archive.hpp"
#include "util/texts.hpp"

namespace qv::updater {
namespace {

namespace fs = std::filesystem;

Outcome sync_folder(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(texts::update_install_failed(texts::os_error(errno)));
    const bool synced = ::fsync(fd) == 0;
    // close may overwrite errno, so the cause of the failed fsync is saved first.
    const int error = errno;
    ::close(fd);
    if (!synced) return fail(texts::update_install_failed(texts::os_error(error)));
    return success();
}

Outcome make_private_folder(const fs::path& dir) {
    // A name that already exists is accepted as it is; its mode is not changed.
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return success();
    return fail(texts::update_install_failed(texts::os_error(errno)));
}

// A name under `dir` that nothing uses yet: `base`, else `base.2`, `base.3`, …
fs::path unused_name(const fs::path& dir, const std::string& base) {
    std::error_code error;
    fs::path candidate = dir / base;
    for (int n = 2; fs::symlink_status(candidate, error).type() != fs::file_type::not_found; ++n)
        candidate = dir / (base + "." + std::to_string(n));
    return candidate;
}

}  // namespace

Result<fs::path> default_install_root() {
    auto data = platform::resolve_data_dir();
    if (!data) return data.failure();
    return *data / "app";
}

fs::path current_program(const fs::path& root) {
    return root / "current" / std::string(kProgramFile);
}

Outcome install_package(const fs::path& root, std::string_view version, std::string_view archive) {
    std::error_code error;
    // The error is not read here: if the parent is still missing, the mkdir that follows fails and
    // reports it.
    fs::create_directories(root.parent_path(), error);
    if (auto made = make_private_folder(root); !made) return made;
    const fs::path versions = root / "versions";
    if (auto made = make_private_folder(versions); !made) return made;

    // Staging inside `versions` keeps the later rename within one folder, so nothing has to be
    // copied.
    std::string pattern = (versions / ".nueva-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(texts::update_install_failed(texts::os_error(errno)));
    const fs::path staging = pattern;
    const auto discard = [&staging] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    if (auto unpacked = unpack_package(archive, staging); !unpacked) {
        discard();
        return unpacked;
    }
    if (::chmod(staging.c_str(), 0755) != 0 || !sync_folder(staging)) {
        discard();
        return fail(texts::update_install_failed(texts::os_error(errno)));
    }
    const fs::path folder = unused_name(versions, std::string(version));
    if (::rename(staging.c_str(), folder.c_str()) != 0) {
        const int cause = errno;
        discard();
        return fail(texts::update_install_failed(texts::os_error(cause)));
    }

    // The new link is made beside the old one and renamed over it: rename replaces it atomically.
    static std::atomic<unsigned> serial{0};
    const fs::path link =
        root / (".current-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1)));
    // The target is relative to the link's own folder, for example versions/1.4.0, so it does not
    // depend on where root lies.
    const std::string target = (fs::path("versions") / folder.filename()).string();
    if (::symlink(target.c_str(), link.c_str()) != 0 ||
        ::rename(link.c_str(), (root / "current").c_str()) != 0) {
        const int cause = errno;
        fs::remove(link, error);
        fs::remove_all(folder, error);
        return fail(texts::update_install_failed(texts::os_error(cause)));
    }
    return sync_folder(root);
}

}  // namespace qv::updater
