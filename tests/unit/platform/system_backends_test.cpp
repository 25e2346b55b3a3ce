// The Linux backends of the system commands, each against recorded tool runs or folders of the test's own.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

#include "platform/fake/process_launcher.hpp"
#include "platform/linux/gsettings_theme.hpp"
#include "platform/linux/home_trash.hpp"
#include "platform/linux/process_launcher.hpp"
#include "platform/linux/sysfs_backlight.hpp"
#include "platform/linux/tool_session_control.hpp"
#include "platform/user_dirs.hpp"
#include "support/os_helpers.hpp"

namespace qv::platform {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;
using Calls = std::vector<std::string>;
namespace fs = std::filesystem;

// The error text comes before the output because most uses here need just the former; a test that
// wants output passes an empty err.
RunOutput exited(int code, std::string err = "", std::string out = "") {
    RunOutput output;
    output.exit_code = code;
    output.err = std::move(err);
    output.out = std::move(out);
    return output;
}

RunOutput killed(int signal) {
    RunOutput output;
    output.signal = signal;
    return output;
}

// Neither an exit code nor a signal is filled in, as for a program still running when the wait
// ended.
RunOutput busy() {
    RunOutput output;
    output.timed_out = true;
    return output;
}

TEST(ToolSessionControl, AsksSystemdsToolsAndWaitsForTheirAnswer) {
    struct Case {
        SessionCommand command;
        std::optional<std::string> session;  // XDG_SESSION_ID
        const char* call;
    };
    // An empty session id is treated like an absent one: lock-session is then called without an
    // argument. For suspend, hibernate, reboot and power-off the id plays no part in the command.
    const Case cases[] = {
        {SessionCommand::Lock, "c2", "run loginctl lock-session c2"},
        {SessionCommand::Lock, std::nullopt, "run loginctl lock-session"},
        {SessionCommand::Lock, "", "run loginctl lock-session"},
        {SessionCommand::Suspend, "c2", "run systemctl suspend"},
        {SessionCommand::Hibernate, "c2", "run systemctl hibernate"},
        {SessionCommand::Reboot, "c2", "run systemctl reboot"},
        {SessionCommand::PowerOff, "c2", "run systemctl poweroff"},
        {SessionCommand::CancelShutdown, "c2", "run shutdown -c"},
        {SessionCommand::LogOff, "c2", "run loginctl terminate-session c2"},
        {SessionCommand::FlushDns, "c2", "run resolvectl flush-caches"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        ScopedEnv session("XDG_SESSION_ID", c.session);
        FakeProcessLauncher launcher;
        ToolSessionControl control(launcher);
        EXPECT_TRUE(control.run(c.command).ok());
        // The whole record is compared, so a second tool started on the side would fail the test.
        // The word run marks a waited start, spawn a detached one.
        EXPECT_EQ(launcher.calls(), Calls{c.call});
    }
}

TEST(ToolSessionControl, ARefusalIsAnErrorAndABusyToolCountsAsStarted) {
    struct Case {
        std::optional<RunOutput> run;  // nullopt: the tool cannot be started
        const char* error;             // nullptr: success
    };
    // The exit status decides, not the presence of error text: the first row writes a warning and
    // still succeeds. On a refusal the trimmed error text is the message; when only blanks are
    // left, as in the fourth row, the tool's name and the way it ended take its place.
    const Case cases[] = {
        {exited(0, "aviso en la salida de errores"), nullptr},
        {busy(), nullptr},
        {exited(1, "  Failed to suspend system via logind: Access denied\n"),
         "Failed to suspend system via logind: Access denied"},
        {exited(1, " \n"), "systemctl salió con exit status: 1"},
        {killed(9), "systemctl salió con signal: 9"},
        {exited(2, "\xFFmal\n"), "\xEF\xBF\xBDmal"},  // not UTF-8: replaced
        {std::nullopt, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error ? c.error : "success");
        FakeProcessLauncher launcher;
        if (c.run)
            launcher.run_outputs.push_back(*c.run);
        else
            launcher.start_failures["systemctl"] = "No such file or directory (os error 2)";
        ToolSessionControl control(launcher);
        const auto outcome = control.run(SessionCommand::Suspend);
        if (c.error) {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error(), c.error);
        } else {
            EXPECT_TRUE(outcome.ok()) << outcome.error();
        }
    }
}

TEST(ToolSessionControl, LogOffWithoutAKnownSessionEndsNothing) {
    // Locking goes ahead without an id, but ending a session must not, so both forms of a missing
    // id have to stop before a tool is run.
    for (const std::optional<std::string>& id :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv session("XDG_SESSION_ID", id);
        FakeProcessLauncher launcher;
        ToolSessionControl control(launcher);
        const auto outcome = control.run(SessionCommand::LogOff);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), "no se encontró la sesión actual (XDG_SESSION_ID)");
        EXPECT_TRUE(launcher.calls().empty());
    }
}

