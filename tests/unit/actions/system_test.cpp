/*
 * Runs the "system" action through the action registry against a fake platform and checks both the
 * outcome and the ordered list of calls the fake recorded. Most tests loop over a table of JSON
 * inputs and build a new FakePlatform for each row, so recorded calls and changed state don't
 * carry over to the next row. integer_or, screenshot_stamp and save_screenshot are also called
 * directly. The tests that save files work in real temporary directories, and those that depend on
 * HOME, XDG_CONFIG_HOME or TZ set them through ScopedEnv.
 */
#include "actions/system.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "actions/registry.hpp"
#include "platform/fake/platform.hpp"
#include "support/os_helpers.hpp"

namespace qv::actions {
namespace {

using Calls = std::vector<std::string>;
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;

// The registry is rebuilt around the fake at each call, so whatever must last between two runs,
// such as the current theme, has to live in the fake.
Outcome run(platform::FakePlatform& fake, const std::string& data) {
    return run_registered_action(build_action_registry(fake), "system", json::parse(data));
}

// Sorted because directory_iterator gives entries in no specified order. The directory must exist:
// this form of the iterator throws otherwise.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SystemCommand, CarriesOutEachCommandThroughItsPlatformPart) {
    struct Case {
        const char* data;
        Calls calls;
    };
    // The expected writes also pin the defaults: the fake starts at 50 percent and in the light
    // theme, a step without "delta" is 10 (50 to 60 or 40), and brightness_set without "level"
    // means 50. Panel names are translated, as "batterysaver" to power; an unlisted name or a
    // value that is not a string opens the display panel instead of failing.
    const Case cases[] = {
        {R"({"command":"lock"})", {"session lock"}},
        {R"({"command":"sleep"})", {"session suspend"}},
        {R"({"command":"hibernate"})", {"session hibernate"}},
        {R"({"command":"restart"})", {"session reboot"}},
        {R"({"command":"shutdown"})", {"session power-off"}},
        {R"({"command":"cancel_shutdown"})", {"session cancel-shutdown"}},
        {R"({"command":"log_off"})", {"session log-off"}},
        {R"({"command":"flush_dns"})", {"session flush-dns"}},
        {R"({"command":"open_task_manager"})", {"open task manager"}},
        {R"({"command":"empty_recycle_bin"})", {"trash empty"}},
        {R"({"command":"clear_clipboard"})", {"clipboard clear"}},
        {R"({"command":"toggle_theme"})", {"theme read", "theme set dark"}},
        {R"({"command":"brightness_up"})", {"backlight read", "backlight write panel 60"}},
        {R"({"command":"brightness_down"})", {"backlight read", "backlight write panel 40"}},
        {R"({"command":"brightness_set"})", {"backlight read", "backlight write panel 50"}},
        {R"({"command":"screenshot_clipboard"})", {"capture screen", "clipboard png 9 bytes"}},
        {R"({"command":"screenshot_select"})", {"keyboard open", "down Print", "up Print", "keyboard close"}},
        {R"({"command":"open_settings_panel"})", {"open settings display"}},
        {R"({"command":"open_settings_panel","panel":"sound"})", {"open settings sound"}},
        {R"({"command":"open_settings_panel","panel":"bluetooth"})", {"open settings bluetooth"}},
        {R"({"command":"open_settings_panel","panel":"batterysaver"})", {"open settings power"}},
        {R"({"command":"open_settings_panel","panel":"windowsupdate"})", {"open settings updates"}},
        {R"({"command":"open_settings_panel","panel":"Sound"})", {"open settings display"}},  // exact names
        {R"({"command":"open_settings_panel","panel":7})", {"open settings display"}},
        {R"({"command":"open_settings_panel","panel":"network"})", {"open settings display"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        platform::FakePlatform fake;
        const auto outcome = run(fake, c.data);
        // The streamed error() is evaluated only when the check fails. EXPECT rather than ASSERT,
        // so the calls below are still compared after a failure.
        EXPECT_TRUE(outcome.ok()) << outcome.error();
        // Compares the whole list in order, so an extra call or a swapped pair fails as well.
        EXPECT_EQ(fake.calls(), c.calls);
    }
}

// Two kinds of refusal: a non-empty string that matches no command is echoed back exactly as
// given, while an empty string, another type, another key or data that is not an object all count
// as a missing field.
TEST(SystemCommand, RefusesUnknownOrMissingCommandsBeforeDoingAnything) {
    struct Case {
        const char* data;
        const char* error;
    };
    // Names are matched without trimming or case folding, so "Lock" and "lock " are unknown.
    // "reboot" is what the session part records, but the command for it is "restart".
    const Case cases[] = {
        {R"({"command":"Lock"})", "comando de sistema desconocido: Lock"},
        {R"({"command":"lock "})", "comando de sistema desconocido: lock "},
        {R"({"command":"reboot"})", "comando de sistema desconocido: reboot"},
        {R"({"command":""})", "falta el campo 'command'"},
        {R"({"command":1})", "falta el campo 'command'"},
        {R"({"cmd":"lock"})", "falta el campo 'command'"},
        {"null", "falta el campo 'command'"},
        {R"(["lock"])", "falta el campo 'command'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        platform::FakePlatform fake;
        const auto outcome = run(fake, c.data);
        // ASSERT, because error() is read next and has a meaning only on a failed outcome. It also
        // leaves the test, so later rows are not run.
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_TRUE(fake.calls().empty());
    }
}

TEST(SystemCommand, AFailedStepIsTheErrorAndNothingFollowsIt) {
    struct Case {
        const char* data;
        // Picks the part to break. It takes the platform as an argument because each row gets its
        // own FakePlatform, created only inside the loop; the lambdas capture nothing, so they
        // convert to this plain function pointer.
        platform::Recorder* (*part)(platform::FakePlatform&);
        Calls calls;
    };
    // The failing call is itself recorded, so each list ends with it: toggle_theme stops at the
    // read without a "theme set dark", and screenshot_select does not close a keyboard that never
    // opened. The screenshot_file row names a folder that should not exist, yet the capture's
    // error comes back, which shows that the capture comes before the folder is used.
    const Case cases[] = {
        {R"({"command":"restart"})",
         [](platform::FakePlatform& f) -> platform::Recorder* { return &f.session; },
         {"session reboot"}},
        {R"({"command":"open_settings_panel"})",
         [](platform::FakePlatform& f) -> platform::Recorder* { return &f.session; },
         {"open settings display"}},
        {R"({"command":"empty_recycle_bin"})",
         [](platform::FakePlatform& f) -> platform::Recorder* { return &f.trash; },
         {"trash empty"}},
        {R"({"command":"toggle_theme"})",
         [](platform::FakePlatform& f) -> platform::Recorder* { return &f.theme; },
         {"theme read"}},
        {R"({"command":"brightness_up"})",
         [](platform::FakePlatform& f) -> platform::Recorder* { return &f.backlight; },
         {"backlight read"}},
        {R"({"command":"screenshot_clipboard"})",
         [](platform::FakePlatform& f) -> platform::Recorder* { return &f.screen; },
         {"capture screen"}},
        {R"({"command":"screenshot_file","folder":"/nonexistent"})",
         [](platform::FakePlatform& f) -> platform::Recorder* { return &f.screen; },
         {"capture screen"}},
        {R"({"command":"screenshot_select"})",
         [](platform::FakePlatform& f) -> platform::Recorder* { return &f.keyboard; },
         {"keyboard open"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        platform::FakePlatform fake;
        // Calls are numbered from 0, so this makes the part's first call fail. It must be set
        // before the action runs.
        c.part(fake)->fail_at = 0;
        const auto outcome = run(fake, c.data);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), "fallo simulado");
        EXPECT_EQ(fake.calls(), c.calls);
    }
}

// Both runs share one fake, so the second reads the theme the first one wrote. Starting from each
// value in turn rules out a toggle that always sets the same theme.
TEST(SystemCommand, ToggleThemeTwiceComesBack) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        platform::FakePlatform fake;
        fake.theme.dark = dark;
        ASSERT_TRUE(run(fake, R"({"command":"toggle_theme"})").ok());
        EXPECT_EQ(fake.theme.dark, !dark);
        ASSERT_TRUE(run(fake, R"({"command":"toggle_theme"})").ok());
        EXPECT_EQ(fake.theme.dark, dark);
    }
}

// The fallback 10 differs from every value accepted here, so a fallback can't pass for a value
// that was read.
TEST(IntegerOr, TakesOnlyIntegersThatFitSixtyFourBits) {
    struct Case {
        const char* data;
        std::int64_t expected;
    };
    // The type counts, not the value: 25.0 and 1e3 are whole numbers but are written as floating
    // point, so they give the fallback. 9223372036854775808 is one above the 64-bit maximum and
    // must not wrap round to the minimum. An array has no "delta" and must fall back as well.
    const Case cases[] = {
        {R"({"delta":25})", 25},
        {R"({"delta":-5})", -5},
        {R"({"delta":0})", 0},
        {R"({"delta":9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
        {R"({"delta":-9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
        {R"({"delta":9223372036854775808})", 10},  // one too many
        {R"({"delta":2.5})", 10},
        {R"({"delta":25.0})", 10},
        {R"({"delta":1e3})", 10},
        {R"({"delta":"70"})", 10},
        {R"({"delta":null})", 10},
        {R"({"delta":true})", 10},
        {R"({})", 10},
        {R"([25])", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(integer_or(json::parse(c.data), "delta", 10), c.expected);
    }
}

// The raw level is turned into a whole percent, moved, held within 0 to 100 and turned back into
// raw units of the device's own maximum.
TEST(SystemCommand, BrightnessMovesInWholePercentsWithinZeroAndHundred) {
    struct Case {
        const char* data;
        std::int64_t brightness, max;
        std::int64_t written;
    };
    constexpr std::int64_t kRaw = 500, kMax = 1000;  // 50 %
    // With a maximum of 1000 one percent is 10 raw units, so 500 plus the default step gives 600.
    // A negative delta reverses the direction. 50 plus the largest 64-bit integer would overflow,
    // and the row expects full brightness, not a wrapped negative held at 0. 33 percent of 7 is
    // 2.31, written as 2.
    const Case cases[] = {
        {R"({"command":"brightness_up"})", kRaw, kMax, 600},
        {R"({"command":"brightness_up","delta":25})", kRaw, kMax, 750},
        {R"({"command":"brightness_up","delta":2.5})", kRaw, kMax, 600},  // not an integer: the default
        {R"({"command":"brightness_up","delta":-5})", kRaw, kMax, 450},
        {R"({"command":"brightness_down","delta":-5})", kRaw, kMax, 550},
        {R"({"command":"brightness_down"})", kRaw, kMax, 400},
        {R"({"command":"brightness_down","delta":80})", kRaw, kMax, 0},
        {R"({"command":"brightness_up","delta":9223372036854775807})", kRaw, kMax, 1000},
        {R"({"command":"brightness_down","delta":9223372036854775807})", kRaw, kMax, 0},
        {R"({"command":"brightness_up","delta":-9223372036854775808})", kRaw, kMax, 0},
        {R"({"command":"brightness_set","level":150})", kRaw, kMax, 1000},
        {R"({"command":"brightness_set","level":-3})", kRaw, kMax, 0},
        {R"({"command":"brightness_set","level":"70"})", kRaw, kMax, 500},
        {R"({"command":"brightness_set","level":70})", 0, kMax, 700},
        // 128 of 255 is 50 %; 60 % of 255 is 153.
        {R"({"command":"brightness_up"})", 128, 255, 153},
        {R"({"command":"brightness_set","level":33})", 1, 7, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        platform::FakePlatform fake;
        // A device name other than the fake's default "panel" shows that the write goes to the
        // device that was read, not to a fixed one.
        fake.backlight.level = platform::BacklightLevel{"intel_backlight", c.brightness, c.max};
        const auto outcome = run(fake, c.data);
        EXPECT_TRUE(outcome.ok()) << outcome.error();
        // brightness_set reads first too: it ignores the old level but needs the maximum to turn a
        // percent into raw units.
        EXPECT_EQ(fake.calls(),
                  (Calls{"backlight read", "backlight write intel_backlight " + std::to_string(c.written)}));
    }
}

// Here the read itself works but finds no device, so the error is the action's own message and not
// the fake's simulated one. No write may follow.
TEST(SystemCommand, BrightnessWithoutABacklightFails) {
    platform::FakePlatform fake;
    fake.backlight.level.reset();
    const auto outcome = run(fake, R"({"command":"brightness_set","level":20})");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "no hay ningún control de brillo (backlight)");
    EXPECT_EQ(fake.calls(), Calls{"backlight read"});
}

TEST(ScreenshotStamp, IsLocalDateAndTime) {
    // Setting the variable changes only the environment; tzset makes the C library read it again,
    // so it follows each change of TZ.
    ScopedEnv tz("TZ", "UTC0");
    ::tzset();
    EXPECT_EQ(screenshot_stamp(0), "19700101_000000");
    EXPECT_EQ(screenshot_stamp(1'700'000'000), "20231114_221320");
    {
        // POSIX TZ strings count the offset westward, so "CET-1" is one hour ahead of UTC:
        // 22:13:20 becomes 23:13:20.
        ScopedEnv madrid("TZ", "CET-1");
        ::tzset();
        EXPECT_EQ(screenshot_stamp(1'700'000'000), "20231114_231320");
    }
    ::tzset();
}

// The plain name is tried first, then the suffixes _2, _3 and so on until a name is free.
TEST(SaveScreenshot, NeverOverwritesAndKeepsThePictureToTheUser) {
    TempDir dir;
    const auto first = save_screenshot(dir.path(), "20240102_030405", "one");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, dir.path() / "Quorvane_20240102_030405.png");
    const auto second = save_screenshot(dir.path(), "20240102_030405", "two");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*second, dir.path() / "Quorvane_20240102_030405_2.png");
    // A link in the way is a taken name too: never followed, never written through.
    const fs::path target = dir.path() / "elsewhere";
    // Nothing creates the link's target, so a check that follows links would report this name as
    // free. The next save has to skip _3 and take _4.
    fs::create_symlink(target, dir.path() / "Quorvane_20240102_030405_3.png");
    const auto fourth = save_screenshot(dir.path(), "20240102_030405", "four");
    ASSERT_TRUE(fourth.ok()) << fourth.error();
    EXPECT_EQ(*fourth, dir.path() / "Quorvane_20240102_030405_4.png");

    // Read back only after the last save, to show that later saves left the earlier pictures
    // alone.
    EXPECT_EQ(read_file(*first), "one");
    EXPECT_EQ(read_file(*second), "two");
    EXPECT_EQ(read_file(*fourth), "four");
    EXPECT_FALSE(fs::exists(target));
    for (const auto& path : {*first, *second, *fourth}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask drops the file type bits and keeps the permissions: 0600 is read and write for
        // the owner and nothing for anyone else.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
    }
}

TEST(SaveScreenshot, AMissingFolderIsAnErrorAndIsNotCreated) {
    TempDir dir;
    const auto missing = dir.path() / "no" / "such";
    const auto saved = save_screenshot(missing, "20240102_030405", "png");
    ASSERT_FALSE(saved.ok());
    // The path in the message has no suffix: a missing folder ends the search at the first name
    // and is not mistaken for a name already taken.
    EXPECT_EQ(saved.error(),
              "no se pudo guardar la captura: " + (missing / "Quorvane_20240102_030405.png").string() +
                  ": No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

TEST(SystemCommand, ScreenshotFileGoesToTheFolderGivenOrToPictures) {
    TempDir home;
    fs::create_directories(home.path() / "config");
    fs::create_directories(home.path() / "Imágenes");
    fs::create_directories(home.path() / "it's here");
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before an action reads it. The action has to expand $HOME, which is set just
    // below.
    std::ofstream(home.path() / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Imágenes\"\n";
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / "config").string());
    struct Case {
        std::string data;
        fs::path folder;
    };
    // An empty folder and one that is not a string count as not given, so both go to the pictures
    // folder.
    const Case cases[] = {
        {json({{"command", "screenshot_file"}, {"folder", (home.path() / "it's here").string()}}).dump(),
         home.path() / "it's here"},
        {R"({"command":"screenshot_file"})", home.path() / "Imágenes"},
        {R"({"command":"screenshot_file","folder":""})", home.path() / "Imágenes"},
        {R"({"command":"screenshot_file","folder":42})", home.path() / "Imágenes"},
    };
    // The stamp comes from the real clock, so only the shape of the name can be checked. The
    // suffix is optional because three rows save to the same folder and may do so within one
    // second.
    const std::regex name(R"(Quorvane_[0-9]{8}_[0-9]{6}(_[0-9]+)?\.png)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        // Counted for each row because the pictures folder already holds the files of earlier
        // rows; each run must add exactly one.
        const auto before = names_in(c.folder).size();
        platform::FakePlatform fake;
        fake.screen.png = "picture";
        const auto outcome = run(fake, c.data);
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        EXPECT_EQ(fake.calls(), Calls{"capture screen"});
        const auto names = names_in(c.folder);
        ASSERT_EQ(names.size(), before + 1);
        for (const auto& file : names) {
            EXPECT_TRUE(std::regex_match(file, name)) << file;
            EXPECT_EQ(read_file(c.folder / file), "picture");
        }
    }
}

TEST(SystemCommand, ScreenshotFileIntoAMissingFolderWritesNothing) {
    TempDir dir;
    platform::FakePlatform fake;
    const auto folder = dir.path() / "gone";
    const auto outcome =
        run(fake, json({{"command", "screenshot_file"}, {"folder", folder.string()}}).dump());
    ASSERT_FALSE(outcome.ok());
    // Only the start and end of the message are compared, as the time stamp between them changes
    // from run to run.
    EXPECT_TRUE(
        outcome.error().starts_with("no se pudo guardar la captura: " + folder.string() + "/Quorvane_"))
        << outcome.error();
    EXPECT_TRUE(outcome.error().ends_with(".png: No such file or directory (os error 2)")) << outcome.error();
    EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace qv::actions
