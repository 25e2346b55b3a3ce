#include "platform/linux/home_trash.hpp"

#include <filesystem>
#include <system_error>

#include "platform/user_dirs.hpp"
#include "util/texts.hpp"

namespace qv::platform {

namespace {

// Deletes what `dir` holds, keeping `dir`. Links are deleted, never followed.
Outcome empty_folder(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::directory_iterator it(dir, error);
    if (error == std::errc::no_such_file_or_directory) return success();
    if (error) return fail(texts::trash_failed(dir.string(), texts::os_error(error.value())));
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        const auto path = it->path();
        std::filesystem::remove_all(path, error);
        if (error) return fail(texts::trash_failed(path.string(), texts::os_error(error.value())));
    }
    if (error) return fail(texts::trash_failed(dir.string(), texts::os_error(error.value())));
    return success();
}

}  // namespace

Outcome HomeTrash::empty() {
    auto data = data_home();
    if (!data) return data.failure();
    const auto trash = *data / "Trash";
    // Items first: an item whose record is gone would be unknown to every trash viewer, while a record
    // left without its item is dropped by them.
    for (const char* part : {"files", "info", "expunged"})
        if (auto emptied = empty_folder(trash / part); !emptied) return emptied;
    // The cache of folder sizes describes items that no longer exist.
    std::error_code error;
    std::filesystem::remove(trash / "directorysizes", error);
    if (error)
        return fail(texts::trash_failed((trash / "directorysizes").string(), texts::os_error(error.value())));
    return success();
}

}  // namespace qv::platform
