// System commands end to end with the real backends: session and power tools are recording stand-ins
// first on PATH (the real ones are never run), the trash and the backlight are folders of the test's own,
// and the clipboard and the screen belong to an X server of the test's own.
#include <png.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "actions/registry.hpp"
#include "platform/fake/platform.hpp"
#include "platform/linux/gsettings_theme.hpp"
#include "platform/linux/home_trash.hpp"
#include "platform/linux/process_launcher.hpp"
#include "platform/linux/sysfs_backlight.hpp"
#include "platform/linux/tool_session_control.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_screen.hpp"
#include "platform/linux/xdo_keyboard.hpp"
#include "support/os_helpers.hpp"
#include "x_server.hpp"  // after GoogleTest: Xlib's macros

namespace qv {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

// Waits (bounded, so only a real fault fails) until `file` holds `count` lines.
Lines wait_for_lines(const fs::path& file, std::size_t count) {
    Lines lines;
    // At most 3000 rounds of 10 ms, so about 30 seconds plus the time for reading. When time runs
    // out, the lines found so far are returned and the caller's comparison fails.
    for (int i = 0; i < 3000; ++i) {
        // Each round reads the file again from its start, so the lines of the round before must go
        // or they would be counted twice. A file that does not exist yet reads as empty text.
        lines.clear();
        std::istringstream text(read_file(file).value_or(""));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        if (lines.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
}

// A decoded picture with three bytes per pixel and rows packed without padding from the top. In a
// picture 100 wide, pixel (10, 20) starts at byte (20 * 100 + 10) * 3 = 6030. Coordinates are not
// checked, so they must lie inside the picture.
struct Pixels {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgb;
    std::array<int, 3> at(unsigned x, unsigned y) const {
        const auto* p = &rgb[(y * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

std::optional<Pixels> decode_png(const std::string& bytes) {
    png_image image{};
    // libpng's simplified reader refuses an image whose version is not filled in beforehand.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    // Set between the two reading steps: the first fills in the size and the file's own format,
    // and this choice makes the second convert to RGB. The buffer size below depends on it, so it
    // has to be computed afterwards.
    image.format = PNG_FORMAT_RGB;
    Pixels pixels;
    pixels.width = image.width;
    pixels.height = image.height;
    pixels.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows without padding, the layout that Pixels::at counts on.
    if (!png_image_finish_read(&image, nullptr, pixels.rgb.data(), 0, nullptr)) return std::nullopt;
    return pixels;
}

// Every real backend this test can run safely, the rest recorded.
class SystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        // A fatal failure in SetUp also keeps the test body from running, so no test goes on
        // without its server.
        ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start";
        fs::create_directories(bin_);
        fs::create_directories(backlight_root_);
        // Each stand-in writes its name and arguments, one line per call. Only shell built-ins: PATH holds
        // nothing but the stand-ins while they run.
        for (const char* tool : {"systemctl", "loginctl", "shutdown", "resolvectl", "gnome-system-monitor",
                                 "gnome-control-center", "gnome-software", "gdbus"})
            stand_in(tool, "");
    }

    // Writes a shell script that logs its call and then runs `extra`, which can print an error or
    // set an exit code. Calling it again for the same tool replaces the script, as tests do to
    // change what SetUp installed. A call without arguments leaves a space at the end of its line.
    // The log path sits in single quotes and so must not contain one.
    void stand_in(const std::string& tool, const std::string& extra) {
        write_file(bin_ / tool,
                   "#!/bin/sh\nprintf '%s\\n' \"" + tool + " $*\" >> '" + log_.string() + "'\n" + extra);
        fs::permissions(bin_ / tool, fs::perms::owner_all);
    }

    // Runs one "system" command through the same registry lookup as any action. Processes,
    // foreground, events, clock and audio come from the fakes, the other backends from this
    // fixture. The initializers are positional, so their order must follow the members of
    // Platform. The registry is built anew for each call.
    Outcome run(const json& data) {
        platform::Platform& f = fakes_.platform();
        platform::Platform real{launcher_, f.processes, f.foreground, f.events, f.clock,  f.audio, keyboard_,
                                screen_,   clipboard_,  backlight_,   theme_,   session_, trash_};
        return actions::run_registered_action(actions::build_action_registry(real), "system", data);
    }

    // Names the display explicitly, so xclip talks to the test's server whatever DISPLAY says.
    // Only a failure to start is reported here; the exit code is left to the caller, since an
    // empty clipboard is an expected result in one test.
    platform::RunOutput xclip(const std::vector<std::string>& args, const std::string& input = "") {
        std::vector<std::string> all = {"-display", server_.name()};
        all.insert(all.end(), args.begin(), args.end());
        auto ran = launcher_.run_and_wait("xclip", all, std::chrono::seconds(30), input);
        EXPECT_TRUE(ran.ok());
        return ran.ok() ? *ran : platform::RunOutput{};
    }

    // Members are built in this order and destroyed in reverse. The server comes first because the
    // keyboard, screen and clipboard take its name; the launcher precedes the backends that use
    // it, and the directory precedes the paths derived from it.
    test_x::XServer server_;
    TempDir dir_;
    fs::path bin_ = dir_.path() / "bin";
    fs::path log_ = dir_.path() / "calls.log";
    fs::path backlight_root_ = dir_.path() / "backlight";
    platform::FakePlatform fakes_;
    platform::LinuxProcessLauncher launcher_;
    platform::XdoKeyboard keyboard_{server_.name()};
    platform::X11Screen screen_{server_.name()};
    platform::X11Clipboard clipboard_{server_.name(), launcher_};
    platform::SysfsBacklight backlight_{backlight_root_, launcher_};
    platform::GsettingsTheme theme_{launcher_};
    // A short limit, so that a tool that keeps running does not hold the test up.
    platform::ToolSessionControl session_{launcher_, std::chrono::milliseconds(300)};
    platform::HomeTrash trash_;
};

TEST_F(SystemTest, SessionAndPowerCommandsAskTheSystemsTools) {
    ScopedEnv path("PATH", bin_.string());
    // The number comes back in the two loginctl lines expected below.
    ScopedEnv session("XDG_SESSION_ID", "7");
    const char* commands[] = {"lock",     "sleep",           "hibernate", "restart",
                              "shutdown", "cancel_shutdown", "log_off",   "flush_dns"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        const auto outcome = run({{"command", command}});
        EXPECT_TRUE(outcome.ok()) << outcome.error();
    }
    // The whole log is compared, so each command must make exactly one call, with these arguments
    // and in this order. It is read without waiting, which requires every tool to have written its
    // line before run returns.
    EXPECT_EQ(read_file(log_),
              "loginctl lock-session 7\n"
              "systemctl suspend\n"
              "systemctl hibernate\n"
              "systemctl reboot\n"
              "systemctl poweroff\n"
              "shutdown -c\n"
              "loginctl terminate-session 7\n"
              "resolvectl flush-caches\n");
}

TEST_F(SystemTest, ARefusedRequestIsAnErrorAndASlowOneCountsAsStarted) {
    stand_in("systemctl",
             "echo 'Failed to hibernate system via logind: Sleep verb \"hibernate\" not supported' >&2\n"
             "exit 1\n");
    stand_in("resolvectl", "exec /bin/sleep 30\n");
    ScopedEnv path("PATH", bin_.string());
    const auto refused = run({{"command", "hibernate"}});
    ASSERT_FALSE(refused.ok());
    // The tool's standard error becomes the error text, without its final line break.
    EXPECT_EQ(refused.error(),
              "Failed to hibernate system via logind: Sleep verb \"hibernate\" not supported");
    EXPECT_TRUE(run({{"command", "flush_dns"}}).ok());

    // An absent value removes the variable for the rest of the test.
    ScopedEnv no_session("XDG_SESSION_ID", std::nullopt);
    const auto log_off = run({{"command", "log_off"}});
    ASSERT_FALSE(log_off.ok());
    EXPECT_EQ(log_off.error(), "no se encontró la sesión actual (XDG_SESSION_ID)");
    // There is no loginctl line: without a session id, log_off fails before any tool is started.
    EXPECT_EQ(read_file(log_), "systemctl hibernate\nresolvectl flush-caches\n");
}

TEST_F(SystemTest, TaskManagerAndSettingsPagesAreStartedAndLeftRunning) {
    ScopedEnv path("PATH", bin_.string());
    const json commands[] = {
        {{"command", "open_task_manager"}},
        {{"command", "open_settings_panel"}, {"panel", "bluetooth"}},
        {{"command", "open_settings_panel"}, {"panel", "windowsupdate"}},
    };
    Lines expected = {"gnome-system-monitor ", "gnome-control-center bluetooth",
                      "gnome-software --mode=updates"};
    for (std::size_t i = 0; i < std::size(commands); ++i) {
        SCOPED_TRACE(commands[i].dump());
        ASSERT_TRUE(run(commands[i]).ok());
        // Not waited for: the stand-in writes its line in its own time.
        EXPECT_EQ(wait_for_lines(log_, i + 1).back(), expected[i]);
    }
}

TEST_F(SystemTest, EmptiesTheTrashOfXdgDataHome) {
    const auto trash = dir_.path() / "data" / "Trash";
    // A folder with a file inside, besides a plain file, means that emptying has to descend into
    // folders.
    fs::create_directories(trash / "files" / "carpeta");
    fs::create_directories(trash / "info");
    write_file(trash / "files" / "carpeta" / "a.txt", "a");
    write_file(trash / "files" / "b.txt", "b");
    write_file(trash / "info" / "b.txt.trashinfo", "[Trash Info]\nPath=/x/b.txt\n");
    write_file(trash / "info" / "carpeta.trashinfo", "[Trash Info]\nPath=/x/carpeta\n");
    ScopedEnv data("XDG_DATA_HOME", (dir_.path() / "data").string());
    const auto outcome = run({{"command", "empty_recycle_bin"}});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    // Only the contents may go: the check for emptiness throws if the directory itself has been
    // removed.
    EXPECT_TRUE(fs::is_empty(trash / "files"));
    EXPECT_TRUE(fs::is_empty(trash / "info"));
}

TEST_F(SystemTest, BrightnessIsWrittenToTheDeviceOrAskedOfLogind) {
    fs::create_directories(backlight_root_ / "acpi_video0");
    write_file(backlight_root_ / "acpi_video0" / "type", "firmware\n");
    write_file(backlight_root_ / "acpi_video0" / "max_brightness", "15\n");
    write_file(backlight_root_ / "acpi_video0" / "brightness", "15\n");
    // The device starts at 15 of 15, or 100 %. Taking off 40 points leaves 60 %, and 15 * 0.6 = 9.
    ASSERT_TRUE(run({{"command", "brightness_down"}, {"delta", 40}}).ok());
    EXPECT_EQ(read_file(backlight_root_ / "acpi_video0" / "brightness"), "9\n");  // 60 % of 15
    EXPECT_FALSE(fs::exists(log_));

    // A kernel attribute that only reads, root included, stands in for a device the user may not write.
    const fs::path read_only = "/sys/devices/system/cpu/kernel_max";
    if (!fs::exists(read_only)) GTEST_SKIP() << read_only << " is missing";
    // The attribute's value cannot be chosen, so the maximum is derived from it instead: twice the
    // value makes the current level 50 %.
    const auto raw = std::stoll(read_file(read_only).value_or(""));
    // The first device is removed so that the next command finds only the one that cannot be
    // written.
    fs::remove_all(backlight_root_ / "acpi_video0");
    fs::create_directories(backlight_root_ / "intel_backlight");
    write_file(backlight_root_ / "intel_backlight" / "max_brightness",
               std::to_string(raw * 2) + "\n");  // 50 %
    // The brightness file leads to the read-only attribute, so it can be read as usual but writing
    // fails, which sends the request to logind through gdbus.
    fs::create_symlink(read_only, backlight_root_ / "intel_backlight" / "brightness");
    ScopedEnv path("PATH", bin_.string());
    const auto outcome = run({{"command", "brightness_up"}});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(read_file(log_),
              "gdbus call --system --dest org.freedesktop.login1 --object-path "
              "/org/freedesktop/login1/session/auto "
              "--method org.freedesktop.login1.Session.SetBrightness backlight intel_backlight " +
                  std::to_string(std::llround(raw * 2 * 0.6)) + "\n");
}

TEST_F(SystemTest, ToggleThemeFlipsTheDesktopColourScheme) {
    // GSettings' keyfile backend keeps the value in a file of the test's own: no session bus needed.
    ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
    // The folder is new, so no value is stored yet and the first read gives the schema's default.
    ScopedEnv config("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    // PATH is left alone in this test, so the real gsettings runs, with the two variables above
    // inherited. It prints the value in quotes and with a line break, hence the form of the
    // expected texts.
    const auto read = [&] {
        auto ran = launcher_.run_and_wait("gsettings", {"get", "org.gnome.desktop.interface", "color-scheme"},
                                          std::chrono::seconds(30));
        return ran.ok() ? ran->out : std::string("start failed");
    };
    ASSERT_EQ(read(), "'default'\n") << "is gsettings-desktop-schemas installed?";
    ASSERT_TRUE(run({{"command", "toggle_theme"}}).ok());
    EXPECT_EQ(read(), "'prefer-dark'\n");
    // The second toggle must return to 'default', not to an explicit light setting.
    ASSERT_TRUE(run({{"command", "toggle_theme"}}).ok());
    EXPECT_EQ(read(), "'default'\n");
}

TEST_F(SystemTest, ClearClipboardLeavesNothingToPaste) {
    ASSERT_EQ(xclip({"-selection", "clipboard", "-i"}, "secreto").exit_code, 0);
    const auto before = xclip({"-selection", "clipboard", "-o"});
    // Shows that there is something to clear; otherwise the checks at the end would pass on a
    // clipboard that was empty all along.
    ASSERT_EQ(before.out, "secreto");
    const auto outcome = run({{"command", "clear_clipboard"}});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    const auto after = xclip({"-selection", "clipboard", "-o"});
    // An X selection without content makes xclip fail, so a non-zero exit tells a cleared
    // clipboard from one that holds an empty text.
    EXPECT_NE(after.exit_code, 0);
    EXPECT_EQ(after.out, "");
}

// Adds a known picture to the test's server. The square belongs to this fixture's own connection
// and disappears when that closes, so the connection stays open until TearDown.
class ScreenTest : public SystemTest {
  protected:
    void SetUp() override {
        SystemTest::SetUp();
        // A red square on the black screen, so a capture shows where colours and rows go.
        display_ = XOpenDisplay(server_.name().c_str());
        ASSERT_NE(display_, nullptr);
        // Placed at x 10 and y 20, 30 wide and 40 high with no border, so it covers columns 10 to
        // 39 and rows 20 to 59.
        const Window square =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 20, 30, 40, 0, 0, 0xFF0000);
        XMapWindow(display_, square);
        // Xlib buffers requests. Without this round trip, a capture over another connection could
        // come before the square is shown.
        XSync(display_, False);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so the display may be
        // null here.
        if (display_) XCloseDisplay(display_);
    }

    static void expect_the_screen(const std::optional<Pixels>& pixels) {
        // Fatal because the optional is dereferenced below. It leaves only this helper, not the
        // calling test.
        ASSERT_TRUE(pixels.has_value());
        EXPECT_EQ(pixels->width, static_cast<unsigned>(test_x::XServer::kWidth));
        EXPECT_EQ(pixels->height, static_cast<unsigned>(test_x::XServer::kHeight));
        EXPECT_EQ(pixels->at(0, 0), (std::array<int, 3>{0, 0, 0}));
        // The square's first and last pixels must be red, and the ones just past its right and
        // bottom edges black. Swapped red and blue, swapped axes, rows from the bottom or a shift
        // by one pixel would each break at least one of these checks.
        EXPECT_EQ(pixels->at(10, 20), (std::array<int, 3>{255, 0, 0}));
        EXPECT_EQ(pixels->at(39, 59), (std::array<int, 3>{255, 0, 0}));
        EXPECT_EQ(pixels->at(40, 20), (std::array<int, 3>{0, 0, 0}));
        EXPECT_EQ(pixels->at(10, 60), (std::array<int, 3>{0, 0, 0}));
    }

    Display* display_ = nullptr;
};

TEST_F(ScreenTest, ScreenshotToClipboardOffersThePng) {
    const auto outcome = run({{"command", "screenshot_clipboard"}});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    // Asks for the PNG form by name. The paste happens after the command has returned, so the
    // image must still be on offer by then.
    const auto pasted = xclip({"-selection", "clipboard", "-t", "image/png", "-o"});
    ASSERT_EQ(pasted.exit_code, 0) << pasted.err;
    expect_the_screen(decode_png(pasted.out));
}

TEST_F(ScreenTest, ScreenshotsToAFolderNeverOverwriteEachOther) {
    // The space and the apostrophe would break a path that was passed through a shell without
    // quoting.
    const auto folder = dir_.path() / "Mis capturas's";
    fs::create_directories(folder);
    for (int i = 0; i < 3; ++i) {
        const auto outcome = run({{"command", "screenshot_file"}, {"folder", folder.string()}});
        ASSERT_TRUE(outcome.ok()) << outcome.error();
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 3u);
    // The name is precise only to the second, so captures in quick succession can collide. Three
    // within one second take no suffix, then _2, then _3; in different seconds no suffix is
    // needed, so it is optional.
    const std::regex name(R"(Quorvane_[0-9]{8}_[0-9]{6}(_[23])?\.png)");
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        EXPECT_TRUE(std::regex_match(file.filename().string(), name));
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // The file type bits are masked off; what remains must be read and write for the owner
        // alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        expect_the_screen(decode_png(read_file(file).value_or("")));
    }
}

TEST_F(ScreenTest, WithoutADisplayCapturesFail) {
    // These two backends are built here with an empty display name in place of the fixture's,
    // which are tied to the running server. Both must report the same error.
    platform::X11Screen none("");
    EXPECT_EQ(none.capture_png().error(), "no se pudo abrir la pantalla X (DISPLAY sin definir)");
    platform::X11Clipboard clipboard("", launcher_);
    EXPECT_EQ(clipboard.clear().error(), "no se pudo abrir la pantalla X (DISPLAY sin definir)");
}

}  // namespace
}  // namespace qv
