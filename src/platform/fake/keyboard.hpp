// Recording stand-in for the keyboard. Lines: "keyboard open", "down Control_L", "up Control_L",
// "type é" (one per character), "keyboard close" when the device is discarded.
#pragma once

#include "platform/fake/recorder.hpp"
#include "platform/keyboard.hpp"
#include "util/utf8.hpp"

namespace qv::platform {

class FakeKeyboard final : public Keyboard, public Recorder {
  public:
    using Recorder::Recorder;

    Result<std::unique_ptr<KeyboardDevice>> open() override {
        if (auto recorded = record("keyboard open"); !recorded) return recorded.failure();
        return std::unique_ptr<KeyboardDevice>(std::make_unique<Device>(*this));
    }

  private:
    class Device final : public KeyboardDevice {
      public:
        explicit Device(FakeKeyboard& owner) : owner_(owner) {}
        ~Device() override { (void)owner_.record("keyboard close"); }
        Outcome key_down(const Key& key) override { return owner_.record("down " + key_label(key)); }
        Outcome key_up(const Key& key) override { return owner_.record("up " + key_label(key)); }
        Outcome type_character(char32_t character) override {
            std::string line = "type ";
            utf8::append(line, character);
            return owner_.record(std::move(line));
        }

      private:
        FakeKeyboard& owner_;
    };
};

}  // namespace qv::platform
