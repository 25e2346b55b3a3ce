/*
 * Checks how audio streams are grouped into one session per program, how sessions are written as
 * JSON, and how volumes are read and set, all on fake audio and process parts. A stream carries
 * only a process id, so enumerate_audio_sessions joins it with the process list to get a name and
 * an executable path, then asks a SessionIconCache for the icon. Enumeration keeps volumes as
 * scalars from 0 to 1, while the task functions answer and accept percentages. A fake's fail_at is
 * the index, from 0, of the call that fails; -1 lets all calls pass.
 */
#include "audio/sessions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/fake/audio.hpp"
#include "platform/fake/process_reader.hpp"

namespace qv::audio {
namespace {

using platform::AudioStream;
using platform::ProcessEntry;

AudioStream stream(std::optional<std::uint32_t> pid, std::optional<float> volume, bool muted = false,
                   bool system_sound = false) {
    return AudioStream{pid, volume, muted, system_sound};
}

// Looks icons up in a table and counts the lookups per path.
struct IconTable {
    std::map<std::string, std::string> icons;
    std::map<std::string, int> lookups;

    // The returned cache holds a pointer to this table through the lambda, so the table must
    // outlive the cache and stay where it is.
    SessionIconCache cache() {
        return SessionIconCache([this](const std::string& path) -> std::optional<std::string> {
            // Counted before the search, so lookups that find nothing are counted too.
            ++lookups[path];
            const auto it = icons.find(path);
            if (it == icons.end()) return std::nullopt;
            return it->second;
        });
    }
};

// The brackets mark where each name ends, so two different lists can't give the same text by
// running together.
std::string names_of(const std::vector<AudioSession>& sessions) {
    std::string text;
    for (const auto& session : sessions) text += "[" + session.name + "]";
    return text;
}

// A group keeps its process ids in the order the streams were met, the name of the first and the
// loudest volume, and is muted only if every stream is: 0.25 muted with 0.75 unmuted gives 0.75,
// not muted.
TEST(EnumerateAudioSessions, GroupsStreamsByLowerCasedProcessName) {
    const std::vector<ProcessEntry> processes = {
        {10, "firefox", "/usr/bin/firefox"},
        {11, "firefox", "/usr/bin/firefox"},
        {20, "AppA", "/opt/a/AppA"},
        {21, "appa", "/opt/a/appa"},
        {30, "Zeta", ""},
        {40, "İnce", "/opt/i"},
        {41, "i\xcc\x87nce", "/opt/i2"},  // "İ" lower-cases to "i" and a combining dot: the same name
    };
    struct Case {
        const char* what;
        std::vector<AudioStream> streams;
        std::string json;
    };
    // The volumes are exact in binary, so the JSON shows them without rounding digits.
    const Case cases[] = {
        {"nothing plays", {}, "[]"},
        {"two processes of one program: the louder volume, not muted while one is not",
         {stream(10, 0.25f, true), stream(11, 0.75f, false)},
         R"([{"process_ids":[10,11],"name":"firefox","volume":0.75,"muted":false,"icon":"icon-ff"}])"},
        {"every stream muted: muted",
         {stream(10, 0.5f, true), stream(11, 0.25f, true)},
         R"([{"process_ids":[10,11],"name":"firefox","volume":0.5,"muted":true,"icon":"icon-ff"}])"},
        {"a process listed once however many streams it has",
         {stream(11, 0.5f), stream(10, 0.5f), stream(11, 0.5f)},
         R"([{"process_ids":[11,10],"name":"firefox","volume":0.5,"muted":false,"icon":"icon-ff"}])"},
        {"names equal but for letter case form one group named after the first met; its icon too",
         {stream(21, 0.5f), stream(20, 1.0f)},
         R"([{"process_ids":[21,20],"name":"appa","volume":1.0,"muted":false,"icon":null}])"},
        {"full Unicode lower-casing",
         {stream(40, 0.5f), stream(41, 0.5f)},
         R"([{"process_ids":[40,41],"name":"İnce","volume":0.5,"muted":false,"icon":null}])"},
        {"system sounds, streams without a process or with process 0, unreadable volumes: left out",
         {stream(10, 0.5f, false, true), stream(std::nullopt, 0.5f), stream(0, 0.5f),
          stream(11, std::nullopt)},
         "[]"},
        {"a process that is gone: named by its id, no icon",
         {stream(99, 0.5f)},
         R"([{"process_ids":[99],"name":"PID 99","volume":0.5,"muted":false,"icon":null}])"},
        {"no executable path: no icon",
         {stream(30, 0.5f)},
         R"([{"process_ids":[30],"name":"Zeta","volume":0.5,"muted":false,"icon":null}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IconTable table;
        // The only path with an icon, so a null icon elsewhere means that the lookup found nothing
        // or that there was no path to look up.
        table.icons["/usr/bin/firefox"] = "icon-ff";
        auto cache = table.cache();
        EXPECT_EQ(serialize_audio_sessions(enumerate_audio_sessions(c.streams, processes, cache)), c.json);
    }
}

TEST(EnumerateAudioSessions, SortsByLowerCasedNameByteByByte) {
    const std::vector<ProcessEntry> processes = {
        {1, "beta", ""},  {2, "Alpha", ""}, {3, "alphabet", ""},
        {4, "Ángel", ""}, {5, "zeta", ""},  {6, "_x", ""},
    };
    std::vector<AudioStream> streams;
    // The ids 1 to 6 match the table above, whose order is unsorted, so the expected order can
    // only come from the sort.
    for (std::uint32_t pid = 1; pid <= 6; ++pid) streams.push_back(stream(pid, 0.5f));
    IconTable table;
    auto cache = table.cache();
    // Compared lower-cased: "_" (0x5F) before "a" although "A" (0x41) would come first; a prefix first;
    // "á" (0xC3 0xA1) after "z".
    EXPECT_EQ(names_of(enumerate_audio_sessions(streams, processes, cache)),
              "[_x][Alpha][alphabet][beta][zeta][Ángel]");
}

TEST(SessionIconCache, LooksEachExecutableUpOnceFailuresIncluded) {
    IconTable table;
    table.icons["/usr/bin/firefox"] = "icon-ff";
    // Created once, outside the loop: the three listings must share it for the counts below to
    // stay at 1.
    auto cache = table.cache();
    const std::vector<ProcessEntry> processes = {
        {10, "firefox", "/usr/bin/firefox"},
        {20, "mpv", "/usr/bin/mpv"},
        {30, "bad", "/opt/\xff/bad"},  // not text: never looked up, never cached
    };
    const std::vector<AudioStream> streams = {stream(10, 0.5f), stream(20, 0.5f), stream(30, 0.5f)};
    for (int listing = 0; listing < 3; ++listing) {
        const auto sessions = enumerate_audio_sessions(streams, processes, cache);
        ASSERT_EQ(sessions.size(), 3u);
        // Index 0 is "bad", which sorts before "firefox" and "mpv".
        EXPECT_EQ(sessions[1].icon, std::optional<std::string>("icon-ff"));  // firefox
        EXPECT_EQ(sessions[2].icon, std::nullopt);                           // mpv
    }
    // mpv has no icon, yet its path was looked up once in three listings, so the failure was
    // remembered. Comparing the whole map also shows that no other path was asked for.
    EXPECT_EQ(table.lookups, (std::map<std::string, int>{{"/usr/bin/firefox", 1}, {"/usr/bin/mpv", 1}}));
}

TEST(CollectAudioSessionsTask, AnswersVolumesInPercentFromOneProcessSnapshot) {
    platform::FakeAudio audio;
    platform::FakeProcessReader processes;
    processes.set_processes({{7, "mpv", ""}});
    // Process 8 is not in the process list, so its session is named by its id.
    audio.set_streams({stream(7, 0.333f), stream(8, 0.5f, true)});
    IconTable table;
    auto cache = table.cache();

    const auto sessions = collect_audio_sessions_task(audio, processes, cache);
    ASSERT_TRUE(sessions.ok()) << sessions.error();
    // Single-precision product, widened: 0.333f * 100 is 33.2999992…, not rounded to 33.
    EXPECT_EQ(serialize_audio_sessions(*sessions),
              R"([{"process_ids":[7],"name":"mpv","volume":33.29999923706055,"muted":false,"icon":null},)"
              R"({"process_ids":[8],"name":"PID 8","volume":50.0,"muted":true,"icon":null}])");
    // Two streams but one listing: the process list is read once for the whole call, not once per
    // stream.
    EXPECT_EQ(processes.calls(), (std::vector<std::string>{"list processes"}));

    audio.fail_at = 1;  // the second listing cannot reach the sound server
    const auto failed = collect_audio_sessions_task(audio, processes, cache);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "fallo simulado");
}

TEST(GetSystemVolumeTask, IsTheScalarTimesHundredInSinglePrecision) {
    struct Case {
        float scalar;
        double percent;
    };
    const Case cases[] = {
        {0.5f, 50.0}, {0.0f, 0.0}, {1.0f, 100.0}, {0.333f, static_cast<double>(0.333f * 100.0f)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scalar);
        platform::FakeAudio audio;
        audio.set_master(c.scalar);
        const auto percent = get_system_volume_task(audio);
        ASSERT_TRUE(percent.ok());
        // Compared exactly, since a tolerance would hide the small difference between a single and
        // a double precision product.
        EXPECT_EQ(*percent, c.percent);
    }
    // Guards the 0.333 row: if both ways of computing gave the same number, that row could not
    // tell them apart.
    EXPECT_NE(static_cast<double>(0.333f * 100.0f), 33.3);  // not rounded, nor computed in double

    platform::FakeAudio broken;
    broken.fail_at = 0;
    const auto failed = get_system_volume_task(broken);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "fallo simulado");
}

// The level is a percentage, divided by 100 and held within 0 to 1, so 55.5 gives 0.555 and 150
// gives 1.
TEST(SetSessionVolumeTask, SetsEachProcessInOrderAndStopsAtTheFirstFailure) {
    struct Case {
        std::vector<std::uint32_t> pids;
        double level;
        int fail_at;
        std::vector<std::string> calls;
        const char* error;  // nullptr: success
    };
    // A repeated process id is set again, not merged. In the last row the second call fails:
    // process 12 is never tried, and process 4 keeps its new volume, as no call puts the old one
    // back.
    const Case cases[] = {
        {{}, 50, -1, {}, nullptr},  // nothing to set: the sound server is not even reached
        {{4}, 150, -1, {"set process volume 4 1"}, nullptr},
        {{4}, -20, -1, {"set process volume 4 0"}, nullptr},
        {{4}, 55.5, -1, {"set process volume 4 0.555"}, nullptr},
        {{4, 9, 4},
         25,
         -1,
         {"set process volume 4 0.25", "set process volume 9 0.25", "set process volume 4 0.25"},
         nullptr},
        {{4, 9, 12}, 25, 1, {"set process volume 4 0.25", "set process volume 9 0.25"}, "fallo simulado"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.pids) + " " + std::to_string(c.level));
        platform::FakeAudio audio;
        audio.fail_at = c.fail_at;
        const auto outcome = set_session_volume_task(audio, c.pids, c.level);
        // Checked before the branch, so failing rows also prove how far the loop got.
        EXPECT_EQ(audio.calls(), c.calls);
        if (c.error) {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error(), c.error);
        } else {
            EXPECT_TRUE(outcome.ok());
        }
    }
}

TEST(SerializeAudioSession, WritesTheMembersInOrder) {
    // 4294967295 is the largest 32-bit unsigned id and must not come out negative. The volume is
    // written as it stands, with no scaling or limit; the quotes in the name are escaped, while
    // "Ñ" stays as it is.
    AudioSession session{{3, 4294967295u}, "Reproductor \"Ñ\"", 12.5f, true, "data:image/png;base64,AAAA"};
    EXPECT_EQ(serialize_audio_session(session),
              R"({"process_ids":[3,4294967295],"name":"Reproductor \"Ñ\"","volume":12.5,"muted":true,)"
              R"("icon":"data:image/png;base64,AAAA"})");
}

}  // namespace
}  // namespace qv::audio
