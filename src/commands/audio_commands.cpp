/*
 * Answers the desktop's questions about volumes and running programs by passing each to the audio,
 * foreground or process layer and wrapping what comes back. A failure from below is returned
 * unchanged, and a setter's success becomes JSON null. The real work here is the list of program
 * names, which is filtered, sorted and freed of repeats before it is turned into JSON. Nothing is
 * kept between calls.
 */
#include "commands/audio_commands.hpp"

#include <algorithm>

#include "monitors/foreground.hpp"
#include "platform/process_table.hpp"
#include "util/ascii_case.hpp"
#include "util/text_case.hpp"
#include "util/utf8.hpp"

namespace qv::commands {

Result<json> get_system_volume(platform::Audio& audio) {
    const auto percent = audio::get_system_volume_task(audio);
    if (!percent) return percent.failure();
    return json(*percent);
}

Result<std::vector<audio::AudioSession>> list_audio_sessions(platform::Platform& platform,
                                                             audio::SessionIconCache& icons) {
    return audio::collect_audio_sessions_task(platform.audio, platform.processes, icons);
}

Result<json> set_session_volume(platform::Audio& audio, const std::vector<std::uint32_t>& process_ids,
                                double level) {
    if (auto set = audio::set_session_volume_task(audio, process_ids, level); !set) return set.failure();
    return json(nullptr);
}

Result<json> get_foreground_app(platform::Platform& platform) {
    platform::ProcessTable processes(platform.processes);  // fresh and empty: only the one process is read
    const auto name = monitors::foreground_app_name(platform.foreground, processes);
    if (!name) return json(nullptr);
    // JSON text has to be valid UTF-8, which a process name from the system need not be.
    return json(utf8::lossy(*name));
}

Result<std::vector<std::string>> list_process_names(platform::ProcessReader& reader) {
    auto processes = reader.list_processes();
    if (!processes) return processes.failure();
    struct Named {
        std::string name;
        std::string lowered;
    };
    std::vector<Named> kept;
    for (const auto& process : *processes) {
        auto name = utf8::lossy(process.name);
        auto lowered = to_lower_full(name);
        // A match anywhere in the name excludes it, and only against the lowered form, since the
        // table is in lower case: "SystemSettings.exe" contains "system" and is dropped.
        const bool excluded =
            std::any_of(EXCLUDED_PROCESS_NAMES.begin(), EXCLUDED_PROCESS_NAMES.end(),
                        [&](std::string_view part) { return lowered.find(part) != std::string::npos; });
        if (!excluded) kept.push_back({std::move(name), std::move(lowered)});
    }
    // Byte order of the lower-cased UTF-8 (a prefix first), stable among equal forms.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Named& a, const Named& b) { return a.lowered < b.lowered; });
    std::vector<std::string> names;
    // Comparing with the last kept name is enough because the sort has put equal forms side by
    // side: "Code.exe", "code.exe", "Code.exe" leave one "Code.exe", the first the process list
    // gave.
    for (auto& entry : kept)
        if (names.empty() || !equals_ignoring_ascii_case(names.back(), entry.name))
            names.push_back(std::move(entry.name));
    return names;
}

Result<json> list_windowed_apps(platform::ProcessReader& processes) {
    auto names = list_process_names(processes);
    if (!names) return names.failure();
    return json(std::move(*names));
}

}  // namespace qv::commands
