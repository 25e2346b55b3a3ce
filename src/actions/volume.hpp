// The volume_set executor: sets the master volume of the PC's default sound output.
#pragma once

#include "platform/platform.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::actions {

// volume_set: `level` is a percentage (any JSON number, integer or fraction); outside 0 to 100 it sets
// silence or full volume.
Outcome action_volume_set(const json& data, platform::Platform& platform);

// level / 100 computed in double, narrowed to single precision once, then clamped to 0.0..1.0.
float volume_scalar_from_percent(double level);

}  // namespace qv::actions
