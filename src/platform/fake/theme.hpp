// Recording stand-in for the light or dark theme; `dark` is the current one. Lines: "theme read",
// "theme set dark", "theme set light".
#pragma once

#include "platform/fake/recorder.hpp"
#include "platform/theme.hpp"

namespace qv::platform {

class FakeTheme final : public Theme, public Recorder {
  public:
    using Recorder::Recorder;

    bool dark = false;

    Result<bool> is_dark() override {
        if (auto recorded = record("theme read"); !recorded) return recorded.failure();
        return dark;
    }
    Outcome set_dark(bool value) override {
        if (auto recorded = record(value ? "theme set dark" : "theme set light"); !recorded) return recorded;
        dark = value;
        return success();
    }
};

}  // namespace qv::platform
