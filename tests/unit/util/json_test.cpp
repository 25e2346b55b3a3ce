/*
 * Checks the JSON writer and the strict reader. JsonWriter builds compact text through chained
 * calls and keeps members in the order of the calls, while whole JSON values come out with sorted
 * keys. read_json refuses whatever strict JSON does not allow and tells what is wrong and at which
 * position; its options set the nesting limit. read_json_top_level keeps the outer members as a
 * list, so their order and repeats survive.
 */
#include "util/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(JsonWriter, WritesCompactInDeclaredOrderWithEscapes) {
    JsonWriter w;
    w.begin_object()
        .member("type", "x")
        .member("text", std::string("a\"b\\c\b\t\n\f\r\x01\x1f/ Ñandú €"))
        .member("absent", std::optional<std::string>())
        .member("n", std::int64_t{-42})
        .member("u", std::uint64_t{18446744073709551615u})
        .member("ok", true)
        .key("list")
        .begin_array()
        .int64(1)
        .begin_object()
        .end_object()
        .begin_array()
        .end_array()
        .end_array()
        .end_object();
    EXPECT_EQ(
        w.text(),
        "{\"type\":\"x\",\"text\":\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f/ Ñandú €\",\"absent\":null,"
        "\"n\":-42,\"u\":18446744073709551615,\"ok\":true,\"list\":[1,{},[]]}");
}

TEST(JsonWriter, FreeFormValuesAreSortedByKeyBytesAndInvalidUtf8IsReplaced) {
    JsonWriter w;
    // Keys are ordered by their bytes at all levels: B is 0x42, a is 0x61 and b is 0x62, so the
    // capital comes first.
    w.value(json::parse(R"({"b":1,"a":{"z":null,"é":[true,1.5]},"B":"x"})"));
    EXPECT_EQ(w.text(), R"({"B":"x","a":{"z":null,"é":[true,1.5]},"b":1})");

    JsonWriter bad;
    // The literal is split because a hex escape takes in all hex digits that follow, and b is one:
    // \xffb would be read as a single escape. Both the stray 0xFF and the cut-off 0xC3 become
    // U+FFFD, the bytes EF BF BD.
    bad.string(
        "a\xff"
        "b\xc3");
    EXPECT_EQ(bad.text(),
              "\"a\xef\xbf\xbd"
              "b\xef\xbf\xbd\"");
}

TEST(ReadJson, AcceptsStrictJsonAndKeepsNumberClasses) {
    auto v =
        read_json(R"( {"i":-7,"big":9223372036854775807,"f":3.0,"e":1e2,"z":-0,"huge":9223372036854775808,
                           "s":"\u00e9\ud83d\ude00\/","a":[null,true,false]} )");
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(json_int64((*v)["i"]), -7);
    EXPECT_EQ(json_int64((*v)["big"]), INT64_MAX);
    // A fraction, an exponent or a minus zero makes a number floating point even when its value is
    // whole. So does 9223372036854775808, one above the largest signed 64-bit integer. None of
    // them is converted back by json_int64.
    for (const char* k : {"f", "e", "z", "huge"}) {
        SCOPED_TRACE(k);
        EXPECT_TRUE((*v)[k].is_number_float());
        EXPECT_FALSE(json_int64((*v)[k]).has_value());
    }
    EXPECT_EQ((*v)["s"], "é😀/");
}

