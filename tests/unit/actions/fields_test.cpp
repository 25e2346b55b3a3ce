/*
 * Checks the functions that take text and fields out of an action's JSON data: splitting an
 * argument string into pieces, and reading a required or optional field. Rows of input are run
 * against the exact value or the exact Spanish error text. The readers share one rule, that data
 * which is not an object has no fields, but differ on empty values: an empty required string is
 * missing, while an empty list or an empty optional string is returned as found.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/launch.hpp"
#include "actions/registry.hpp"
#include "util/json_fields.hpp"

namespace qv::actions {
namespace {

TEST(SplitArguments, SplitsOnRunsOfUnicodeWhiteSpaceOnly) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    // Octal escapes are used where a letter follows the byte: an octal escape stops after three
    // digits, but "\xA0b" would be read as one long hex escape that swallows the b. A run of
    // blanks gives no empty piece, so "  a.txt   b.txt  " yields two pieces and a text of blanks
    // yields none.
    const Case cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"  a.txt   b.txt  ", {"a.txt", "b.txt"}},
        {"a.txt\tb.txt\r\nc", {"a.txt", "b.txt", "c"}},
        {"\"x y\"", {"\"x", "y\""}},  // quotes mean nothing: a blank can never be passed
        {"'x y'", {"'x", "y'"}},
        {"a\u00A0b", {"a", "b"}},  // no-break space
        {"a\u3000b\u2028c\u0085d", {"a", "b", "c", "d"}},
        {"a\u200Bb", {"a\u200Bb"}},  // zero-width space is not white space
        {"a\uFEFFb", {"a\uFEFFb"}},  // nor is the byte-order mark
        {"--flag=ñandú é", {"--flag=ñandú", "é"}},
        {"a\300\240b", {"a\300\240b"}},       // an overlong blank (C0 A0) is malformed, not white space
        {"a\xFF b\xE2", {"a\xFF", "b\xE2"}},  // stray bytes stay inside their piece
        {"a\205b\240c", {"a\205b\240c"}},     // stray continuation bytes are not NEL or NBSP
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_arguments(c.text), c.pieces);
    }
}

TEST(FieldReaders, RequiredStringCountsAbsentWrongTypeAndEmptyAsMissing) {
    struct Case {
        const char* data;
        bool present;
    };
    const Case cases[] = {
        {R"({"target":"x"})", true},
        {R"({"target":" "})", true},  // not trimmed: only the empty text is missing
        {R"({"target":""})", false},
        {R"({"target":7})", false},
        {R"({"target":null})", false},
        {R"({"target":["x"]})", false},
        {R"({"Target":"x"})", false},  // keys are exact
        {R"({})", false},
        {R"(null)", false},
        {R"(["target"])", false},
        {R"("target")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        const auto value = required_string(json::parse(c.data), "target");
        // Fatal because value.error() may only be read from a failed result; a mismatch here ends
        // the test and the remaining rows do not run.
        ASSERT_EQ(value.ok(), c.present);
        if (!c.present) {
            EXPECT_EQ(value.error(), "falta el campo 'target'");
        }
    }
}

TEST(FieldReaders, RequiredListAndNumberFollowTheirOwnRules) {
    // Items that are not strings are dropped one by one, so five items leave "ctrl" and "c". The
    // nested ["x"] is dropped whole rather than flattened.
    const auto keys = required_string_list(json::parse(R"({"keys":["ctrl",1,null,"c",["x"]]})"), "keys");
    ASSERT_TRUE(keys.ok());
    EXPECT_EQ(*keys, (std::vector<std::string>{"ctrl", "c"}));
    // An empty list is a valid value here; refusing it is left to the caller, as the shortcut
    // action does.
    const auto empty = required_string_list(json::parse(R"({"keys":[]})"), "keys");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    for (const char* data : {R"({"keys":"ctrl"})", R"({"keys":{}})", R"({})", R"([["ctrl"]])"}) {
        SCOPED_TRACE(data);
        const auto missing = required_string_list(json::parse(data), "keys");
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error(), "falta el campo 'keys'");
    }

    struct NumberCase {
        const char* data;
        double value;
    };
    for (const NumberCase c : {NumberCase{R"({"level":50})", 50.0}, NumberCase{R"({"level":-3})", -3.0},
                               NumberCase{R"({"level":12.5})", 12.5}}) {
        SCOPED_TRACE(c.data);
        const auto level = required_number(json::parse(c.data), "level");
        ASSERT_TRUE(level.ok());
        // Exact comparison of doubles works because 50, -3 and 12.5 have exact binary forms. A row
        // such as 0.1 would depend on rounding.
        EXPECT_EQ(*level, c.value);
    }
    // Nothing is converted: the text "50" is not parsed, true does not count as 1, and a bare 50
    // has no 'level' key to find.
    for (const char* data : {R"({"level":"50"})", R"({"level":true})", R"({"level":null})", R"(50)"}) {
        SCOPED_TRACE(data);
        const auto missing = required_number(json::parse(data), "level");
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error(), "falta el campo 'level'");
    }
}

TEST(FieldReaders, OptionalStringIsTheStringOrNothing) {
    EXPECT_EQ(optional_string(json::parse(R"({"shell":"cmd"})"), "shell"), "cmd");
    // An empty string is present, unlike in required_string, so a caller can tell "given but
    // empty" from "not given".
    EXPECT_EQ(optional_string(json::parse(R"({"shell":""})"), "shell"), "");
    for (const char* data : {R"({"shell":5})", R"({"shell":null})", R"({})", R"("shell")"}) {
        SCOPED_TRACE(data);
        EXPECT_EQ(optional_string(json::parse(data), "shell"), std::nullopt);
    }
}

}  // namespace
}  // namespace qv::actions
