/*
 * Looks up the command name from the action data in a constant table and runs the function found
 * there on the platform object. The brightness commands share one path: read the device, turn its
 * level into a percentage, change and clamp that, turn it back into device steps and write it. The
 * clipboard and file screenshots are captured as PNG bytes before anything is stored, and a file
 * is named after the local time. No state is held in memory between calls, and a failing step ends
 * the command with its failure.
 */
#include "actions/system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "actions/input.hpp"
#include "actions/registry.hpp"
#include "platform/user_dirs.hpp"
#include "util/json_fields.hpp"
#include "util/texts.hpp"

namespace qv::actions {

namespace {

using platform::Platform;
using platform::SessionCommand;
using platform::SettingsPage;

constexpr std::int64_t kDefaultDelta = 10;
constexpr std::int64_t kDefaultLevel = 50;
// Far beyond any step that means something, and small enough that adding it can never overflow.
constexpr std::int64_t kMaxDelta = 1000;
// Names tried for one second's screenshots before giving up.
constexpr int kMaxScreenshotNames = 10'000;

// Moves the brightness by what `change` makes of the current percentage, kept within 0 to 100.
template <class Change>
Outcome change_brightness(Platform& platform, Change change) {
    // One reading supplies the device, its maximum and the current level, so the write goes to the
    // device the percentage was worked out for. With a maximum of 255 and a level of 128, the
    // percentage is 50; a step of 10 up makes it 60, which is written as 153.
    auto level = platform.backlight.read();
    if (!level) return level.failure();
    // Clamping comes after the change, so callers need no range check of their own: 95 plus 10
    // ends at 100.
    const std::int64_t wanted =
        std::clamp<std::int64_t>(change(brightness_percent(level->brightness, level->max)), 0, 100);
    return platform.backlight.write(level->device, brightness_raw(wanted, level->max));
}

std::int64_t delta_of(const json& data) {
    // A negative delta is let through, so brightness_up with -10 lowers the brightness. A delta of
    // 5000 becomes 1000, which still ends at the limit of the percentage range.
    return std::clamp(integer_or(data, "delta", kDefaultDelta), -kMaxDelta, kMaxDelta);
}

Outcome screenshot_to_file(const json& data, Platform& platform) {
    std::filesystem::path folder;
    if (auto given = optional_string(data, "folder"); given && !given->empty()) {
        folder = *given;  // a path, never a command: nothing in it is interpreted
    } else {
        auto pictures = platform::pictures_dir();
        if (!pictures) return pictures.failure();
        folder = *pictures;
    }
    auto png = platform.screen.capture_png();
    if (!png) return png.failure();
    // The folder must already exist, or opening the file fails and that failure is the outcome.
    // The returned path is dropped, as an Outcome here only reports success or failure.
    auto saved = save_screenshot(folder, screenshot_stamp(std::time(nullptr)), *png);
    if (!saved) return saved.failure();
    return success();
}

Outcome screenshot_to_clipboard(const json&, Platform& platform) {
    auto png = platform.screen.capture_png();
    if (!png) return png.failure();
    return platform.clipboard.set_png(*png);
}

SettingsPage settings_page_of(const json& data) {
    // An absent value compares unequal to each of these names, so a missing panel ends at Display
    // just like an unknown one.
    const auto panel = optional_string(data, "panel");
    if (panel == "sound") return SettingsPage::Sound;
    if (panel == "bluetooth") return SettingsPage::Bluetooth;
    if (panel == "batterysaver") return SettingsPage::Power;
    if (panel == "windowsupdate") return SettingsPage::Updates;
    return SettingsPage::Display;
}

// The command is a template argument rather than a captured value, so each instance is a plain
// function that fits the table's function pointer.
template <SessionCommand command>
Outcome session(const json&, Platform& platform) {
    return platform.session.run(command);
}

struct Command {
    std::string_view name;
    Outcome (*run)(const json& data, Platform& platform);
};

constexpr Command kCommands[] = {
    {"lock", session<SessionCommand::Lock>},
    {"sleep", session<SessionCommand::Suspend>},
    {"hibernate", session<SessionCommand::Hibernate>},
    {"restart", session<SessionCommand::Reboot>},
    {"shutdown", session<SessionCommand::PowerOff>},
    {"cancel_shutdown", session<SessionCommand::CancelShutdown>},
    {"log_off", session<SessionCommand::LogOff>},
    {"flush_dns", session<SessionCommand::FlushDns>},
    {"open_task_manager", [](const json&, Platform& p) { return p.session.open_task_manager(); }},
    {"empty_recycle_bin", [](const json&, Platform& p) { return p.trash.empty(); }},
    {"clear_clipboard", [](const json&, Platform& p) { return p.clipboard.clear(); }},
    {"toggle_theme",
     [](const json&, Platform& p) {
         // The toggle needs the current state, so a failed read changes nothing. The explicit
         // Outcome gives both returns the same type, which the lambda's deduced return type
         // requires.
         auto dark = p.theme.is_dark();
         if (!dark) return Outcome(dark.failure());
         return p.theme.set_dark(!*dark);
     }},
    {"brightness_up",
     [](const json& data, Platform& p) {
         const auto delta = delta_of(data);
         return change_brightness(p, [delta](std::int64_t current) { return current + delta; });
     }},
    {"brightness_down",
     [](const json& data, Platform& p) {
         const auto delta = delta_of(data);
         return change_brightness(p, [delta](std::int64_t current) { return current - delta; });
     }},
    {"brightness_set",
     [](const json& data, Platform& p) {
         // Not clamped here: a level of 250 is cut to 100 by change_brightness, which still reads
         // the device first because it needs its name and maximum.
         const auto level = integer_or(data, "level", kDefaultLevel);
         return change_brightness(p, [level](std::int64_t) { return level; });
     }},
    {"screenshot_clipboard", screenshot_to_clipboard},
    {"screenshot_file", screenshot_to_file},
    {"screenshot_select", [](const json&, Platform& p) { return capture_region_keys(p.keyboard); }},
    {"open_settings_panel",
     [](const json& data, Platform& p) { return p.session.open_settings(settings_page_of(data)); }},
};

}  // namespace

Outcome action_system(const json& data, Platform& platform) {
    const auto command = required_string(data, "command");
    if (!command) return command.failure();
    // Names are compared exactly, so "Lock" is not "lock" and ends at the error below.
    for (const auto& entry : kCommands)
        if (entry.name == *command) return entry.run(data, platform);
    return fail(texts::unknown_system_command(*command));
}

std::int64_t integer_or(const json& data, std::string_view key, std::int64_t fallback) {
    const json* value = json_member(data, key);
    return value == nullptr ? fallback : json_int64(*value).value_or(fallback);
}

std::int64_t brightness_percent(std::int64_t brightness, std::int64_t max) {
    // The multiplication is done in floating point, so it cannot overflow 64-bit integers. `max`
    // is the divisor and must be above zero.
    return std::llround(static_cast<long double>(brightness) * 100 / max);
}

std::int64_t brightness_raw(std::int64_t percent, std::int64_t max) {
    // Going back and forth need not return the same percentage on a coarse device: with a maximum
    // of 7, 50 percent is 3.5 and rounds to step 4, which reads back as 57.
    return std::llround(static_cast<long double>(percent) * max / 100);
}

std::string screenshot_stamp(std::time_t when) {
    // localtime_r fills this local variable instead of a shared buffer, which matters because
    // executors may run on several workers at once.
    std::tm local{};
    ::localtime_r(&when, &local);
    char text[32];
    // A four-digit year gives 15 characters, well within the buffer. The stamp has whole seconds
    // only, so two screenshots in one second share it and save_screenshot must tell them apart.
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return text;
}

Result<std::filesystem::path> save_screenshot(const std::filesystem::path& folder, const std::string& stamp,
                                              const std::string& png) {
    const std::string stem = "Quorvane_" + stamp;
    for (int n = 1; n <= kMaxScreenshotNames; ++n) {
        const auto path = folder / (n == 1 ? stem + ".png" : stem + "_" + std::to_string(n) + ".png");
        // Only the user may read it: a screenshot can show anything that was on the screen.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        // O_CREAT with O_EXCL tests for the name and creates the file in one step, so two workers
        // with the same stamp cannot both get it; the one that comes second tries the next number.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0)
            return fail(
                texts::screenshot_save_failed(texts::with_cause(path.string(), texts::os_error(errno))));
        std::size_t written = 0;
        int error = 0;
        // write may take only part of the data, so the loop continues from the bytes already
        // written.
        while (written < png.size()) {
            const ssize_t n_written = ::write(fd, png.data() + written, png.size() - written);
            if (n_written < 0 && errno == EINTR) continue;
            // A result of zero is treated as an input/output error, since retrying it could loop
            // forever.
            if (n_written <= 0) {
                error = n_written < 0 ? errno : EIO;
                break;
            }
            written += static_cast<std::size_t>(n_written);
        }
        // The close comes first in the condition so that it also runs after a failed write. It can
        // report a late write error itself, but an earlier error is kept as the cause.
        if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
        if (error != 0) {
            ::unlink(path.c_str());  // a cut-off picture is no picture
            return fail(
                texts::screenshot_save_failed(texts::with_cause(path.string(), texts::os_error(error))));
        }
        return path;
    }
    // Reached only when the plain name and the suffixes _2 to _10000 are all taken; the message
    // names the plain one.
    return fail(texts::screenshot_save_failed(
        texts::with_cause((folder / (stem + ".png")).string(), texts::os_error(EEXIST))));
}

}  // namespace qv::actions