TEST(ReadJson, RefusesEverythingOutsideStrictJson) {
    const char* cases[] = {
        "",
        "{",
        "{}{}",
        "{} x",
        "{\"a\":1,}",
        "[1,]",
        "{'a':1}",
        "{\"a\":1} // c",
        "/* c */ {}",
        "{\"a\":01}",
        "{\"a\":+1}",
        "{\"a\":1.}",
        "{\"a\":.5}",
        "{\"a\":NaN}",
        "{\"a\":tru}",
        "{\"a\":\"x\ty\"}",           // raw control character
        "{\"a\":\"\\x\"}",            // unknown escape
        "{\"a\":\"\\ud800\"}",        // lone high surrogate
        "{\"a\":\"\\udc00\"}",        // lone low surrogate
        "{\"a\":\"\xc3\"}",           // truncated UTF-8
        "{\"a\":\"\xed\xa0\x80\"}",   // encoded surrogate
        "{\"a\":\"\xc0\xaf\"}",       // overlong
        "{\"a\":1,\"a\":2}",          // duplicate key
        "{\"a\":{\"b\":1,\"b\":1}}",  // nested duplicate
        "\xEF\xBB\xBF{}",             // byte-order mark
        "[1e400]",                    // beyond the floating-point range
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // Just the refusal is checked here; messages and positions are covered by the next test.
        EXPECT_FALSE(read_json(text).ok());
    }
}

TEST(ReadJson, SaysWhatIsWrongAndWhere) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Positions are byte offsets from 0, often just past the offending part: for {"a":1,"a":2} it
    // is 10, after the second key has been read in full. Blanks are skipped first, so {} x is
    // refused at 3, where the x stands.
    const Case cases[] = {
        {.text = "", .error = "se esperaba un valor en la posición 0"},
        {.text = "<html>", .error = "valor no válido en la posición 0"},
        {.text = "{} x", .error = "contenido después del valor en la posición 3"},
        {.text = "[1", .error = "lista sin cerrar en la posición 2"},
        {.text = "{\"a\" 1}", .error = "se esperaba ':' en la posición 5"},
        {.text = "[\"\\ud800\"]", .error = "sustituto suelto en la posición 8"},
        {.text = "[\"a\xc3\"]", .error = "UTF-8 no válido en la posición 4"},
        {.text = "{\"a\":1,\"a\":2}", .error = "clave repetida en la posición 10"},
        {.text = "[[[[]]]]", .error = "anidamiento demasiado profundo en la posición 4"},
        {.text = "[1e400]", .error = "número fuera de rango en la posición 5"},
        {.text = "\xEF\xBB\xBF{}", .error = "valor no válido en la posición 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The limit of 3 is there for the case with four nested lists, which fails once the fourth
        // bracket has been read, at position 4. The other cases stay below it.
        const auto read = read_json(c.text, {.max_depth = 3});
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.error);
    }
}

TEST(ReadJson, LimitsNestingDepth) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // These two lines fix the default limit: 127 levels are read and 128 are refused. Innermost
    // lists count too, although they are empty.
    EXPECT_TRUE(read_json(nested(127)).ok());
    EXPECT_FALSE(read_json(nested(128)).ok());
    EXPECT_FALSE(read_json(nested(100000)).ok());  // no stack exhaustion
    EXPECT_TRUE(read_json(nested(3), {.max_depth = 3}).ok());
    EXPECT_FALSE(read_json(nested(4), {.max_depth = 3}).ok());
}

TEST(ReadJsonTopLevel, KeepsOuterMembersInOrderWithDuplicates) {
    // With the duplicate check off, both b members are kept on the outer level because members is
    // a list of pairs. The inner value is an ordinary JSON object, which holds a key once.
    auto top = read_json_top_level(R"({"b":1,"a":{"x":1,"x":2},"b":3})", {.reject_duplicate_keys = false});
    ASSERT_TRUE(top.ok()) << top.error();
    ASSERT_EQ(top->members.size(), 3u);
    EXPECT_EQ(top->members[0].first, "b");
    EXPECT_EQ(top->members[2].second, 3);
    EXPECT_EQ(top->members[1].second["x"], 2);  // inner duplicates: the last one wins

    auto array = read_json_top_level(R"(["ping",1])");
    ASSERT_TRUE(array.ok());
    EXPECT_TRUE(array->is_array);
    EXPECT_EQ(array->elements.size(), 2u);

    // A lone string is valid JSON but neither an object nor an array, so it is refused at the top
    // level.
    EXPECT_FALSE(read_json_top_level("\"ping\"").ok());
    EXPECT_FALSE(read_json_top_level("{} {}").ok());
}

}  // namespace
}  // namespace qv
