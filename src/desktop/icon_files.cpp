/*
 * Reads small files whole under a size cap, accepts those that start with the PNG signature, and
 * encodes image bytes as a data URL.
 */
#include "desktop/icon_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/base64.hpp"

namespace qv::desktop {

bool is_png(std::string_view bytes) {
    // substr shortens itself to the bytes available, so input under eight bytes just compares
    // unequal.
    return bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
    // O_NONBLOCK: a FIFO planted where an icon is expected must not hang the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> result;
    struct stat info {};
    // The open descriptor is examined, not the path, so the file checked is the file read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::size_t>(info.st_size) <= max_bytes) {
        std::string bytes;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) break;
            if (n == 0) {
                // The result is set only at end of file; a read error or growth past the cap
                // returns none, never partial bytes.
                result = std::move(bytes);
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
            if (bytes.size() > max_bytes) break;  // grew while we read
        }
    }
    ::close(fd);
    return result;
}

std::optional<std::string> read_png_file(const std::filesystem::path& path) {
    auto bytes = read_small_file(path);
    if (!bytes || !is_png(*bytes)) return std::nullopt;
    return bytes;
}

std::string png_data_url(std::string_view png) {
    return std::string(kPngDataUrlPrefix) + base64_encode(png);
}

}  // namespace qv::desktop
