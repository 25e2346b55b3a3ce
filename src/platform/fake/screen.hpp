// Recording stand-in for screen capture: answers `png`. Line: "capture screen".
#pragma once

#include "platform/fake/recorder.hpp"
#include "platform/screen.hpp"

namespace qv::platform {

class FakeScreen final : public Screen, public Recorder {
  public:
    using Recorder::Recorder;

    std::string png = "\x89PNG fake";  // set before use

    Result<std::string> capture_png() override {
        if (auto recorded = record("capture screen"); !recorded) return recorded.failure();
        return png;
    }
};

}  // namespace qv::platform
