// Executors that make the PC believe keys were pressed: a key combination, a typed text, a media key,
// and the region-capture key of the system commands.
#pragma once

#include <string_view>
#include <vector>

#include "platform/keyboard.hpp"
#include "platform/platform.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::actions {

// A key name as buttons store it: trimmed of Unicode white space, lower-cased (full case mapping), then
// a named key, or any single character as the key of that character.
Result<platform::Key> parse_key(std::string_view name);
// The names in order; the first unknown name is the error.
Result<std::vector<platform::Key>> parse_keys(const std::vector<std::string>& names);

// shortcut: `keys` in press order. All but the last are held, the last is clicked, then the held ones
// are released last first.
Outcome action_shortcut(const json& data, platform::Platform& platform);
// type_text: `text` typed as it is, whatever the keyboard layout.
Outcome action_type_text(const json& data, platform::Platform& platform);
// media: `action`, one of play_pause, next, prev, volume_up, volume_down, mute.
Outcome action_media(const json& data, platform::Platform& platform);

// The desktop's interactive screen-region capture, reached by its key (Print on Linux desktops).
Outcome capture_region_keys(platform::Keyboard& keyboard);

}  // namespace qv::actions
