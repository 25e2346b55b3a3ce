/*
 * Checks the audio and process commands against a fake platform that records the calls made to it.
 * The tests set volumes, streams, processes or the front window on the fake, run a command and
 * compare its answer, often as serialized JSON. The fake holds volumes as fractions and the
 * commands speak in percent, so expected numbers differ by a factor of 100. Errors are switched on
 * through fail_at and have to come back with the fake's own text.
 */
#include "commands/audio_commands.hpp"

#include <gtest/gtest.h>

#include "platform/fake/platform.hpp"

namespace qv::commands {
namespace {

// The lookup finds no icon for any application, hence "icon":null in the expected JSON.
audio::SessionIconCache no_icons() {
    return audio::SessionIconCache([](const std::string&) { return std::optional<std::string>(); });
}

TEST(GetSystemVolume, AnswersThePercentageOrTheSoundServersText) {
    platform::FakePlatform fake;
    fake.audio.set_master(0.5f);
    const auto half = get_system_volume(fake.audio);
    ASSERT_TRUE(half.ok());
    EXPECT_EQ(half->dump(), "50.0");
    fake.audio.set_master(0.333f);
    const auto third = get_system_volume(fake.audio);
    ASSERT_TRUE(third.ok());
    // The product is taken in float and widened afterwards; 0.333 * 100 worked out in double
    // differs in the last digits and would fail this exact comparison.
    EXPECT_EQ(third->get<double>(), static_cast<double>(0.333f * 100.0f));  // about 33.3, not 33

    fake.audio.fail_at = 2;
    const auto failed = get_system_volume(fake.audio);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "fallo simulado");
}

TEST(ListAudioSessions, OneEntryPerApplicationInPercent) {
    platform::FakePlatform fake;
    fake.processes.set_processes(
        {{100, "Chrome", "/opt/chrome"}, {101, "chrome", "/opt/chrome"}, {7, "mpv", ""}});
    // The streams of 101 and 100 merge: ids keep stream order, the volume is 0.75 * 100 = 75.0
    // rather than 25.0, and one unmuted stream makes the entry unmuted. The stream of 9 gives no
    // entry.
    fake.audio.set_streams({{101, 0.25f, true, false},
                            {100, 0.75f, false, false},
                            {7, 0.5f, true, false},
                            {9, 1.0f, false, true}});
    auto icons = no_icons();
    const auto sessions = list_audio_sessions(fake, icons);
    ASSERT_TRUE(sessions.ok());
    EXPECT_EQ(audio::serialize_audio_sessions(*sessions),
              R"([{"process_ids":[101,100],"name":"chrome","volume":75.0,"muted":false,"icon":null},)"
              R"({"process_ids":[7],"name":"mpv","volume":50.0,"muted":true,"icon":null}])");

    fake.audio.set_streams({});
    const auto none = list_audio_sessions(fake, icons);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(audio::serialize_audio_sessions(*none), "[]");
}

TEST(SetSessionVolume, AnswersNullAndSetsEveryProcess) {
    platform::FakePlatform fake;
    fake.audio.set_streams({{4, 1.0f, false, false}, {5, 1.0f, false, false}});
    const auto set = set_session_volume(fake.audio, {4}, 55.5);
    ASSERT_TRUE(set.ok());
    EXPECT_TRUE(set->is_null());
    // 55.5 percent becomes 0.555; process 5 was not listed, so its stream keeps 1.0.
    EXPECT_EQ(fake.audio.streams()[0].volume, 0.555f);
    EXPECT_EQ(fake.audio.streams()[1].volume, 1.0f);

    const auto nobody = set_session_volume(fake.audio, {}, 10);  // answers null, reaches nothing
    ASSERT_TRUE(nobody.ok());
    // The log still holds just the first call, so the empty list sent nothing.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"set process volume 4 0.555"}));

    fake.audio.fail_at = 1;
    const auto failed = set_session_volume(fake.audio, {5, 4}, 10);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "fallo simulado");
}

TEST(GetForegroundApp, NamesTheProcessOfTheWindowInFrontOrAnswersNull) {
    struct Case {
        const char* what;
        std::optional<platform::ActiveWindow> window;
        const char* answer;
    };
    const Case cases[] = {
        {"a window of a known process", platform::ActiveWindow{42, "Documento"}, R"("gedit")"},
        {"no window in front", std::nullopt, "null"},
        {"a window that names no process", platform::ActiveWindow{0, "x"}, "null"},
        {"a process that has ended", platform::ActiveWindow{43, "x"}, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::FakePlatform fake;
        // Process 43 is not in this list, so its window is answered with null rather than an
        // error.
        fake.processes.set_processes({{42, "gedit", "/usr/bin/gedit"}});
        fake.foreground.push(c.window);
        const auto answer = get_foreground_app(fake);
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(answer->dump(), c.answer);
        // Only the one process is read, never the whole list.
        for (const auto& call : fake.calls()) EXPECT_NE(call, "list processes");
    }
}

TEST(ListProcessNames, SortedWithoutSystemProcessesEachNameOnce) {
    platform::FakePlatform fake;
    // firefox and Firefox fold into one name, and the three bash processes into another. The sort
    // ignores ASCII case, which puts Xorg between sleep and zsh; the accented names start with
    // bytes above ASCII and come last.
    fake.processes.set_processes({
        {1, "systemd", ""},
        {2, "Xorg", ""},
        {3, "firefox", ""},
        {4, "Firefox", ""},
        {5, "conhost.exe", ""},
        {6, "SystemSettings", ""},
        {7, "velmoran", ""},
        {8, "bash", ""},
        {9, "bash", ""},
        {10, "bash", ""},
        {11, "Ángel", ""},
        {12, "zsh", ""},
        {13, "svchost", ""},
        {14, "ángel", ""},
        {15, "dwm", ""},
        {16, "dwm.exe", ""},
        {17, "AudioDG-helper", ""},
        {18, "sleep", ""},
    });
    const auto names = list_process_names(fake.processes);
    ASSERT_TRUE(names.ok());
    // "dwm" stays: only "dwm.exe" is excluded. "Ángel" and "ángel" differ beyond ASCII case: both stay.
    EXPECT_EQ(*names,
              (std::vector<std::string>{"bash", "dwm", "firefox", "sleep", "Xorg", "zsh", "Ángel", "ángel"}));
    const auto answer = list_windowed_apps(fake.processes);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->dump(), R"(["bash","dwm","firefox","sleep","Xorg","zsh","Ángel","ángel"])");
}

}  // namespace
}  // namespace qv::commands
