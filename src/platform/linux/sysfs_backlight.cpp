/*
 * Finds the backlight to use among the device folders under a root, reads its level, and sets the
 * brightness of the device the caller names. Reading parses each folder's small text files and
 * keeps the best-ranked usable device. Writing tries the device's own file first and falls back to
 * asking logind through gdbus. Nothing is remembered between calls, so a write depends only on the
 * device name passed in.
 */
#include "platform/linux/sysfs_backlight.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/linux/waited_tool.hpp"
#include "util/texts.hpp"

namespace qv::platform {

namespace {

std::optional<std::string> read_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    // An empty file fails here too, so callers see it just like a missing one.
    if (!in || !std::getline(in, line)) return std::nullopt;
    return trim_blanks(line);
}

std::optional<std::int64_t> read_number(const std::filesystem::path& file) {
    const auto text = read_line(file);
    if (!text) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole line must be a number: "120" passes, while "120x" stops before the end and an
    // empty line sets an error.
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

int type_rank(const std::optional<std::string>& type) {
    if (type == "firmware") return 0;
    if (type == "platform") return 1;
    return 2;  // "raw", or unknown
}

// 0 on success, else the error number.
int write_directly(const std::filesystem::path& file, std::int64_t value) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);  // as a shell's "echo N >" does
    if (fd < 0) return errno;
    const std::string text = std::to_string(value) + "\n";
    const ssize_t n = ::write(fd, text.data(), text.size());
    // The error number is taken before close, which may overwrite errno; a short write sets none,
    // so it becomes EIO.
    const int error = n == static_cast<ssize_t>(text.size()) ? 0 : (n < 0 ? errno : EIO);
    ::close(fd);
    return error;
}

}  // namespace

Result<BacklightLevel> SysfsBacklight::read() {
    struct Candidate {
        int rank;
        BacklightLevel level;
    };
    std::optional<Candidate> best;
    std::error_code error;
    // With the error_code overload, a root that cannot be opened yields no entries, and the call
    // ends as "no backlight" instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(root_, error)) {
        const auto brightness = read_number(entry.path() / "brightness");
        const auto max = read_number(entry.path() / "max_brightness");
        // Skipping a maximum of zero or less means a returned level has a positive maximum to
        // scale against.
        if (!brightness || !max || *max <= 0) continue;
        Candidate candidate{type_rank(read_line(entry.path() / "type")),
                            {entry.path().filename().string(), *brightness, *max}};
        // Directory order is unspecified, hence the tie-break by name: a "firmware" device (0)
        // beats a "raw" one (2), and of two "raw" ones the smaller name wins.
        if (!best || candidate.rank < best->rank ||
            (candidate.rank == best->rank && candidate.level.device < best->level.device))
            best = std::move(candidate);
    }
    if (!best) return fail(texts::no_backlight());
    return best->level;
}

Outcome SysfsBacklight::write(const std::string& device, std::int64_t brightness) {
    if (write_directly(root_ / device / "brightness", brightness) == 0) return success();
    // logind checks that the caller owns the active session on the seat; "auto" is the caller's session.
    const std::string program = "gdbus";
    const std::vector<std::string> args = {"call",
                                           "--system",
                                           "--dest",
                                           "org.freedesktop.login1",
                                           "--object-path",
                                           "/org/freedesktop/login1/session/auto",
                                           "--method",
                                           "org.freedesktop.login1.Session.SetBrightness",
                                           "backlight",
                                           device,
                                           std::to_string(brightness)};
    // With false, a gdbus call still running at the time limit counts as a failure.
    auto outcome =
        waited_tool_outcome(program, launcher_.run_and_wait(program, args, kBacklightToolTimeout), false);
    if (!outcome) return fail(texts::brightness_failed(outcome.error()));
    return outcome;
}

}  // namespace qv::platform
