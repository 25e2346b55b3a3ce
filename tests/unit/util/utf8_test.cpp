#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv::utf8 {
namespace {

TEST(Utf8Lossy, ReplacesEachInvalidPartOnce) {
    const std::pair<std::string, std::string> cases[] = {
        {"gedit", "gedit"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "café € 🎵"},
        {"a\xFF"
         "b",
         "a\uFFFDb"},
        {"\xC3", "\uFFFD"},  // cut short at the end
        {"\xE2\x82"
         "x",
         "\uFFFDx"},                                       // cut short: one replacement for the part
        {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong form
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(lossy(bytes), text);
    }
}

TEST(Utf8Decode, ReadsStrictSequencesAndNeverTakesMalformedBytesForWhiteSpace) {
    struct Case {
        const char* text;
        std::uint32_t code;
        std::size_t length;
    };
    const Case cases[] = {
        {"a", 'a', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x80\x83", 0x2003, 3},  // em space
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\x85", kReplacement, 1},          // a lone continuation byte is not NEL
        {"\xC2", kReplacement, 1},          // cut short
        {"\xC0\xA0", kReplacement, 1},      // overlong blank
        {"\xED\xA0\x80", kReplacement, 1},  // surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::size_t length = 0;
        EXPECT_EQ(decode(c.text, 0, length), c.code);
        EXPECT_EQ(length, c.length);
    }
    EXPECT_TRUE(is_white_space(0x2003));
    EXPECT_FALSE(is_white_space(kReplacement));
    EXPECT_FALSE(is_white_space(0x200B));
    EXPECT_TRUE(is_valid("caf\xC3\xA9"));
    EXPECT_FALSE(is_valid("caf\xC3"));
}

TEST(Utf8IsValid, IsStrict) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"ascii", true},
        {"\xc3\xb1", true},               // ñ
        {"\xf0\x9f\x8e\xa5", true},       // 🎥
        {"\xf4\x8f\xbf\xbf", true},       // U+10FFFF
        {"\xc0\x80", false},              // overlong NUL
        {"\xe0\x80\x80", false},          // overlong
        {"\xed\xa0\x80", false},          // surrogate
        {"\xf4\x90\x80\x80", false},      // above U+10FFFF
        {"\xc3", false},                  // cut short
        {"\xe2\x82", false},              // cut short
        {"\x80", false},                  // continuation without lead
        {"\xf8\x88\x80\x80\x80", false},  // five-byte form
        {"a\xc3\x28", false},             // bad continuation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(is_valid(c.bytes), c.valid);
    }
}

TEST(Utf8TrimWhiteSpace, RemovesWhiteSpaceOnlyAtTheEnds) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000a b\u3000", "a b"},
        {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
        {"é ", "é"},
        {" \xff ", "\xff"},  // a stray byte stops the trim and is kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    }
}

}  // namespace
}  // namespace qv::utf8