TEST(ToolSessionControl, StartsTheFirstTaskManagerOnThePath) {
    struct Case {
        std::vector<std::string> installed;
        const char* call;
    };
    // lxtask is present in the first three rows and wins only when alone, so a fixed order of
    // preference decides. gnome-system-monitor comes before plasma-systemmonitor, and
    // xfce4-taskmanager before lxtask.
    const Case cases[] = {
        {{"lxtask", "xfce4-taskmanager"}, "spawn xfce4-taskmanager"},
        {{"lxtask", "gnome-system-monitor", "plasma-systemmonitor"}, "spawn gnome-system-monitor"},
        {{"lxtask"}, "spawn lxtask"},
        // None: the first is tried anyway, so the failure is the system's own words.
        {{}, "spawn gnome-system-monitor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        TempDir dir;
        for (const auto& program : c.installed) write_file(dir.path() / program, "", fs::perms::owner_all);
        // Written in each row, so the others hold a file of the right name that cannot be run and
        // must be passed over. Where the program counts as installed, this takes its execute right
        // away, and the next step gives it back.
        write_file(dir.path() / "xfce4-taskmanager", "", fs::perms::owner_read);  // not executable
        if (std::find(c.installed.begin(), c.installed.end(), "xfce4-taskmanager") != c.installed.end())
            fs::permissions(dir.path() / "xfce4-taskmanager", fs::perms::owner_all);
        // The whole PATH is replaced, so task managers installed on the machine cannot change the
        // result.
        ScopedEnv path("PATH", dir.path().string());
        FakeProcessLauncher launcher;
        ToolSessionControl control(launcher);
        EXPECT_TRUE(control.open_task_manager().ok());
        EXPECT_EQ(launcher.calls(), Calls{c.call});
    }
}

TEST(ToolSessionControl, OpensTheDesktopsSettingsPages) {
    struct Case {
        SettingsPage page;
        const char* call;
    };
    const Case cases[] = {
        {SettingsPage::Display, "spawn gnome-control-center display"},
        {SettingsPage::Sound, "spawn gnome-control-center sound"},
        {SettingsPage::Bluetooth, "spawn gnome-control-center bluetooth"},
        {SettingsPage::Power, "spawn gnome-control-center power"},
        {SettingsPage::Updates, "spawn gnome-software --mode=updates"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        FakeProcessLauncher launcher;
        ToolSessionControl control(launcher);
        EXPECT_TRUE(control.open_settings(c.page).ok());
        EXPECT_EQ(launcher.calls(), Calls{c.call});
    }
    FakeProcessLauncher launcher;
    // A start failure reaches the caller word for word, without a prefix naming the page or
    // program.
    launcher.start_failures["gnome-control-center"] = "No such file or directory (os error 2)";
    ToolSessionControl control(launcher);
    EXPECT_EQ(control.open_settings(SettingsPage::Sound).error(), "No such file or directory (os error 2)");
}

TEST(GsettingsTheme, ReadsAndWritesTheColourScheme) {
    struct Case {
        const char* value;
        bool dark;
    };
    // gsettings prints strings in single quotes with a newline after them, and the reader has to
    // cope with both. Any value here other than prefer-dark counts as not dark.
    const Case cases[] = {{"'prefer-dark'\n", true}, {"'default'\n", false}, {"'prefer-light'\n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        FakeProcessLauncher launcher;
        launcher.run_outputs.push_back(exited(0, "", c.value));
        GsettingsTheme theme(launcher);
        const auto dark = theme.is_dark();
        ASSERT_TRUE(dark.ok()) << dark.error();
        EXPECT_EQ(*dark, c.dark);
        EXPECT_EQ(launcher.calls(), Calls{"run gsettings get org.gnome.desktop.interface color-scheme"});
    }
    FakeProcessLauncher launcher;
    GsettingsTheme theme(launcher);
    EXPECT_TRUE(theme.set_dark(true).ok());
    // Turning dark off writes default, not prefer-light; both read back as not dark.
    EXPECT_TRUE(theme.set_dark(false).ok());
    EXPECT_EQ(launcher.calls(),
              (Calls{"run gsettings set org.gnome.desktop.interface color-scheme prefer-dark",
                     "run gsettings set org.gnome.desktop.interface color-scheme default"}));
}

TEST(GsettingsTheme, AFailureNamesTheCause) {
    FakeProcessLauncher launcher;
    launcher.run_outputs.push_back(exited(1, "No such schema “org.gnome.desktop.interface”\n"));
    // The outputs are handed out in the order queued: the first goes to is_dark, the second,
    // without error text, to set_dark. Reading and writing share one message prefix.
    launcher.run_outputs.push_back(exited(1));
    GsettingsTheme theme(launcher);
    EXPECT_EQ(theme.is_dark().error(),
              "no se pudo cambiar el tema: No such schema “org.gnome.desktop.interface”");
    EXPECT_EQ(theme.set_dark(true).error(), "no se pudo cambiar el tema: gsettings salió con exit status: 1");
    // Unlike a busy session tool, which counts as started, an unfinished gsettings is an error
    // here: without its output there is no value to return.
    launcher.run_outputs.push_back(busy());
    EXPECT_EQ(theme.is_dark().error(),
              "no se pudo cambiar el tema: gsettings: sin terminar al agotarse el tiempo");
}

// The numbers are passed as text so that a test can write a malformed one. An empty type leaves
// the type file out, which is not the same as an empty file.
void add_device(const fs::path& root, const std::string& name, const std::string& type,
                const std::string& now, const std::string& max) {
    fs::create_directories(root / name);
    if (!type.empty()) write_file(root / name / "type", type + "\n");
    write_file(root / name / "brightness", now + "\n");
    write_file(root / name / "max_brightness", max + "\n");
}

TEST(SysfsBacklight, PrefersFirmwareThenPlatformThenRawThenTheName) {
    struct Device {
        const char* name;
        const char* type;
        const char* now;
        const char* max;
    };
    struct Case {
        std::vector<Device> devices;
        const char* chosen;  // nullptr: no backlight
    };
    // The type outranks the name: z_platform wins over b_raw although it sorts later. Between
    // equals the name decides, so a beats b even though it was created second. In the fourth and
    // fifth rows the firmware device would win by type but drops out for its values, leaving the
    // raw one, or the one without a type.
    const Case cases[] = {
        {{{"intel_backlight", "raw", "10", "100"}, {"acpi_video0", "firmware", "3", "15"}}, "acpi_video0"},
        {{{"b_raw", "raw", "1", "9"}, {"z_platform", "platform", "1", "9"}}, "z_platform"},
        {{{"b", "raw", "1", "9"}, {"a", "raw", "1", "9"}}, "a"},
        {{{"a", "firmware", "1", "0"}, {"b", "raw", "1", "9"}}, "b"},  // a maximum of 0 is no control
        {{{"a", "firmware", "x", "9"}, {"b", "", "1", "9"}}, "b"},     // unreadable; no type counts as raw
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen ? c.chosen : "none");
        TempDir root;
        for (const auto& d : c.devices) add_device(root.path(), d.name, d.type, d.now, d.max);
        FakeProcessLauncher launcher;
        SysfsBacklight backlight(root.path(), launcher);
        const auto level = backlight.read();
        if (!c.chosen) {
            ASSERT_FALSE(level.ok());
            EXPECT_EQ(level.error(), "no hay ningún control de brillo (backlight)");
            // There is no level to look at after a failure, so the checks below must be skipped.
            continue;
        }
        ASSERT_TRUE(level.ok()) << level.error();
        EXPECT_EQ(level->device, c.chosen);
    }
    FakeProcessLauncher launcher;
    // A folder that does not exist gives the same error as one without devices.
    SysfsBacklight missing("/nonexistent/backlight", launcher);
    EXPECT_EQ(missing.read().error(), "no hay ningún control de brillo (backlight)");
}

TEST(SysfsBacklight, WritesDirectlyOrAsksLogind) {
    TempDir root;
    add_device(root.path(), "panel", "raw", "5", "255");
    FakeProcessLauncher launcher;
    SysfsBacklight backlight(root.path(), launcher);
    const auto level = backlight.read();
    ASSERT_TRUE(level.ok());
    EXPECT_EQ(level->brightness, 5);
    EXPECT_EQ(level->max, 255);
    ASSERT_TRUE(backlight.write("panel", 153).ok());
    EXPECT_EQ(test_support::read_file(root.path() / "panel" / "brightness"), "153\n");
    // The direct write was enough, so no tool was started; the call list at the end relies on this
    // too.
    EXPECT_TRUE(launcher.calls().empty());

    // A file that cannot be written (a folder stands in for one without the right): through logind.
    fs::remove(root.path() / "panel" / "brightness");
    // Opening a folder for writing fails for any user, whereas a file without write permission
    // would still open for root and the test would then prove nothing.
    fs::create_directory(root.path() / "panel" / "brightness");
    launcher.run_outputs.push_back(exited(0, "", "()\n"));
    launcher.run_outputs.push_back(
        exited(1, "Error: GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: no\n"));
    ASSERT_TRUE(backlight.write("panel", 40).ok());
    const auto refused = backlight.write("panel", 41);
    ASSERT_FALSE(refused.ok());
    // The tool's text follows the prefix with its final newline removed.
    EXPECT_EQ(refused.error(),
              "no se pudo cambiar el brillo: Error: GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: no");
    const std::string call =
        "run gdbus call --system --dest org.freedesktop.login1 --object-path "
        "/org/freedesktop/login1/session/auto "
        "--method org.freedesktop.login1.Session.SetBrightness backlight panel ";
    // The value goes out as given, not as a percentage, and the refused attempt is recorded like
    // the accepted one.
    EXPECT_EQ(launcher.calls(), (Calls{call + "40", call + "41"}));
}

TEST(HomeTrash, DeletesItemsAndRecordsButKeepsTheTrashAndWhatLinksPointTo) {
    TempDir data;
    const auto trash = data.path() / "Trash";
    fs::create_directories(trash / "files" / "carpeta" / "dentro");
    fs::create_directories(trash / "info");
    fs::create_directories(trash / "expunged" / "x");
    write_file(trash / "files" / "carpeta" / "dentro" / "a.txt", "a");
    write_file(trash / "files" / "nota.txt", "n");
    write_file(trash / "files" / ".oculto", "h");
    write_file(data.path() / "fuera.txt", "stays");
    fs::create_symlink(data.path() / "fuera.txt", trash / "files" / "enlace");
    // This link leads to the folder that holds the trash itself. A deletion that followed it would
    // take fuera.txt and the three trash folders along, and the checks below would notice.
    fs::create_directory_symlink(data.path(), trash / "files" / "enlace-carpeta");
    write_file(trash / "info" / "nota.txt.trashinfo", "[Trash Info]\n");
    write_file(trash / "directorysizes", "4096 1 carpeta\n");
    ScopedEnv env("XDG_DATA_HOME", data.path().string());

    HomeTrash home_trash;
    const auto emptied = home_trash.empty();
    ASSERT_TRUE(emptied.ok()) << emptied.error();
    // The folders themselves have to survive, with the hidden file, the nested folder and both
    // links gone from files.
    for (const char* part : {"files", "info", "expunged"}) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(fs::is_directory(trash / part));
        EXPECT_TRUE(fs::is_empty(trash / part));
    }
    EXPECT_FALSE(fs::exists(trash / "directorysizes"));
    EXPECT_EQ(test_support::read_file(data.path() / "fuera.txt"), "stays");
    // The three folders are still there but directorysizes is not, so a missing record file must
    // not count as a failure.
    EXPECT_TRUE(home_trash.empty().ok());  // already empty
}

TEST(HomeTrash, AMissingTrashIsEmptyAndABrokenOneIsAnError) {
    TempDir data;
    ScopedEnv env("XDG_DATA_HOME", data.path().string());
    HomeTrash trash;
    EXPECT_TRUE(trash.empty().ok());
    // Success must not come from creating the folder: nothing was there before and nothing is
    // afterwards.
    EXPECT_FALSE(fs::exists(data.path() / "Trash"));

    fs::create_directories(data.path() / "Trash");
    // A plain file where a folder belongs is the failure used here; the message names that path
    // and adds the system's text.
    write_file(data.path() / "Trash" / "files", "not a folder");
    const auto outcome = trash.empty();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(),
              "no se pudo vaciar la papelera: " + (data.path() / "Trash" / "files").string() +
                  ": Not a directory (os error 20)");
}

