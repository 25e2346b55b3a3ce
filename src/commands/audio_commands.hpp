// Bodies of the desktop commands that read and set the PC's volumes and name its running applications.
// Each blocks on the sound server or the process list: the command table runs it as a blocking job and
// answers the page with its value or its error text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sessions.hpp"
#include "platform/platform.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::commands {

// Substrings of lower-cased process names that the running-programs list leaves out: Windows'
// own background processes (harmless on Linux, where "system" also drops systemd and its helpers) and
// the hub itself.
inline constexpr std::array<std::string_view, 25> EXCLUDED_PROCESS_NAMES = {
    "svchost",
    "conhost",
    "dwm.exe",
    "csrss",
    "wininit",
    "winlogon",
    "smss.exe",
    "runtimebroker",
    "searchhost",
    "searchindexer",
    "textinputhost",
    "shellexperiencehost",
    "sihost",
    "fontdrvhost",
    "dllhost",
    "taskhostw",
    "backgroundtaskhost",
    "wmiprvse",
    "audiodg",
    "spoolsv",
    "lsass",
    "services.exe",
    "registry",
    "system",
    "velmoran",
};

// get_system_volume: the master volume in percent, as a JSON number (not rounded).
Result<json> get_system_volume(platform::Audio& audio);

// list_audio_sessions: one entry per application playing on the default output, sorted by name, with
// volumes in percent. `serialize_audio_sessions` writes the page's answer.
Result<std::vector<audio::AudioSession>> list_audio_sessions(
    platform::Platform& platform, audio::SessionIconCache& icons = audio::session_icon_cache());

// set_session_volume: `level` percent on every stream of each process, in order; null on success.
Result<json> set_session_volume(platform::Audio& audio, const std::vector<std::uint32_t>& process_ids,
                                double level);

// get_foreground_app: the name of the process that owns the window in front, or null.
Result<json> get_foreground_app(platform::Platform& platform);

// The running processes' names without the excluded ones, sorted by their lower-cased form, each name
// once (names equal but for ASCII letter case count as one: the first in the sorted order stays).
Result<std::vector<std::string>> list_process_names(platform::ProcessReader& processes);

// list_windowed_apps: `list_process_names` as a JSON array. Every process counts, windowed or not.
Result<json> list_windowed_apps(platform::ProcessReader& processes);

}  // namespace qv::commands
