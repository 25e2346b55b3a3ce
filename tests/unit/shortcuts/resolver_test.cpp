/*
 * Checks how a dropped path or web address becomes an AppEntry with target, name, icon and
 * arguments. The fixture fills a private folder with a desktop entry, icons and a picture, and
 * starts a local web site with pages and a logo; its ResolverContext gives resolve_shortcut_file
 * access to both. Tables of cases go through that one call and the entries are compared. The last
 * test covers the naming rules on their own, without the fixture.
 */
#include "shortcuts/resolver.hpp"

#include <gtest/gtest.h>

#include "desktop/icon_files.hpp"
#include "net/http_client.hpp"
#include "support/os_helpers.hpp"
#include "unit/shortcuts/pictures.hpp"
#include "unit/shortcuts/shell_link_builder.hpp"
#include "unit/shortcuts/web_site.hpp"
#include "util/base64.hpp"
#include "util/runtime.hpp"

namespace qv::shortcuts {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using testing::html_page;
using testing::image;

// The member order matters: context_ is built from http_, which is built on pool_, and from
// options() and icons(), which read site_ and dir_. All of these must be declared before it.
class ResolveShortcutFile : public ::testing::Test {
  protected:
    ResolveShortcutFile()
        : site_({
              {"/page", html_page("<title>Un título de página bastante  largo para un botón | Sitio</title>"
                                  R"(<link rel="icon" sizes="64x64" href="/logo.png">)")},
              {"/logo.png", image(testing::png_of_size(64, 64))},
              {"/plain", html_page("<p>sin título</p>")},
          }),
          context_{http_, options(), icons()} {
        // Laid out as a data folder with applications and a hicolor icon theme. The entry runs
        // `herramienta`, which is how a program file of that name in another folder gets the icon
        // `tool`.
        const auto share = dir_.path() / "share";
        fs::create_directories(share / "applications");
        test_support::write_file(share / "applications" / "tool.desktop",
                                 "[Desktop Entry]\nExec=herramienta %F\nIcon=tool\n");
        fs::create_directories(share / "icons" / "hicolor" / "48x48" / "apps");
        test_support::write_file(share / "icons" / "hicolor" / "48x48" / "apps" / "tool.png", tool_png_);
        test_support::write_file(share / "icons" / "hicolor" / "48x48" / "apps" / "calc.png", calc_png_);
        test_support::write_file(dir_.path() / "picture.png", picture_png_);
    }

    // Both icon services point at the local site, so a lookup through them doesn't go out to the
    // network.
    WebInfoOptions options() const {
        WebInfoOptions web;
        web.google_favicons = site_.origin();
        web.duckduckgo_icons = site_.origin();
        return web;
    }
    desktop::IconSearch icons() const {
        desktop::IconSearch search;
        search.data_dirs = {dir_.path() / "share"};
        return search;
    }
    std::string file(const std::string& name, const std::string& bytes) {
        const auto path = dir_.path() / name;
        test_support::write_file(path, bytes);
        return path.string();
    }

