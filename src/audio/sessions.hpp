// The PC's volumes for the sound mixer and the volume action: the master volume of the default output,
// and one AudioSession per application playing on it (its streams grouped by process name), each with
// its executable's icon. Everything here blocks on the sound server: run it on a blocking worker.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/audio.hpp"
#include "platform/process_table.hpp"
#include "util/result.hpp"

namespace qv::audio {

struct AudioSession {
    std::vector<std::uint32_t> process_ids;  // each once, in the order their streams were met
    std::string name;                        // the first stream's process name, or "PID n"
    float volume = 0.0f;                     // the loudest stream; 0..1, or percent once listed
    bool muted = false;                      // only when every stream is muted
    std::optional<std::string> icon;         // a PNG data URL
};

// {"process_ids":[…],"name":…,"volume":…,"muted":…,"icon":… or null}, in this order; the volume
// widened to double as it is.
std::string serialize_audio_session(const AudioSession& session);
std::string serialize_audio_sessions(const std::vector<AudioSession>& sessions);  // a JSON array

// Executable path → icon data URL (or none), for the life of the process. A lookup that found nothing
// is kept too, so no executable is searched twice.
class SessionIconCache {
  public:
    using Lookup = std::function<std::optional<std::string>(const std::string& exe_path)>;

    explicit SessionIconCache(Lookup lookup) : lookup_(std::move(lookup)) {}

    // The lock is held only to read or store: two first lookups of one path may both run, and the later
    // result is kept.
    std::optional<std::string> icon_for(const std::string& exe_path);

  private:
    Lookup lookup_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::optional<std::string>> icons_;
};

// The process-wide cache, looking icons up through the desktop entries and icon folders of the
// environment the hub started in.
SessionIconCache& session_icon_cache();

// The master volume, 0.0 to 1.0.
Result<float> master_volume_scalar(platform::Audio& audio);
// The master volume in percent: the scalar times 100 in single precision, widened, not rounded.
Result<double> get_system_volume_task(platform::Audio& audio);

// The groups being built, by lower-cased name.
using SessionGroups = std::map<std::string, AudioSession>;

// Folds one more stream into its group: the louder volume, muted only if this one is muted too, and
// its process id unless the group has it.
void merge_audio_session(AudioSession& group, std::uint32_t pid, float volume, bool muted);
// Starts a group under `key`, with the icon of the process's executable when the process is known.
void add_session_with_icon(SessionGroups& groups, const std::string& key, std::uint32_t pid, std::string name,
                           float volume, bool muted, const platform::ProcessEntry* process,
                           SessionIconCache& icons);
// Groups the streams; system sounds, streams without a process id (or with 0) and streams whose
// volume cannot be read are left out. Sorted by lower-cased name, byte by byte.
std::vector<AudioSession> enumerate_audio_sessions(const std::vector<platform::AudioStream>& streams,
                                                   const std::vector<platform::ProcessEntry>& processes,
                                                   SessionIconCache& icons);
// Volumes 0..1.
Result<std::vector<AudioSession>> collect_audio_sessions(platform::Audio& audio,
                                                         platform::ProcessReader& processes,
                                                         SessionIconCache& icons);
// Volumes in percent (single precision, not rounded).
Result<std::vector<AudioSession>> collect_audio_sessions_task(platform::Audio& audio,
                                                              platform::ProcessReader& processes,
                                                              SessionIconCache& icons);

// `level` clamped to 0.0..1.0 and set on every stream of the process.
Outcome set_process_volume(platform::Audio& audio, std::uint32_t pid, float level);
// `level` in percent for every listed process, in order; stops at the first failure, whose text it
// returns (the processes before it are set). An empty list reaches nothing.
Outcome set_session_volume_task(platform::Audio& audio, const std::vector<std::uint32_t>& process_ids,
                                double level);

}  // namespace qv::audio
