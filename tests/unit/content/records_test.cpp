/*
 * Checks pages and buttons in both directions: written as JSON through JsonWriter, and read from
 * database rows. No database is opened. Rows are built by hand from lists of column names and
 * values, and most cases start from one good list and change or drop a single column, so a case
 * shows only what matters to it. JSON and error messages are compared as exact text, so a change
 * of wording or member order fails here.
 */
#include "content/records.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv::content {
namespace {

using Columns = std::vector<std::pair<std::string, db::Value>>;

// Names and values live in two separate vectors that match by index, so both are filled in the
// same loop. The names are behind a shared pointer because that is what db::Row takes.
db::Row make_row(const Columns& columns) {
    auto names = std::make_shared<std::vector<std::string>>();
    std::vector<db::Value> values;
    for (const auto& [name, value] : columns) {
        names->push_back(name);
        values.push_back(value);
    }
    return db::Row(std::move(names), std::move(values));
}

// rows and cols differ on purpose (3 and 4), so reading one in place of the other would show.
Columns page_columns() {
    return {{"id", std::string("p1")},
            {"name", std::string("Principal")},
            {"rows", std::int64_t{3}},
            {"cols", std::int64_t{4}},
            {"position", std::int64_t{0}}};
}

// Every optional text is filled in, so a case can turn one to NULL and still see the others
// arrive.
Columns button_columns() {
    return {{"id", std::string("b1")},
            {"page_id", std::string("p1")},
            {"label", std::string("Play")},
            {"icon", std::string("mdi:play")},
            {"color", std::string("#ff0000")},
            {"position", std::int64_t{2}},
            {"action_type", std::string("media")},
            {"action_data", std::string("{\"key\":\"play\"}")},
            {"state_key", std::string("spotify")}};
}

// Works on its own copy and returns it, so calls can be nested to change several columns. A name
// that is not in the list changes nothing and gives no error, so a misspelt one would quietly
// leave the good row. Names must occur once, since the value is moved into the first match.
Columns with(Columns columns, const std::string& name, db::Value value) {
    for (auto& [column, old] : columns)
        if (column == name) old = std::move(value);
    return columns;
}

// An unknown name removes nothing, and the case would then run on a complete row.
Columns without(Columns columns, const std::string& name) {
    std::erase_if(columns, [&](const auto& column) { return column.first == name; });
    return columns;
}

// Record is deduced from both arguments, so passing the writer of the other record type does not
// compile.
template <class Record>
std::string json_of(const Record& record, void (*writer)(const Record&, JsonWriter&)) {
    JsonWriter out;
    writer(record, out);
    return out.take();
}

TEST(PageJson, WritesEveryMemberInDeclaredOrderWithEscapes) {
    struct Case {
        Page page;
        const char* json;
    };
    const Case cases[] = {
        {{"p1", "Principal", 3, 3, 0}, R"({"id":"p1","name":"Principal","rows":3,"cols":3,"position":0})"},
        {{"", "", 0, 0, 0}, R"({"id":"","name":"","rows":0,"cols":0,"position":0})"},
        {{"p2", "Ñandú \"grande\" \\ / \x7f", -2, 9223372036854775807, -9223372036854775807 - 1},
         "{\"id\":\"p2\",\"name\":\"Ñandú \\\"grande\\\" \\\\ / \x7f\",\"rows\":-2,"
         "\"cols\":9223372036854775807,\"position\":-9223372036854775808}"},
        {{"p3", std::string("a\b\t\n\f\r\x01\x1f", 8) + std::string(1, '\0'), 1, 1, 1},
         R"({"id":"p3","name":"a\b\t\n\f\r\u0001\u001f\u0000","rows":1,"cols":1,"position":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json_of(c.page, &serialize_page), c.json);
    }
}

// action_data goes out as a JSON string, not as a nested object, so its quotes are escaped:
// {"step":5} becomes "{\"step\":5}". Absent optionals become null, while empty ones stay "", and a
// reader can tell the two apart.
TEST(ButtonJson, WritesNullsAndActionDataAsAString) {
    struct Case {
        Button button;
        const char* json;
    };
    const Case cases[] = {
        {{"b1", "p1", "", std::nullopt, std::nullopt, 0, "none", "{}", std::nullopt},
         R"({"id":"b1","page_id":"p1","label":"","icon":null,"color":null,"position":0,)"
         R"("action_type":"none","action_data":"{}","state_key":null})"},
        {{"b2", "p1", "Vol \"+\"\n", "mdi:volume", "#00ff00", -3, "volume_up",
          R"({"step":5,"device":"Ñandú"})", "volume"},
         R"({"id":"b2","page_id":"p1","label":"Vol \"+\"\n","icon":"mdi:volume","color":"#00ff00","position":-3,)"
         R"("action_type":"volume_up","action_data":"{\"step\":5,\"device\":\"Ñandú\"}","state_key":"volume"})"},
        // Stored action data need not be JSON; it is carried as text either way.
        {{"b3", "p2", "x", "", "", 7, "", "not json", ""},
         R"({"id":"b3","page_id":"p2","label":"x","icon":"","color":"","position":7,)"
         R"("action_type":"","action_data":"not json","state_key":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json_of(c.button, &serialize_button), c.json);
    }
}

TEST(RecordListJson, WritesArraysInListOrder) {
    // Position 5 comes before position 0, so a writer that sorted the pages would fail.
    const std::vector<Page> pages = {{"p2", "B", 1, 2, 5}, {"p1", "A", 3, 3, 0}};
    const std::vector<Button> buttons = {
        {"b1", "p1", "A", std::nullopt, "red", 1, "none", "{}", std::nullopt}};
    JsonWriter out;
    // The caller writes the key and the list function only the array after it, so the lists can
    // sit in any object. An empty list still has to give [], or its key would be left without a
    // value.
    out.begin_object().key("pages");
    serialize_page_list(pages, out);
    out.key("buttons");
    serialize_button_list(buttons, out);
    out.key("none");
    serialize_page_list({}, out);
    out.key("none_either");
    serialize_button_list({}, out);
    out.end_object();
    EXPECT_EQ(out.text(),
              R"({"pages":[{"id":"p2","name":"B","rows":1,"cols":2,"position":5},)"
              R"({"id":"p1","name":"A","rows":3,"cols":3,"position":0}],)"
              R"("buttons":[{"id":"b1","page_id":"p1","label":"A","icon":null,"color":"red","position":1,)"
              R"("action_type":"none","action_data":"{}","state_key":null}],"none":[],"none_either":[]})");
}

TEST(PageFromRow, ReadsByNameWithNullAsZeroOrEmpty) {
    struct Case {
        const char* name;
        Columns columns;
        Page page;
    };
    // Turning the columns round shows that fields are found by name and not by index.
    Columns reversed = page_columns();
    std::reverse(reversed.begin(), reversed.end());
    const Case cases[] = {
        {"plain", page_columns(), {"p1", "Principal", 3, 4, 0}},
        {"any column order", reversed, {"p1", "Principal", 3, 4, 0}},
        {"null integers and texts",
         {{"id", db::Value()},
          {"name", db::Value()},
          {"rows", db::Value()},
          {"cols", db::Value()},
          {"position", db::Value()}},
         {"", "", 0, 0, 0}},
        {"negative and extra column",
         [] {
             auto columns = with(page_columns(), "position", std::int64_t{-7});
             // A column that no field asks for is ignored, whatever its type.
             columns.push_back({"extra", 2.5});
             return columns;
         }(),
         {"p1", "Principal", 3, 4, -7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = page_from_row(make_row(c.columns));
        // ASSERT leaves the whole test, so the dereference below is not reached on an error, but
        // neither are the cases that follow.
        ASSERT_TRUE(page.ok()) << page.error();
        EXPECT_EQ(*page, c.page);
    }
}

TEST(PageFromRow, FailsOnWrongStorageClassOrMissingColumn) {
    struct Case {
        const char* name;
        Columns columns;
        const char* error;
    };
    // This prefix is common to the table, which holds decoding errors only.
    const std::string decode = "error occurred while decoding column ";
    const Case cases[] = {
        {"real rows", with(page_columns(), "rows", 2.5),
         "rows: mismatched types; expected INTEGER, found REAL"},
        {"text cols", with(page_columns(), "cols", std::string("3")),
         "cols: mismatched types; expected INTEGER, found TEXT"},
        {"blob position", with(page_columns(), "position", db::Blob{{1}}),
         "position: mismatched types; expected INTEGER, found BLOB"},
        {"integer name", with(page_columns(), "name", std::int64_t{1}),
         "name: mismatched types; expected TEXT, found INTEGER"},
        {"real id", with(page_columns(), "id", 1.0), "id: mismatched types; expected TEXT, found REAL"},
        {"blob name", with(page_columns(), "name", db::Blob{{'a'}}),
         "name: mismatched types; expected TEXT, found BLOB"},
        {"invalid utf-8 name", with(page_columns(), "name", std::string("\xff\xfe")),
         "name: TEXT value is not valid UTF-8"},
        // The first field in declaration order decides which error comes back.
        {"two bad fields", with(with(page_columns(), "position", 1.5), "rows", 2.5),
         "rows: mismatched types; expected INTEGER, found REAL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = page_from_row(make_row(c.columns));
        ASSERT_FALSE(page.ok());
        EXPECT_EQ(page.error(), decode + c.error);
    }
    // A missing column has its own message without the decoding prefix, so it is checked outside
    // the table. It differs from a NULL, which reads as 0.
    const auto missing = page_from_row(make_row(without(page_columns(), "cols")));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "no column found for name: cols");
}

// NULL means two things here. In icon, color and state_key it gives an absent value, distinct from
// an empty text, which stays present. In the required columns it gives an empty text, or 0 for
// position.
TEST(ButtonFromRow, ReadsOptionalTextsAsAbsentWhenNull) {
    struct Case {
        const char* name;
        Columns columns;
        Button button;
    };
    const Case cases[] = {
        {"plain",
         button_columns(),
         {"b1", "p1", "Play", "mdi:play", "#ff0000", 2, "media", "{\"key\":\"play\"}", "spotify"}},
        {"null optionals",
         with(with(with(button_columns(), "icon", db::Value()), "color", db::Value()), "state_key",
              db::Value()),
         {"b1", "p1", "Play", std::nullopt, std::nullopt, 2, "media", "{\"key\":\"play\"}", std::nullopt}},
        {"empty optionals stay present",
         with(with(button_columns(), "icon", std::string()), "state_key", std::string()),
         {"b1", "p1", "Play", "", "#ff0000", 2, "media", "{\"key\":\"play\"}", ""}},
        {"null required texts and position",
         with(with(with(button_columns(), "label", db::Value()), "action_data", db::Value()), "position",
              db::Value()),
         {"b1", "p1", "", "mdi:play", "#ff0000", 0, "media", "", "spotify"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto button = button_from_row(make_row(c.columns));
        ASSERT_TRUE(button.ok()) << button.error();
        EXPECT_EQ(*button, c.button);
    }
}

// Being optional excuses only NULL: a wrong type or broken text in icon, color or state_key still
// fails the whole button, and so does leaving the column out of the query.
TEST(ButtonFromRow, FailsOnWrongStorageClassOrMissingColumn) {
    struct Case {
        const char* name;
        Columns columns;
        const char* error;
    };
    // Messages are written out in full because this table mixes decoding errors with missing
    // columns. The lone byte 0xC3 opens a two-byte UTF-8 sequence that never ends, so it is not
    // valid text.
    const Case cases[] = {
        {"integer icon", with(button_columns(), "icon", std::int64_t{1}),
         "error occurred while decoding column icon: mismatched types; expected TEXT, found INTEGER"},
        {"blob color", with(button_columns(), "color", db::Blob{{'r'}}),
         "error occurred while decoding column color: mismatched types; expected TEXT, found BLOB"},
        {"real state key", with(button_columns(), "state_key", 0.5),
         "error occurred while decoding column state_key: mismatched types; expected TEXT, found REAL"},
        {"invalid utf-8 state key", with(button_columns(), "state_key", std::string("\xc3")),
         "error occurred while decoding column state_key: TEXT value is not valid UTF-8"},
        {"text position", with(button_columns(), "position", std::string("1")),
         "error occurred while decoding column position: mismatched types; expected INTEGER, found TEXT"},
        {"blob action data", with(button_columns(), "action_data", db::Blob{{'{', '}'}}),
         "error occurred while decoding column action_data: mismatched types; expected TEXT, found BLOB"},
        {"missing state key", without(button_columns(), "state_key"), "no column found for name: state_key"},
        {"missing page id", without(button_columns(), "page_id"), "no column found for name: page_id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto button = button_from_row(make_row(c.columns));
        ASSERT_FALSE(button.ok());
        EXPECT_EQ(button.error(), c.error);
    }
}

}  // namespace
}  // namespace qv::content