    TempDir dir_;
    testing::WebSite site_;
    BlockingPool pool_{2};
    net::HttpClient http_{pool_};
    ResolverContext context_;
    // The pictures differ in size and so in bytes; an entry that got the wrong one fails the
    // comparison.
    const std::string tool_png_ = testing::png_of_size(48, 48);
    const std::string calc_png_ = testing::png_of_size(24, 24);
    const std::string picture_png_ = testing::png_of_size(20, 10);
};

TEST_F(ResolveShortcutFile, ResolvesEachKindOfDroppedItem) {
    testing::LinkLayout link;
    link.base_path_unicode = "/usr/bin/herramienta";
    link.base_path = "C:\\herramienta.exe";
    link.arguments = "--abrir \"mi archivo\" ||| más";
    // The location is in quotes with a blank and an icon index after it, and all of that must be
    // stripped to find the file.
    link.icon_location = "\"" + (dir_.path() / "picture.png").string() + "\" ,3";
    testing::LinkLayout relative;
    relative.with_id_list = false;
    // Backslashes become slashes and the path starts from the shortcut's own folder: for
    // /tmp/t/rel.lnk it gives /tmp/bin/tool.
    relative.relative_path = "..\\bin\\tool";
    const auto program = file("herramienta", "#!/bin/sh\n");
    const auto picture_b64 = base64_encode(picture_png_);
    const auto tool_b64 = base64_encode(tool_png_);

    struct Case {
        const char* what;
        std::string path;
        std::string stem;
        // Written as target, name, icon in base64, arguments.
        AppEntry expected;
    };
    // The cases also vary the spelling: extensions and keys in other letter case, blanks around
    // values, CRLF line ends, an address without its section header. The field code %U is dropped
    // from the arguments.
    const Case cases[] = {
        {"a program resolves to itself, with the icon of the entry that runs it",
         program,
         "",
         {program, "herramienta", tool_b64, ""}},
        {"the given stem names it",
         program,
         "Mi Herramienta - Google Chrome",
         {program, "Mi Herramienta", tool_b64, ""}},
        {"a picture file shows itself",
         (dir_.path() / "picture.png").string(),
         "",
         {(dir_.path() / "picture.png").string(), "picture", picture_b64, ""}},
        {"a missing file still resolves to itself",
         (dir_.path() / "nada.txt").string(),
         "",
         {(dir_.path() / "nada.txt").string(), "nada", "", ""}},
        {"a desktop entry: its program, arguments, name and icon",
         file("org.example.Calc.desktop",
              "[Desktop Entry]\nName=  Calculadora \nExec=\"/opt/calc/calc\" --modo=científico "
              "%U\nIcon=calc\n"),
         "",
         {"/opt/calc/calc", "Calculadora", base64_encode(calc_png_), "--modo=científico"}},
        {"a desktop entry without a name: the file's",
         file("viewer.DESKTOP", "[Desktop Entry]\nExec=eog\n"),
         "",
         {"eog", "viewer", "", ""}},
        {"an Internet shortcut to a web page: the page's icon, the file's name",
         file("Mi página.url",
              "[InternetShortcut]\r\nurl= " + site_.origin() + "/page \r\nIconFile=C:\\x.ico\r\n"),
         "",
         {site_.origin() + "/page", "Mi página", "", ""}},  // icon checked below
        {"an Internet shortcut of a custom protocol names its icon file",
         file("Juego.URL", "[InternetShortcut]\nURL=steam://rungameid/10\nIconFile=\"" +
                               (dir_.path() / "picture.png").string() + "\"\n"),
         "",
         {"steam://rungameid/10", "Juego", picture_b64, ""}},
        {"a custom protocol whose icon file is missing has none",
         file("Otro.url", "URL=steam://rungameid/20\nIconFile=/no/such.ico\n"),
         "",
         {"steam://rungameid/20", "Otro", "", ""}},
        {"an Internet shortcut without an address opens nothing",
         file("Vacío.url", "[InternetShortcut]\n"),
         "",
         {"", "Vacío", "", ""}},
        {"a Windows shortcut: its target, arguments (separators included) and icon file",
         file("Herramienta.lnk", testing::shell_link_bytes(link)),
         "",
         {"/usr/bin/herramienta", "Herramienta", picture_b64, "--abrir \"mi archivo\" ||| más"}},
        {"a shortcut with only a relative target",
         file("rel.lnk", testing::shell_link_bytes(relative)),
         "",
         {(dir_.path().parent_path() / "bin" / "tool").string(), "rel", "", ""}},
        {"a damaged shortcut stands for itself",
         file("roto.lnk", "not a shortcut"),
         "",
         {(dir_.path() / "roto.lnk").string(), "roto", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto entry = resolve_shortcut_file(c.path, c.stem, context_);
        // The label picks out this case, so the words "web page" must stay in it and out of the
        // others. The site's logo is 64 pixels wide but the icon must be 256, so its size is
        // checked here and the field is cleared to match the empty one in the table.
        if (std::string(c.what).find("web page") != std::string::npos) {
            EXPECT_EQ(testing::png_size(testing::base64_decode(entry.icon_base64)),
                      (std::pair<int, int>(256, 256)));
            entry.icon_base64.clear();
        }
        EXPECT_EQ(entry, c.expected);
    }
}

TEST_F(ResolveShortcutFile, AWebLinkIsNamedByItsPageCutTo30Characters) {
    struct Case {
        std::string url;
        const char* name;
    };
    // The title's first 28 characters are followed by two blanks, which fill up the 30; cutting
    // there and trimming leaves the 28. Were the double blank joined first, the name would end in
    // "l".
    const Case cases[] = {
        {site_.origin() + "/page",
         "Un título de página bastante"},          // cut at 30 characters, then blanks dropped
        {site_.origin() + "/plain", "127.0.0.1"},  // no title: the host
        {"HTTP://127.0.0.1:" + std::to_string(site_.port()) + "/plain", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto entry = resolve_shortcut_file(c.url, "ignored stem", context_);
        // The target keeps the address as given, even with the scheme in capitals.
        EXPECT_EQ(entry.target, c.url);
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.args, "");
    }
}

TEST(ShortcutName, ReadableAndAtMost30Characters) {
    struct Case {
        const char* base;
        const char* target;
        const char* name;
    };
    const Case cases[] = {
        {"Documentos - Google Chrome", "/x", "Documentos"},
        {"Correo  -  mozilla firefox", "/x", "Correo"},
        {"Safari - Safari", "/x", "Safari"},
        {"Ventana-Brave", "/x", "Ventana-Brave"},  // no blanks around the dash
        {"a1b2c3d4e5f6a7b8c9d0e1", "https://www.Example.com/x", "example.com"},
        {"a1b2c3d4e5f6a7b8c9d0e1", "steam://x", "a1b2c3d4e5f6a7b8c9d0e1"},       // only for web targets
        {"a1b2c3d4e5f6a7b8c9d", "https://example.com/", "a1b2c3d4e5f6a7b8c9d"},  // 19: not an identifier
        {"123456789012345678901234567890123", "/x", "123456789012345678901234567890"},
        {"12345678901234567890123456789 xyz", "/x", "12345678901234567890123456789"},
        {"😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", "/x", "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀"},
        {"  espacios  ", "/x", "espacios"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(shortcut_name(c.base, c.target), c.name);
    }
    EXPECT_EQ(file_name_without_extension("/a/b.c/archivo.tar.gz"), "archivo.tar");
    // The extension starts at the last dot of the file name, so a name whose only dot comes first
    // has nothing before it.
    EXPECT_EQ(file_name_without_extension("/a/.bashrc"), "");
    EXPECT_EQ(file_name_without_extension("sin"), "sin");
}

}  // namespace
}  // namespace qv::shortcuts
