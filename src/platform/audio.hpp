// The PC's sound output: the master volume of the default output device and the streams that
// applications play on it. Every call opens its own connection to the sound server and closes it
// before it returns, so a restarted server is simply found again by the next call.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "util/result.hpp"

namespace qv::platform {

// One application stream on the default output device, as the sound server reports it.
struct AudioStream {
    std::optional<std::uint32_t> pid;  // the process that plays it; none when the stream does not say
    std::optional<float> volume;       // 0.0 to 1.0 (louder than full counts as full); none when unreadable
    bool muted = false;
    bool system_sound = false;  // event sounds (notifications, clicks) rather than an application's audio

    bool operator==(const AudioStream&) const = default;
};

struct Audio {
    virtual ~Audio() = default;

    // 0.0 to 1.0; a device turned up past full reads as full.
    virtual Result<float> master_volume() = 0;
    // `level` 0.0 to 1.0; the balance between the device's channels is kept.
    virtual Outcome set_master_volume(float level) = 0;
    // Every stream on the default output device, in the server's order. Streams on other devices are not
    // listed.
    virtual Result<std::vector<AudioStream>> list_streams() = 0;
    // Sets `level` (0.0 to 1.0) on every stream of `pid` on the default output device, each keeping its
    // channel balance. A stream that refuses is skipped; a process without streams changes nothing. Fails
    // only when the device or its streams cannot be reached at all.
    virtual Outcome set_process_volume(std::uint32_t pid, float level) = 0;
};

}  // namespace qv::platform
