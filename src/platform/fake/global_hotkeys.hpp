// Recording stand-in for global shortcuts. Lines: "grab TEXT", "release TEXT". `press` plays a press
// and release of a grabbed combination.
#pragma once

#include <map>

#include "platform/fake/recorder.hpp"
#include "platform/global_hotkeys.hpp"

namespace qv::platform {

class FakeGlobalHotkeys final : public GlobalHotkeys, public Recorder {
  public:
    using Recorder::Recorder;

    Outcome grab(const Hotkey& hotkey, Handler handler) override {
        if (auto recorded = record("grab " + hotkey.text); !recorded) return recorded;
        handlers_[hotkey.text] = std::move(handler);
        return success();
    }
    Outcome release(const Hotkey& hotkey) override {
        handlers_.erase(hotkey.text);
        return record("release " + hotkey.text);
    }
    bool press(const std::string& text) {
        auto hotkey = parse_hotkey(text);
        const auto found = hotkey ? handlers_.find(hotkey->text) : handlers_.end();
        if (found == handlers_.end()) return false;
        found->second(*hotkey, true);
        found->second(*hotkey, false);
        return true;
    }

  private:
    std::map<std::string, Handler> handlers_;
};

}  // namespace qv::platform
