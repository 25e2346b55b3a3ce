// The `system` action: one of a fixed set of PC commands (session and power, DNS, task manager,
// settings, trash, clipboard, theme, brightness, screenshots), chosen by `command`.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::actions {

Outcome action_system(const json& data, platform::Platform& platform);

// An integer of the action data: a JSON integer that fits 64 signed bits, otherwise `fallback` (absent,
// a fraction, 10.0, a string, a larger number).
std::int64_t integer_or(const json& data, std::string_view key, std::int64_t fallback);

// Brightness steps of a device (0 to `max`) to the nearest whole percent, and back to the nearest step.
std::int64_t brightness_percent(std::int64_t brightness, std::int64_t max);
std::int64_t brightness_raw(std::int64_t percent, std::int64_t max);

// "yyyyMMdd_HHmmss" of `when` in local time.
std::string screenshot_stamp(std::time_t when);
// Writes `png` to folder/Quorvane_<stamp>.png, created for the user alone and never over an existing
// file: a name already taken gets "_2", "_3", … before ".png". The folder is not created. Returns the path.
Result<std::filesystem::path> save_screenshot(const std::filesystem::path& folder, const std::string& stamp,
                                              const std::string& png);

}  // namespace qv::actions
