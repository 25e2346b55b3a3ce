// Private temporary folders for tests: the one place that makes them.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::test_support {

// A new folder `parent`/`prefix`XXXXXX, readable by this user only. Tests that put Unix sockets in it
// pass "/tmp" as the parent: a socket's path must fit in 108 bytes, which a long $TMPDIR may not allow.
inline std::filesystem::path make_temp_dir(
    std::string_view prefix = "qv-test-",
    const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    return pattern;
}

// A private temporary folder removed with everything in it when the object goes.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "qv-test-",
                     const std::filesystem::path& parent = std::filesystem::temp_directory_path())
        : path_(make_temp_dir(prefix, parent)) {}
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace qv::test_support
