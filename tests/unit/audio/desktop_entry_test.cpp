/*
 * Checks the parsing of desktop entry text into key and value pairs, the splitting of an Exec line
 * into arguments, and Unicode lower-casing. The three functions are tested apart from one another,
 * on literal strings and without reading files.
 */
#include "audio/desktop_entry.hpp"

#include <gtest/gtest.h>

#include "util/text_case.hpp"

namespace qv::audio {
namespace {

TEST(ParseDesktopEntry, ReadsTheMainGroupOnly) {
    // The input mixes a CRLF line end, spaces around "=", a localized key and a second group after
    // the main one.
    const auto entry = parse_desktop_entry(
        "# comment\n"
        "[Desktop Entry]\r\n"
        "Type = Application\n"
        "Name=Calculadora\\sCientífica\n"
        "Name[de]=Rechner\n"
        "Exec=gnome-calculator %U\n"
        "Name=Second\n"
        "Comment=a\\\\b\\tc\\q\n"
        "[Desktop Action new]\n"
        "Exec=other\n"
        "Icon=other\n");
    ASSERT_TRUE(entry.has_value());
    // Comparing the whole map also proves that Name[de] was dropped.
    EXPECT_EQ(entry->values, (std::map<std::string, std::string, std::less<>>{
                                 {"Type", "Application"},
                                 {"Name", "Calculadora Científica"},  // the first of a repeated key
                                 {"Exec", "gnome-calculator %U"},
                                 {"Comment", "a\\b\tc\\q"},  // an unknown escape stays as written
                             }));
    EXPECT_EQ(entry->get("Icon"), std::nullopt);  // only in another group
    // Text without a [Desktop Entry] group gives no entry at all, not an empty one.
    EXPECT_FALSE(parse_desktop_entry("[Desktop Action x]\nExec=a\n").has_value());
    EXPECT_FALSE(parse_desktop_entry("").has_value());
}

TEST(ExecArguments, UnquotesAndDropsFieldCodes) {
    struct Case {
        const char* exec;
        std::vector<std::string> words;
    };
    // A word that is only a field code disappears, while a code inside a word leaves the rest:
    // "--file=%f" becomes "--file=". Within quotes a backslash is removed only before a quote,
    // dollar, backslash or backtick, so \n keeps its own. An open quote discards the words already
    // read as well.
    const Case cases[] = {
        {"foo --x %U", {"foo", "--x"}},
        {"foo %f %F %u %i %c %k %d %D %n %N %v %m", {"foo"}},
        {"  foo\t--a   --b  ", {"foo", "--a", "--b"}},
        {R"("/opt/My App/run" "two words" --name=%c)", {"/opt/My App/run", "two words", "--name="}},
        {R"(sh -c "echo \"hi\" \$HOME \\ \`x\` \n")", {"sh", "-c", "echo \"hi\" $HOME \\ `x` \\n"}},
        {"app 100%% --file=%f", {"app", "100%", "--file="}},
        {R"(app "" end)", {"app", "", "end"}},  // an empty quoted word is a word
        {"app %", {"app", "%"}},
        {R"(app "open)", {}},  // a quote left open: malformed
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(exec_arguments(c.exec), c.words);
    }
}

TEST(ToLowerFull, UsesTheFullUnicodeMapping) {
    struct Case {
        const char* text;
        const char* lowered;
    };
    // Sigma depends on its position: the first becomes σ, the one ending the word ς. Mapping each
    // character alone would miss that.
    const Case cases[] = {
        {"Firefox.EXE", "firefox.exe"},
        {"ÁNGEL Ñu", "ángel ñu"},
        {"İ", "i\xcc\x87"},  // one code point becomes two
        {"ẞ", "ß"},
        {"ΣΑΣ", "σας"},              // a final sigma
        {"a\xff", "a\xef\xbf\xbd"},  // not UTF-8: replaced first
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_lower_full(c.text), c.lowered);
    }
}

}  // namespace
}  // namespace qv::audio
