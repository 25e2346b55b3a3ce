/*
 * Checks the lenient readers for JSON members, which report a missing member and one of the wrong
 * type alike, as an empty optional or a null pointer, and never as an error. The member lookups
 * accept a null pointer and pass it on, so a path can be written as nested calls with one check at
 * the end.
 */
#include "util/json_fields.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv {
namespace {

TEST(JsonFields, MembersOfTheWrongTypeReadAsAbsent) {
    struct Case {
        const char* data;
        std::optional<std::string> text;
        std::optional<std::string> non_empty;
        std::optional<bool> flag;
        std::optional<std::uint64_t> count;
    };
    // An empty optional means absent, which is not the same as an empty or zero value: "" is still
    // present as text, and 0 is still a count. A count has to be a non-negative integer, so -5,
    // 10.0 and the text 5 give none, while the largest 64-bit unsigned value passes unchanged.
    const Case cases[] = {
        {.data = R"({"k":"x"})", .text = "x", .non_empty = "x", .flag = {}, .count = {}},
        {.data = R"({"k":" "})",
         .text = " ",
         .non_empty = " ",
         .flag = {},
         .count = {}},  // white space is content
        {.data = R"({"k":""})", .text = "", .non_empty = {}, .flag = {}, .count = {}},
        {.data = R"({"k":true})", .text = {}, .non_empty = {}, .flag = true, .count = {}},
        {.data = R"({"k":0})", .text = {}, .non_empty = {}, .flag = {}, .count = 0},
        {.data = R"({"k":18446744073709551615})",
         .text = {},
         .non_empty = {},
         .flag = {},
         .count = UINT64_MAX},
        {.data = R"({"k":-5})", .text = {}, .non_empty = {}, .flag = {}, .count = {}},
        {.data = R"({"k":10.0})", .text = {}, .non_empty = {}, .flag = {}, .count = {}},
        {.data = R"({"k":"5"})", .text = "5", .non_empty = "5", .flag = {}, .count = {}},
        {.data = R"({"k":null})", .text = {}, .non_empty = {}, .flag = {}, .count = {}},
        {.data = R"({"K":"x"})", .text = {}, .non_empty = {}, .flag = {}, .count = {}},  // keys are exact
        {.data = R"(["k"])", .text = {}, .non_empty = {}, .flag = {}, .count = {}},      // not an object
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        const auto value = json::parse(c.data);
        EXPECT_EQ(optional_string(value, "k"), c.text);
        EXPECT_EQ(optional_non_empty_string(value, "k"), c.non_empty);
        // This reader takes a pointer where the other three take a reference, so it can be put
        // directly around a chain of member lookups.
        EXPECT_EQ(optional_bool(&value, "k"), c.flag);
        EXPECT_EQ(optional_count(value, "k"), c.count);
    }
}

TEST(JsonFields, ChainsOfMembersStopAtTheFirstMissingLink) {
    const auto value = json::parse(R"({"d":{"status":{"ok":true},"text":"x"},"n":1})");
    // Two links are followed, d and then status, and both are objects. Asserted first so that a
    // broken chain is told apart from a missing ok.
    ASSERT_NE(json_object_member(json_object_member(&value, "d"), "status"), nullptr);
    EXPECT_EQ(optional_bool(json_object_member(json_object_member(&value, "d"), "status"), "ok"), true);
    // The member exists but is a string; json_object_member returns null for whatever is not an
    // object.
    EXPECT_EQ(json_object_member(json_object_member(&value, "d"), "text"), nullptr);    // not an object
    EXPECT_EQ(json_object_member(json_object_member(&value, "n"), "status"), nullptr);  // not an object
    // The inner call gives null for the missing key, and the outer call takes that null and
    // returns null again.
    EXPECT_EQ(json_member(json_member(&value, "missing"), "status"), nullptr);
    EXPECT_EQ(json_member(nullptr, "d"), nullptr);
}

}  // namespace
}  // namespace qv
