#include "util/utf8.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qv::utf8
