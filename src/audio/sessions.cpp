/*
 * Turns the sound server's separate streams into one mixer entry per application, and passes
 * volume changes back to the processes behind an entry. A listing reads the streams, takes a
 * process snapshot to name them, groups them by lower-cased name and looks up each group's icon
 * through a cache shared between calls. Volumes stay at 0 to 1 while grouping; the functions
 * ending in _task convert between that and percent. The icon cache guards its map with its own
 * lock, while the groups are local to one call.
 */
#include "audio/sessions.hpp"

#include <algorithm>

#include "audio/executable_icons.hpp"
#include "audio/icon_files.hpp"
#include "util/json.hpp"
#include "util/text_case.hpp"
#include "util/texts.hpp"
#include "util/utf8.hpp"

namespace qv::audio {

std::string serialize_audio_session(const AudioSession& session) {
    JsonWriter out;
    out.begin_object().key("process_ids").begin_array();
    for (const auto pid : session.process_ids) out.uint64(pid);
    out.end_array()
        .member("name", session.name)
        .key("volume")
        .value(json(static_cast<double>(session.volume)))
        .member("muted", session.muted)
        .member("icon", session.icon)
        .end_object();
    return out.take();
}

std::string serialize_audio_sessions(const std::vector<AudioSession>& sessions) {
    JsonWriter out;
    out.begin_array();
    // Each session is already finished JSON text, so it is inserted as it is rather than written
    // as a string value.
    for (const auto& session : sessions) out.raw(serialize_audio_session(session));
    out.end_array();
    return out.take();
}

std::optional<std::string> SessionIconCache::icon_for(const std::string& exe_path) {
    {
        std::lock_guard lock(mutex_);
        // Finding the key is what counts as a hit, even if the stored value is empty: that is a
        // remembered search without a result.
        if (const auto it = icons_.find(exe_path); it != icons_.end()) return it->second;
    }
    auto icon = lookup_(exe_path);  // file reads: never under the lock
    std::lock_guard lock(mutex_);
    // Assignment, unlike emplace, replaces what another thread may have stored since the first
    // check.
    icons_[exe_path] = icon;
    return icon;
}

SessionIconCache& session_icon_cache() {
    static SessionIconCache cache([](const std::string& exe_path) -> std::optional<std::string> {
        // Built once, on the first lookup, and reused for the later ones.
        static const IconSearch search = icon_search_from_environment();
        auto png = executable_icon_png(exe_path, search);
        if (!png) return std::nullopt;
        return png_data_url(*png);
    });
    return cache;
}

Result<float> master_volume_scalar(platform::Audio& audio) {
    return audio.master_volume();
}

Result<double> get_system_volume_task(platform::Audio& audio) {
    const auto scalar = master_volume_scalar(audio);
    if (!scalar) return scalar.failure();
    // The product is rounded to float before widening: 0.7f gives exactly 70, while widening first
    // would give about 69.9999988.
    const float percent = *scalar * 100.0f;
    return static_cast<double>(percent);
}

void merge_audio_session(AudioSession& group, std::uint32_t pid, float volume, bool muted) {
    // A stream at 0.4 that sounds and one at 0.8 that is muted make a group at 0.8, not muted.
    group.volume = std::max(group.volume, volume);
    group.muted = group.muted && muted;
    // One process can have several streams; listing its id twice would make
    // set_session_volume_task set it twice.
    if (std::find(group.process_ids.begin(), group.process_ids.end(), pid) == group.process_ids.end())
        group.process_ids.push_back(pid);
}

void add_session_with_icon(SessionGroups& groups, const std::string& key, std::uint32_t pid, std::string name,
                           float volume, bool muted, const platform::ProcessEntry* process,
                           SessionIconCache& icons) {
    AudioSession session;
    session.process_ids.push_back(pid);
    session.name = std::move(name);
    session.volume = volume;
    // Must start from the first stream's own state: merging only ever combines with "and", so a
    // group left at the default false could never become muted.
    session.muted = muted;
    // A path that is not text cannot key the cache faithfully: no icon, and nothing cached.
    if (process && !process->exe.empty() && utf8::is_valid(process->exe))
        session.icon = icons.icon_for(process->exe);
    groups.emplace(key, std::move(session));
}

std::vector<AudioSession> enumerate_audio_sessions(const std::vector<platform::AudioStream>& streams,
                                                   const std::vector<platform::ProcessEntry>& processes,
                                                   SessionIconCache& icons) {
    const auto find_process = [&](std::uint32_t pid) -> const platform::ProcessEntry* {
        // Negative ids are ruled out before the cast, or -1 would match process id 4294967295.
        const auto it = std::find_if(processes.begin(), processes.end(), [pid](const auto& entry) {
            return entry.pid >= 0 && static_cast<std::uint32_t>(entry.pid) == pid;
        });
        return it == processes.end() ? nullptr : &*it;
    };
    SessionGroups groups;
    for (const auto& stream : streams) {
        // The presence tests come before the values are read, here and below, as both the process
        // id and the volume may be absent.
        if (stream.system_sound || !stream.pid || *stream.pid == 0 || !stream.volume) continue;
        const auto pid = *stream.pid;
        const auto* process = find_process(pid);
        // A process missing from the snapshot is named by its id, so two unknown processes do not
        // fall into one group.
        std::string name = process ? utf8::lossy(process->name) : texts::process_without_name(pid);
        // "Firefox" and "firefox" share a key and so one entry, shown with the spelling met first.
        const std::string key = to_lower_full(name);
        if (auto it = groups.find(key); it != groups.end()) {
            merge_audio_session(it->second, pid, *stream.volume, stream.muted);
            continue;
        }
        add_session_with_icon(groups, key, pid, std::move(name), *stream.volume, stream.muted, process,
                              icons);
    }
    // The map's order is the lower-cased names' byte order: exactly the order the mixer shows.
    std::vector<AudioSession> sessions;
    sessions.reserve(groups.size());
    // The sessions are moved out, so the groups must not be used after this loop.
    for (auto& [key, session] : groups) sessions.push_back(std::move(session));
    return sessions;
}

Result<std::vector<AudioSession>> collect_audio_sessions(platform::Audio& audio,
                                                         platform::ProcessReader& processes,
                                                         SessionIconCache& icons) {
    const auto streams = audio.list_streams();
    // Without streams there is nothing to list, so this failure ends the call, unlike a failed
    // process snapshot.
    if (!streams) return streams.failure();
    // One snapshot for the whole listing. Without one, every application is named by its process id.
    auto snapshot = processes.list_processes();
    const std::vector<platform::ProcessEntry> none;
    return enumerate_audio_sessions(*streams, snapshot ? *snapshot : none, icons);
}

Result<std::vector<AudioSession>> collect_audio_sessions_task(platform::Audio& audio,
                                                              platform::ProcessReader& processes,
                                                              SessionIconCache& icons) {
    auto sessions = collect_audio_sessions(audio, processes, icons);
    if (!sessions) return sessions;
    // From here on the values are percentages: 0.5 has become 50. Passing one to
    // set_process_volume, which expects 0 to 1, would set full volume.
    for (auto& session : *sessions) session.volume = session.volume * 100.0f;
    return sessions;
}

Outcome set_process_volume(platform::Audio& audio, std::uint32_t pid, float level) {
    return audio.set_process_volume(pid, std::clamp(level, 0.0f, 1.0f));
}

Outcome set_session_volume_task(platform::Audio& audio, const std::vector<std::uint32_t>& process_ids,
                                double level) {
    if (process_ids.empty()) return success();
    // Not clamped yet: 150 becomes 1.5 here, and set_process_volume cuts it to 1.0 for each
    // process.
    const auto scalar = static_cast<float>(level / 100.0);
    for (const auto pid : process_ids)
        if (auto set = set_process_volume(audio, pid, scalar); !set) return set;
    return success();
}

}  // namespace qv::audio
