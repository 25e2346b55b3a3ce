// The screen's backlight, in the raw steps of its device (0 to `max`).
#pragma once

#include <cstdint>
#include <string>

#include "util/result.hpp"

namespace qv::platform {

struct BacklightLevel {
    std::string device;  // the device's name, as `write` takes it
    std::int64_t brightness = 0;
    std::int64_t max = 0;  // always above 0
};

struct Backlight {
    virtual ~Backlight() = default;
    // The backlight of the built-in screen when there are several; fails when there is none.
    virtual Result<BacklightLevel> read() = 0;
    virtual Outcome write(const std::string& device, std::int64_t brightness) = 0;
};

}  // namespace qv::platform
