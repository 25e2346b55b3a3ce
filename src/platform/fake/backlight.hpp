// Recording stand-in for the backlight: `level` is what it reads, and each write is kept in it. Lines:
// "backlight read", "backlight write DEVICE N".
#pragma once

#include <optional>

#include "platform/backlight.hpp"
#include "platform/fake/recorder.hpp"

namespace qv::platform {

class FakeBacklight final : public Backlight, public Recorder {
  public:
    using Recorder::Recorder;

    // Nothing: there is no backlight. Set before use.
    std::optional<BacklightLevel> level = BacklightLevel{"panel", 50, 100};

    Result<BacklightLevel> read() override {
        if (auto recorded = record("backlight read"); !recorded) return recorded.failure();
        if (!level) return fail(texts::no_backlight());
        return *level;
    }
    Outcome write(const std::string& device, std::int64_t brightness) override {
        if (auto recorded = record("backlight write " + device + " " + std::to_string(brightness)); !recorded)
            return recorded;
        if (level && level->device == device) level->brightness = brightness;
        return success();
    }
};

}  // namespace qv::platform