TEST(HomeTrash, FallsBackToTheHomeFolder) {
    TempDir home;
    // The base directory rules accept absolute paths only, so this value counts as unset and
    // .local/share under HOME is used. The trash has no info folder here, which must not be an
    // error either.
    ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv home_env("HOME", home.path().string());
    fs::create_directories(home.path() / ".local" / "share" / "Trash" / "files");
    write_file(home.path() / ".local" / "share" / "Trash" / "files" / "x", "x");
    HomeTrash trash;
    ASSERT_TRUE(trash.empty().ok());
    EXPECT_TRUE(fs::is_empty(home.path() / ".local" / "share" / "Trash" / "files"));
}

TEST(PicturesDir, ReadsTheUserDirsFileOrFallsBackToPictures) {
    struct Case {
        std::optional<std::string> file;  // user-dirs.dirs in the config folder
        std::string expected;             // under HOME
    };
    // Blanks before the key and around the equals sign are accepted, and escaped quotes lose their
    // backslash. A bare $HOME gives the home folder itself, hence the empty expectation. A
    // relative path, a missing closing quote or a longer key counts as no entry, so Pictures is
    // used. With two entries the later one wins.
    const Case cases[] = {
        {std::nullopt, "/Pictures"},
        {"XDG_PICTURES_DIR=\"$HOME/Imágenes\"\n", "/Imágenes"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n  XDG_PICTURES_DIR = \"$HOME/Fotos y "
         "\\\"más\\\"\"\n",
         "/Fotos y \"más\""},
        {"XDG_PICTURES_DIR=\"$HOME\"\n", ""},
        {"XDG_PICTURES_DIR=\"relative/not/allowed\"\n", "/Pictures"},
        {"XDG_PICTURES_DIR=\"$HOME/unterminated\n", "/Pictures"},
        {"XDG_PICTURES_DIRX=\"$HOME/other\"\n", "/Pictures"},
        {"XDG_PICTURES_DIR=\"$HOME/a\"\nXDG_PICTURES_DIR=\"$HOME/b\"\n", "/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        TempDir home;
        ScopedEnv home_env("HOME", home.path().string());
        // Taken out of the environment so that the file is looked for in .config under the
        // temporary HOME and not in the configuration of whoever runs the test.
        ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
        fs::create_directories(home.path() / ".config");
        if (c.file) write_file(home.path() / ".config" / "user-dirs.dirs", *c.file);
        const auto dir = pictures_dir();
        ASSERT_TRUE(dir.ok()) << dir.error();
        // None of these folders is created, so the path has to be returned without the folder
        // existing.
        EXPECT_EQ(dir->string(), home.path().string() + c.expected);
    }
    TempDir home, config;
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv config_env("XDG_CONFIG_HOME", config.path().string());
    // An absolute path without $HOME is accepted as it is, and the file is found through
    // XDG_CONFIG_HOME although HOME is set as well.
    write_file(config.path() / "user-dirs.dirs", "XDG_PICTURES_DIR=\"/srv/fotos\"\n");
    EXPECT_EQ(pictures_dir()->string(), "/srv/fotos");
}

TEST(RunAndWait, FeedsStandardInputWhileReadingTheOutput) {
    LinuxProcessLauncher launcher;
    // Larger than a pipe holds in both directions: writing and reading must go on together.
    std::string input(300'000, 'x');
    // Every 97th byte is changed so that lost or reordered blocks show up, which a run of equal
    // letters would hide. At index 97 the remainder by 26 is 19, giving the letter t.
    for (std::size_t i = 0; i < input.size(); i += 97) input[i] = static_cast<char>('a' + i % 26);
    // If all the input were written first, cat would fill its output pipe and stop reading, and
    // both sides would wait until the limit. The 300,000 bytes stay below the capture limit, so
    // the output can be compared whole.
    const auto ran = launcher.run_and_wait("cat", {}, std::chrono::seconds(60), input);
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(ran->exit_code, 0);
    EXPECT_EQ(ran->out, input);

    // A program that never reads: the rest is dropped, and nothing is signalled to us.
    const auto ignored = launcher.run_and_wait("true", {}, std::chrono::seconds(60), input);
    ASSERT_TRUE(ignored.ok()) << ignored.error();
    EXPECT_EQ(ignored->exit_code, 0);

    // Without input the program reads end of file at once.
    const auto empty = launcher.run_and_wait("wc", {"-c"}, std::chrono::seconds(60));
    ASSERT_TRUE(empty.ok());
    // A count of 0 shows that the program was not given the test's own standard input, which might
    // hold data or never end.
    EXPECT_EQ(empty->out, "0\n");
}

}  // namespace
}  // namespace qv::platform
