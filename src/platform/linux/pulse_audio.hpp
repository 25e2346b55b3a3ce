// The sound output through the PulseAudio client library (also served by PipeWire's Pulse server): the
// master volume is the default sink's, and applications' streams are the sink inputs playing on it.
#pragma once

#include <chrono>

#include "platform/audio.hpp"

namespace qv::platform {

// Connecting and every request of one call share this budget, so a sound server that hangs cannot hold
// a blocking worker for ever.
inline constexpr std::chrono::milliseconds kSoundServerTimeLimit{5'000};

class PulseAudio final : public Audio {
  public:
    // The server is the one libpulse finds by itself (PULSE_SERVER, or the user's runtime folder); none
    // is ever started on demand.
    explicit PulseAudio(std::chrono::milliseconds time_limit = kSoundServerTimeLimit)
        : time_limit_(time_limit) {}

    Result<float> master_volume() override;
    Outcome set_master_volume(float level) override;
    Result<std::vector<AudioStream>> list_streams() override;
    Outcome set_process_volume(std::uint32_t pid, float level) override;

  private:
    std::chrono::milliseconds time_limit_;
};

}  // namespace qv::platform
