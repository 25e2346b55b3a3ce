/*
 * Feeds shortcut files made by shell_link_bytes to parse_shell_link: complete ones must give the
 * expected strings, and cut or altered ones must give no value. The two text decoders, for UTF-16
 * and code page 1252, are then checked directly.
 */
#include "shortcuts/shell_link.hpp"

#include <gtest/gtest.h>

#include "unit/shortcuts/shell_link_builder.hpp"

namespace qv::shortcuts {
namespace {

using testing::LinkLayout;
using testing::shell_link_bytes;

// Joins the six strings with bars, so one comparison covers them and empty ones still show: a link
// with none set gives five bars.
std::string fields(const ShellLink& link) {
    return link.local_path + "|" + link.name + "|" + link.relative_path + "|" + link.working_dir + "|" +
           link.arguments + "|" + link.icon_location;
}

TEST(ParseShellLink, ReadsTheTargetAndTheStrings) {
    struct Case {
        const char* what;
        LinkLayout layout;
        std::string fields;
    };
    LinkLayout unicode;
    unicode.base_path = "C:\\Windows\\notepad.exe";
    unicode.base_path_unicode = "/usr/bin/herramienta-ñ";
    unicode.name = "Descripción";
    unicode.relative_path = "..\\bin\\herramienta-ñ";
    unicode.working_dir = "/home/ana";
    unicode.arguments = "--modo \"a b\" 😀";
    unicode.icon_location = "/usr/share/icons/a.png,0";

    LinkLayout code_page;
    code_page.unicode = false;
    code_page.base_path = "C:\\Program Files\\";
    code_page.suffix = "Caf\xe9\\app.exe";
    // In code page 1252, 0x80 is the euro sign, 0x93 and 0x94 are curly quotes, and 0x81 is
    // unassigned, so it becomes U+FFFD.
    code_page.arguments = "\x80 \x81 \x93x\x94";

    LinkLayout relative_only;
    relative_only.with_id_list = false;
    relative_only.relative_path = ".\\tool.exe";

    LinkLayout ignored_info = unicode;
    // The link information is still written, so the parser must step over its bytes to find the
    // strings, while leaving the local path empty.
    ignored_info.force_no_link_info = true;

    LinkLayout bare;
    const Case cases[] = {
        {"Unicode strings; the Unicode path wins over the code-page one", unicode,
         "/usr/bin/herramienta-ñ|Descripción|..\\bin\\herramienta-ñ|/home/ana|--modo \"a b\" "
         "😀|/usr/share/icons/a.png,0"},
        {"code page 1252, base path and suffix joined; unassigned bytes replaced", code_page,
         "C:\\Program Files\\Café\\app.exe||||€ \xef\xbf\xbd “x”|"},
        {"no link information", relative_only, "||.\\tool.exe|||"},
        {"link information present but to be ignored", ignored_info,
         "|Descripción|..\\bin\\herramienta-ñ|/home/ana|--modo \"a b\" 😀|/usr/share/icons/a.png,0"},
        {"an item list and nothing else", bare, "|||||"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto link = parse_shell_link(shell_link_bytes(c.layout));
        ASSERT_TRUE(link.has_value());
        EXPECT_EQ(fields(*link), c.fields);
    }
}

TEST(ParseShellLink, RefusesDamagedFilesWithoutReadingPastThem) {
    LinkLayout layout;
    layout.base_path_unicode = "/usr/bin/tool";
    layout.base_path = "C:\\tool.exe";
    layout.arguments = "--a";
    layout.icon_location = "x.ico";
    const auto good = shell_link_bytes(layout);
    ASSERT_TRUE(parse_shell_link(good).has_value());

    // Every cut of the file ends inside a structure the header announces.
    for (std::size_t length = 0; length < good.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(parse_shell_link(good.substr(0, length)).has_value());
    }

    struct Case {
        const char* what;
        std::size_t at;
        std::string bytes;
    };
    const std::size_t info_at = 76 + 2 + 10;  // after the header and the item list
    // The link information is 96 bytes long here, so an offset of 0xf0 = 240 points past its end;
    // that literal stops at its zero and replaces one byte, the higher ones being zero already.
    // The last case overwrites the count before `x.ico`, five units of two bytes, with 0x7fff =
    // 32767.
    const Case cases[] = {
        {"another header size", 0, "\x4d"},
        {"another class id", 4, "\x02"},
        {"an item list larger than the file", 76, "\xff\xff"},
        {"link information larger than the file", info_at, "\xff\xff\x00\x00"},
        {"link information smaller than its own size field", info_at, std::string("\x02\x00\x00\x00", 4)},
        {"a header too small for the link information", info_at + 4, std::string("\x10\x00\x00\x00", 4)},
        {"a base path offset past the information", info_at + 16, "\xf0\x00"},
        {"a Unicode path offset past the information", info_at + 28, "\xf0\x00"},
        {"a string count past the end", good.size() - 2 * 5 - 2, "\xff\x7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bad = good;
        bad.replace(c.at, c.bytes.size(), c.bytes);
        EXPECT_FALSE(parse_shell_link(bad).has_value());
    }
}

TEST(ParseShellLink, DecodesUtf16WithUnpairedSurrogatesReplaced) {
    EXPECT_EQ(utf16le_to_utf8(std::string("A\0\xf1\0", 4)), "Añ");
    // 0xD83D and 0xDE00 combine to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    EXPECT_EQ(utf16le_to_utf8(std::string("\x3d\xd8\x00\xde", 4)), "😀");
    // The literal is split because A is a hex digit and would be read as part of the escape before
    // it. Only the high surrogate is replaced; the A after it is kept.
    EXPECT_EQ(utf16le_to_utf8(std::string("\x3d\xd8"
                                          "A\0",
                                          4)),
              "\xef\xbf\xbd"
              "A");                                                           // high without low
    EXPECT_EQ(utf16le_to_utf8(std::string("\x00\xdeZ", 3)), "\xef\xbf\xbd");  // low alone; odd byte dropped
    EXPECT_EQ(cp1252_to_utf8("\x80\x8d\xff"),
              "€\xef\xbf\xbd"
              "ÿ");
}

}  // namespace
}  // namespace qv::shortcuts
