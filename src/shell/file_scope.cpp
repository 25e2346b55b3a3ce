/*
 * Keeps sets of granted files and folders and answers whether a path falls under them. Grants and
 * queries pass through the same text normalisation, so plain string comparison suffices, and one
 * mutex guards both sets.
 */
#include "shell/file_scope.hpp"

namespace qv::shell {
namespace {

// The path's text with "." and ".." resolved and no trailing separator; empty for a relative path.
std::string normal(const std::filesystem::path& path) {
    if (!path.is_absolute()) return {};
    // lexically_normal keeps a trailing separator, so "/a/b/" would differ from "/a/b"; the root
    // stays "/".
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

void FileScope::grant_file(const std::filesystem::path& path) {
    const auto text = normal(path);
    if (text.empty()) return;
    std::lock_guard lock(mutex_);
    files_.insert(text);
}

void FileScope::grant_folder(const std::filesystem::path& path) {
    const auto text = normal(path);
    if (text.empty()) return;
    std::lock_guard lock(mutex_);
    folders_.insert(text);
}

bool FileScope::admits(const std::filesystem::path& path) const {
    const auto text = normal(path);
    if (text.empty()) return false;
    std::lock_guard lock(mutex_);
    if (files_.count(text)) return true;
    for (const auto& folder : folders_) {
        if (text == folder) return true;
        // The added separator keeps a grant of "/a/b" from admitting "/a/bc". The root already
        // ends in one; "//" would match nothing.
        const std::string prefix = folder == "/" ? folder : folder + "/";
        if (text.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

}  // namespace qv::shell
