// Recording stand-in for the window in front: answers a scripted sequence, one entry per call, then
// "nothing in front". Line: "active window".
#pragma once

#include <deque>

#include "platform/fake/recorder.hpp"
#include "platform/foreground_window.hpp"

namespace qv::platform {

class FakeForegroundWindow final : public ForegroundWindow, public Recorder {
  public:
    using Recorder::Recorder;

    void push(std::optional<ActiveWindow> answer) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(answer));
    }

    Result<std::optional<ActiveWindow>> active_window() override {
        if (auto recorded = record("active window"); !recorded) return recorded.failure();
        std::lock_guard lock(mutex_);
        if (script_.empty()) return std::optional<ActiveWindow>();
        auto answer = std::move(script_.front());
        script_.pop_front();
        return answer;
    }

  private:
    std::mutex mutex_;
    std::deque<std::optional<ActiveWindow>> script_;
};

}  // namespace qv::platform
