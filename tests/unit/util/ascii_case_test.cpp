/*
 * Checks the helpers that compare, lower, and match the start or end of text while folding A to Z
 * alone. Other bytes, including those of UTF-8 letters, must come through unchanged.
 */
#include "util/ascii_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {.a = "Content-Length", .b = "content-length", .equal = true},
        {.a = "GEDIT.EXE", .b = "gedit.exe", .equal = true},
        {.a = "Ñandú", .b = "ñandú", .equal = false},  // bytes outside ASCII are compared as they are
        {.a = "[", .b = "{", .equal = false},          // 0x5B and 0x7B differ by 0x20 but are not letters
        {.a = "json", .b = "json+", .equal = false},
        {.a = "", .b = "", .equal = true},
    };
    for (const auto& c : cases) {
        // Both texts go into the trace because a failed comparison of two bools would not show
        // them.
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal);
    }
    EXPECT_EQ(ascii_lower("HTTPS://Ñ.Example"), "https://Ñ.example");
    EXPECT_TRUE(starts_with_ignoring_ascii_case("URL=x", "url="));
    // The text is shorter than the prefix, which must give false rather than a read past its end.
    // The same holds below for desktop, 7 characters against a suffix of 8.
    EXPECT_FALSE(starts_with_ignoring_ascii_case("UR", "url="));
    EXPECT_TRUE(ends_with_ignoring_ascii_case("a.DESKTOP", ".desktop"));
    EXPECT_FALSE(ends_with_ignoring_ascii_case("desktop", ".desktop"));
}

}  // namespace
}  // namespace qv
