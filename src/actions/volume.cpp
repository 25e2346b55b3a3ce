/*
 * Reads a percentage from the action data, turns it into a scalar and hands that to the platform
 * as the master volume.
 */
#include "actions/volume.hpp"

#include <algorithm>

#include "actions/registry.hpp"
#include "util/json_fields.hpp"

namespace qv::actions {

float volume_scalar_from_percent(double level) {
    // For example, 37.5 gives 0.375 and 150 gives 1.0.
    return std::clamp(static_cast<float>(level / 100.0), 0.0f, 1.0f);
}

Outcome action_volume_set(const json& data, platform::Platform& platform) {
    const auto level = required_number(data, "level");  // checked before the sound server is reached
    if (!level) return level.failure();
    return platform.audio.set_master_volume(volume_scalar_from_percent(*level));
}

}  // namespace qv::actions
