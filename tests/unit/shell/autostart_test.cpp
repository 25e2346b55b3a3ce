/*
 * Covers starting with the session: where the entry file belongs, what it contains, and how it is
 * written, queried and removed. The path is worked out from an environment lookup the test
 * supplies, so the real environment plays no part there. The exact text is pinned once for
 * autostart_desktop_entry, and the enable test then compares the file on disk with that function's
 * output. Tests that touch the disk stay inside a temporary folder.
 */
#include "shell/autostart.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "unit/shell/temp_dir.hpp"

namespace qv::shell {
namespace {

using testing::lookup;
using testing::TempDir;

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AutostartFilePath, ConfigHomeThenHome) {
    EXPECT_EQ(*autostart_file_path("com.quorvane.app", lookup({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})),
              "/c/autostart/com.quorvane.app.desktop");
    // A relative XDG_CONFIG_HOME does not count, so "rel" is passed over and the path is built
    // from HOME plus .config.
    EXPECT_EQ(*autostart_file_path("com.quorvane.app", lookup({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}})),
              "/h/.config/autostart/com.quorvane.app.desktop");
    const auto none = autostart_file_path("com.quorvane.app", lookup({}));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "no hay carpeta de configuración (ni XDG_CONFIG_HOME ni HOME)");
}

TEST(AutostartDesktopEntry, StartsTheProgramMinimizedWithItsPathQuoted) {
    struct Case {
        const char* executable;
        const char* exec_line;
    };
    // The backslash in the third path ends up as four: quoting makes it two, and the file's own
    // escaping doubles each. A percent sign is doubled because a single one starts a field code in
    // an Exec line. A newline would split the entry, so it becomes a space.
    const Case cases[] = {
        {"/usr/bin/quorvane", R"(Exec="/usr/bin/quorvane" --minimized)"},
        {"/opt/Mi App/quorvane", R"(Exec="/opt/Mi App/quorvane" --minimized)"},
        // Inside quotes " ` $ \ are escaped, and every backslash is escaped once more for the file.
        {"/o/a\"b$c`d\\e", R"(Exec="/o/a\\"b\\$c\\`d\\\\e" --minimized)"},
        {"/o/100%", R"(Exec="/o/100%%" --minimized)"},
        {"/o/a\nb", R"(Exec="/o/a b" --minimized)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        const std::string entry = autostart_desktop_entry("Quorvane", c.executable);
        EXPECT_EQ(entry, std::string("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Quorvane\n") +
                             c.exec_line + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    }
}

TEST(Autostart, EnableWritesTheEntryDisableRemovesIt) {
    TempDir dir;
    // Neither "config" nor "autostart" exists yet, so enabling has to create the folders as well.
    const auto file = dir.path() / "config" / "autostart" / "com.quorvane.app.desktop";
    EXPECT_FALSE(is_autostart_enabled(file));
    ASSERT_TRUE(disable_autostart(file).ok());  // already off

    ASSERT_TRUE(enable_autostart(file, "Quorvane", "/usr/bin/quorvane").ok());
    EXPECT_TRUE(is_autostart_enabled(file));
    EXPECT_EQ(read_file(file), autostart_desktop_entry("Quorvane", "/usr/bin/quorvane"));
    ASSERT_TRUE(enable_autostart(file, "Quorvane", "/opt/q").ok());  // replaced whole
    EXPECT_EQ(read_file(file), autostart_desktop_entry("Quorvane", "/opt/q"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);  // no leftovers

    ASSERT_TRUE(disable_autostart(file).ok());
    EXPECT_FALSE(is_autostart_enabled(file));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Autostart, FailuresNameTheCause) {
    TempDir dir;
    // A plain file where a folder is needed makes the write fail whatever rights the user running
    // the test has.
    const auto blocker = dir.path() / "file";
    { std::ofstream(blocker) << "x"; }
    const auto enabled = enable_autostart(blocker / "autostart" / "x.desktop", "Quorvane", "/q");
    ASSERT_FALSE(enabled.ok());
    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // and leaves the system's own reason open.
    EXPECT_EQ(enabled.error().rfind("no se pudo activar el inicio con la sesión: ", 0), 0u)
        << enabled.error();

    const auto folder_in_the_way = dir.path() / "entry.desktop";
    // The inner folder matters: an empty folder could simply be removed, but one with contents
    // makes the removal fail.
    std::filesystem::create_directories(folder_in_the_way / "inside");
    const auto disabled = disable_autostart(folder_in_the_way);
    ASSERT_FALSE(disabled.ok());
    EXPECT_EQ(disabled.error().rfind("no se pudo desactivar el inicio con la sesión: ", 0), 0u)
        << disabled.error();
}

TEST(CurrentExecutable, IsThisProgram) {
    const auto exe = current_executable();
    ASSERT_TRUE(exe.ok());
    // This is the file name of the test binary, so renaming that target means changing it here
    // too.
    EXPECT_EQ(exe->filename(), "unit_shell");
}

}  // namespace
}  // namespace qv::shell
