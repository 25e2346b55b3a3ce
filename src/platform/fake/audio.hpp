// Recording stand-in for the sound output: the test sets the master volume and the streams; changes are
// kept, so a later read sees them. Lines: "master volume", "set master volume LEVEL", "list streams",
// "set process volume PID LEVEL" (LEVEL in the shortest form that reads back as the same float).
#pragma once

#include <charconv>

#include "platform/audio.hpp"
#include "platform/fake/recorder.hpp"

namespace qv::platform {

inline std::string float_text(float value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

class FakeAudio final : public Audio, public Recorder {
  public:
    using Recorder::Recorder;

    void set_master(float level) {
        std::lock_guard lock(mutex_);
        master_ = level;
    }
    float master() const {
        std::lock_guard lock(mutex_);
        return master_;
    }
    void set_streams(std::vector<AudioStream> streams) {
        std::lock_guard lock(mutex_);
        streams_ = std::move(streams);
    }
    std::vector<AudioStream> streams() const {
        std::lock_guard lock(mutex_);
        return streams_;
    }

    Result<float> master_volume() override {
        if (auto recorded = record("master volume"); !recorded) return recorded.failure();
        return master();
    }

    Outcome set_master_volume(float level) override {
        if (auto recorded = record("set master volume " + float_text(level)); !recorded) return recorded;
        set_master(level);
        return success();
    }

    Result<std::vector<AudioStream>> list_streams() override {
        if (auto recorded = record("list streams"); !recorded) return recorded.failure();
        return streams();
    }

    Outcome set_process_volume(std::uint32_t pid, float level) override {
        if (auto recorded = record("set process volume " + std::to_string(pid) + " " + float_text(level));
            !recorded)
            return recorded;
        std::lock_guard lock(mutex_);
        for (auto& stream : streams_)
            if (stream.pid == pid && stream.volume) stream.volume = level;
        return success();
    }

  private:
    mutable std::mutex mutex_;
    float master_ = 1.0f;
    std::vector<AudioStream> streams_;
};

}  // namespace qv::platform
