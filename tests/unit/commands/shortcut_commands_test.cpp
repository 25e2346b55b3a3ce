/*
 * Covers a file dropped as name and bytes, a shortcut given by path and an address handed to the
 * desktop. dropped_file_name reduces a name to stem and extension; resolve_shortcut_bytes resolves
 * a temporary copy under the given folder and has to remove it whether or not a target is found.
 * Resolving by path makes do without the bytes and succeeds even for a plain path. open_external
 * filters addresses by scheme before the launcher sees them.
 */
#include "commands/shortcut_commands.hpp"

#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "platform/fake/process_launcher.hpp"
#include "support/os_helpers.hpp"
#include "unit/shortcuts/shell_link_builder.hpp"
#include "util/runtime.hpp"

namespace qv::commands {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Starts with the closing quote of the file name: the test puts an opening quote and the name in
// front of it.
constexpr const char* kRejection =
    "\" no es un acceso directo: arrastra el acceso directo del escritorio o usa \"Elegir programa o "
    "archivo…\"";

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// directory_iterator has no fixed order, so the result suits checks for an empty folder, not
// comparisons of longer lists.
std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(DroppedFileName, KeepsOnlyTheLastComponent) {
    struct Case {
        const char* filename;
        const char* stem;
        const char* extension;
    };
    // The extension starts after the last dot, so a.b.lnk gives a.b and lnk. No dot gives lnk,
    // while a final dot gives an empty extension. Both kinds of slash separate components, and a
    // name with nothing usable left, such as "C:", becomes shortcut with lnk.
    const Case cases[] = {
        {"App.lnk", "App", "lnk"},
        {"a.b.lnk", "a.b", "lnk"},
        {"Juego.URL", "Juego", "URL"},
        {"sin extension", "sin extension", "lnk"},
        {".lnk", ".lnk", "lnk"},  // a leading dot starts no extension
        {"file.", "file", ""},
        {"", "shortcut", "lnk"},
        {"C:", "shortcut", "lnk"},
        {"C:\\", "shortcut", "lnk"},
        {"a\\..", "shortcut", "lnk"},
        {".", "shortcut", "lnk"},
        {"C:\\Users\\a\\..\\evil.url", "evil", "url"},
        {"../../etc/passwd", "passwd", "lnk"},
        {"carpeta/sub\\Acceso.lnk", "Acceso", "lnk"},
        {"carpeta/Acceso.lnk/", "Acceso", "lnk"},  // trailing separators do not end a name
        {"carpeta/Acceso.lnk/.", "Acceso", "lnk"},
        {"\\\\servidor\\recurso", "shortcut", "lnk"},  // only a network prefix
        {"\\\\servidor\\recurso\\x.lnk", "x", "lnk"},
        {"C:relativo.lnk", "relativo", "lnk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        const auto [stem, extension] = dropped_file_name(c.filename);
        EXPECT_EQ(stem, c.stem);
        EXPECT_EQ(extension, c.extension);
    }
}

class ResolveShortcutBytes : public ::testing::Test {
  protected:
    shortcuts::ResolverContext context() {
        // Nothing here goes to the network: no case holds a web address.
        return shortcuts::ResolverContext{http_, shortcuts::WebInfoOptions{}, desktop::IconSearch{}};
    }
    TempDir temp_;
    // Has to stay above http_, which is built from it: members are initialized in declaration
    // order and destroyed in reverse.
    BlockingPool pool_{1};
    net::HttpClient http_{pool_};
};

TEST_F(ResolveShortcutBytes, ResolvesTheCopyAndLeavesNoFolderBehind) {
    // The link stores two different paths, so the result tells which one was read: the Unicode
    // path wins over base_path.
    testing::LinkLayout link;
    link.base_path_unicode = "/usr/bin/programa";
    link.base_path = "C:\\programa.exe";
    link.arguments = "--perfil trabajo";
    const auto lnk = bytes_of(testing::shell_link_bytes(link));

    struct Case {
        std::string filename;
        std::vector<std::uint8_t> bytes;
        shortcuts::AppEntry entry;
    };
    // The entry's name is the stem of the dropped file name. The link's arguments are kept as they
    // are, while the field code %u of the desktop entry is dropped and --x remains.
    const Case cases[] = {
        {"Programa.lnk", lnk, {"/usr/bin/programa", "Programa", "", "--perfil trabajo"}},
        {"Programa", lnk, {"/usr/bin/programa", "Programa", "", "--perfil trabajo"}},  // read as a .lnk
        {"C:\\Users\\a\\..\\Juego.url",
         bytes_of("[InternetShortcut]\r\nURL=steam://rungameid/730\r\n"),
         {"steam://rungameid/730", "Juego", "", ""}},
        {"Mi lanzador.desktop",
         bytes_of("[Desktop Entry]\nExec=/usr/bin/lanzador --x %u\n"),
         {"/usr/bin/lanzador", "Mi lanzador", "", "--x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        const auto entry = resolve_shortcut_bytes(c.filename, c.bytes, context(), temp_.path());
        ASSERT_TRUE(entry.ok()) << entry.error();
        EXPECT_EQ(*entry, c.entry);
        EXPECT_EQ(entries_of(temp_.path()), std::vector<std::string>{});
    }
}

TEST_F(ResolveShortcutBytes, RefusesWhatResolvesToTheCopyOrToNothing) {
    struct Case {
        std::string filename;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"prog.exe", bytes_of("\x7f"
                              "ELF\x02\x01\x01")},  // a program resolves to its own copy
        {"", bytes_of("\x7f"
                      "ELF")},                                    // "shortcut.lnk", not a shortcut
        {"roto.lnk", bytes_of("L\0\0\0 broken")},                 // a damaged shortcut
        {"sin dirección.url", bytes_of("[InternetShortcut]\n")},  // opens nothing
        {"../../../../tmp/x.lnk", {}},                            // the name cannot leave the folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        const auto entry = resolve_shortcut_bytes(c.filename, c.bytes, context(), temp_.path());
        ASSERT_FALSE(entry.ok());
        // The error repeats the name exactly as given, path included, even where the copy was
        // called something else.
        EXPECT_EQ(entry.error(), "\"" + c.filename + kRejection);
        EXPECT_EQ(entries_of(temp_.path()), std::vector<std::string>{});
    }
}

TEST_F(ResolveShortcutBytes, ReportsTheSystemsTextWhenTheFolderCannotBeMade) {
    // A regular file where a folder is expected makes the creation fail with ENOTDIR, 20 on Linux.
    // The system's text is returned in place of the rejection for files that are not shortcuts.
    test_support::write_file(temp_.path() / "a-file", "x");
    const auto entry = resolve_shortcut_bytes("x.lnk", {}, context(), temp_.path() / "a-file");
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error(), "Not a directory (os error 20)");
}

TEST(ResolveShortcut, AnyPathResolvesAndNeverFails) {
    BlockingPool pool{1};
    net::HttpClient http{pool};
    const shortcuts::ResolverContext context{http, {}, {}};
    // The path has no shortcut extension, so it becomes the target unchanged and its last
    // component becomes the name.
    const auto entry = resolve_shortcut("/usr/local/bin/Mi Programa", context);
    ASSERT_TRUE(entry.ok());
    EXPECT_EQ(*entry, (shortcuts::AppEntry{"/usr/local/bin/Mi Programa", "Mi Programa", "", ""}));
    EXPECT_EQ(shortcuts::serialize_app_entry(*entry),
              R"({"target":"/usr/local/bin/Mi Programa","name":"Mi Programa","icon_base64":"","args":""})");
}

TEST(OpenExternal, HandsOnlyWebMailAndPhoneAddressesToTheDesktop) {
    struct Case {
        const char* url;
        const char* error;  // nullptr: handed on, null answered
    };
    // The scheme decides, compared without regard to case, as HTTP shows. The refused.invalid
    // address has an allowed scheme, so it reaches the launcher and fails there.
    const Case cases[] = {
        {"https://example.invalid/a?b=1&c=2", nullptr},
        {"HTTP://example.invalid", nullptr},
        {"mailto:ana@example.invalid", nullptr},
        {"tel:+34600000000", nullptr},
        {"file:///etc/passwd", "dirección no permitida: file:///etc/passwd"},
        {"/usr/bin/xterm", "dirección no permitida: /usr/bin/xterm"},
        {"steam://run/1", "dirección no permitida: steam://run/1"},
        {"javascript:alert(1)", "dirección no permitida: javascript:alert(1)"},
        {"", "dirección no permitida: "},
        {"https://refused.invalid", "Launcher \"gio\" failed with exit status: 2"},  // the opener's own text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // A new launcher per case, so its call log holds this address alone.
        platform::FakeProcessLauncher launcher;
        launcher.open_failures["https://refused.invalid"] = "Launcher \"gio\" failed with exit status: 2";
        const auto answer = open_external(c.url, launcher);
        if (c.error) {
            ASSERT_FALSE(answer.ok());
            EXPECT_EQ(answer.error(), c.error);
        } else {
            ASSERT_TRUE(answer.ok());
            EXPECT_TRUE(answer->is_null());
        }
        // Successes must show one call, and refusals by scheme, told apart by the start of their
        // text, must show none. The launcher's own failure matches neither branch and is judged by
        // its error text.
        if (!c.error) {
            EXPECT_EQ(launcher.calls(), std::vector<std::string>{"open " + std::string(c.url)});
        } else if (std::string(c.error).rfind("dirección", 0) == 0) {
            EXPECT_TRUE(launcher.calls().empty());  // refused before the desktop is asked
        }
    }
}

}  // namespace
}  // namespace qv::commands
