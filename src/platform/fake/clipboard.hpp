// Recording stand-in for the clipboard. Lines: "clipboard clear", "clipboard png N bytes".
#pragma once

#include "platform/clipboard.hpp"
#include "platform/fake/recorder.hpp"

namespace qv::platform {

class FakeClipboard final : public Clipboard, public Recorder {
  public:
    using Recorder::Recorder;

    Outcome clear() override { return record("clipboard clear"); }
    Outcome set_png(const std::string& png) override {
        return record("clipboard png " + std::to_string(png.size()) + " bytes");
    }
};

}  // namespace qv::platform
