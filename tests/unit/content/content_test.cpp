/*
 * Tests the page and button queries against a temporary SQLite database. Rows are set up with raw
 * SQL through add_page and add_button, the query is a coroutine run to its end with db.run, and
 * the stored rows are read back as text for comparison. Much of it concerns positions: they are
 * counts taken at creation, values given by an update or list indexes from a reorder, and nothing
 * keeps them unique or without gaps. Changes that match no row count as success, while unreadable
 * rows and broken constraints come back as errors.
 */
#include "content/content.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "unit/content/temp_database.hpp"

namespace qv::content {
namespace {

using qv::test_support::TempDatabase;
using Strings = std::vector<std::string>;

// Checks random ids by their form: the 4 opening the third group is the UUID version, and the 8,
// 9, a or b opening the fourth is the variant. Upper-case digits do not match.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// Every row's first column, which the query builds as one text (quote() shows NULL apart from '').
Strings texts(TempDatabase& db, const std::string& sql, db::Params params = {}) {
    // In SQL, text || NULL is NULL, and std::get throws when the column is not text, so a query
    // that leaves a NULL column outside quote() stops the test here.
    Strings out;
    for (const auto& row : db.rows(sql, std::move(params))) out.push_back(std::get<std::string>(row.at(0)));
    return out;
}

// One text per button in a fixed column order, sorted by id so that positions do not affect it. A
// row from add_button reads "b p 'L' 'i' 'c' 0 't' 'd' 's'".
Strings stored_buttons(TempDatabase& db) {
    return texts(
        db,
        "SELECT id || ' ' || page_id || ' ' || quote(label) || ' ' || quote(icon) || ' ' || quote(color) || "
        "' ' || position || ' ' || quote(action_type) || ' ' || quote(action_data) || ' ' || "
        "quote(state_key) FROM buttons ORDER BY id");
}

Strings stored_pages(TempDatabase& db) {
    return texts(
        db,
        "SELECT id || ' ' || quote(name) || ' ' || rows || ' ' || cols || ' ' || position FROM pages "
        "ORDER BY id");
}

// ?1 is bound once and used twice, so the page's name equals its id. Position is free, which
// allows gaps and negative values that a count would not give.
void add_page(TempDatabase& db, const std::string& id, std::int64_t position) {
    db.exec("INSERT INTO pages (id, name, rows, cols, position) VALUES (?1, ?1, 2, 2, ?2)", {id, position});
}

// The text columns get different values, so a swapped column shows up in a comparison. The page
// has to be added first, since page_id is a foreign key.
void add_button(TempDatabase& db, const std::string& id, const std::string& page_id, std::int64_t position) {
    db.exec(
        "INSERT INTO buttons (id, page_id, label, icon, color, position, action_type, action_data, "
        "state_key) "
        "VALUES (?1, ?2, 'L', 'i', 'c', ?3, 't', 'd', 's')",
        {id, page_id, position});
}

class ContentQueries : public ::testing::Test {
  protected:
    TempDatabase db;
    // Opened during member initialization, so the pool is ready before the test body starts; db
    // has to stay declared above it.
    db::DbPool& pool = db.open();
};

TEST_F(ContentQueries, LoadStateOfAnEmptyDatabaseHasTwoEmptyLists) {
    const auto state = db.run(load_state(pool));
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(*state, ContentState{});
}

TEST_F(ContentQueries, LoadStateListsBothTablesByPositionAloneNotGroupedByPage) {
    add_page(db, "p", 5);
    add_page(db, "q", -1);
    add_page(db, "r", 0);
    add_button(db, "b1", "p", 3);
    add_button(db, "b2", "q", -2);
    add_button(db, "b3", "p", 1);
    add_button(db, "b4", "r", 2);
    db.exec("UPDATE buttons SET icon = NULL, color = NULL, state_key = NULL WHERE id = 'b4'");

    const auto state = db.run(load_state(pool));
    ASSERT_TRUE(state.ok()) << state.error();
    const std::vector<Page> pages = {{"q", "q", 2, 2, -1}, {"r", "r", 2, 2, 0}, {"p", "p", 2, 2, 5}};
    // Positions -2, 1, 2, 3 belong to pages q, p, r, p: r's button splits the two of p, so a
    // reader that wants them per page has to group them. The columns set to NULL on b4 come back
    // as nullopt.
    const std::vector<Button> buttons = {
        {"b2", "q", "L", "i", "c", -2, "t", "d", "s"},
        {"b3", "p", "L", "i", "c", 1, "t", "d", "s"},
        {"b4", "r", "L", std::nullopt, std::nullopt, 2, "t", "d", std::nullopt},
        {"b1", "p", "L", "i", "c", 3, "t", "d", "s"},
    };
    EXPECT_EQ(state->pages, pages);
    EXPECT_EQ(state->buttons, buttons);
    EXPECT_EQ(*db.run(list_pages(pool)), pages);
    EXPECT_EQ(*db.run(list_buttons(pool)), buttons);
}

TEST(ContentLoad, OneUnreadableRowFailsTheWholeList) {
    struct Case {
        const char* corrupt;      // applied to the second of two pages and the second of two buttons
        const char* pages_error;  // "" when list_pages succeeds
        const char* buttons_error;
    };
    // SQLite column types are affinities, not checks: 2.5 has no exact integer form and stays REAL
    // in an integer column, and a blob stays a blob in a text column. Plain UPDATE statements can
    // therefore store values the reader has to refuse. CAST turns bytes into TEXT without checking
    // their encoding.
    const Case cases[] = {
        {"UPDATE pages SET rows = 2.5", "rows: mismatched types; expected INTEGER, found REAL", ""},
        {"UPDATE pages SET name = X'4142'", "name: mismatched types; expected TEXT, found BLOB", ""},
        {"UPDATE buttons SET position = 1.5", "", "position: mismatched types; expected INTEGER, found REAL"},
        {"UPDATE buttons SET label = X'00'", "", "label: mismatched types; expected TEXT, found BLOB"},
        {"UPDATE buttons SET icon = X'01'", "", "icon: mismatched types; expected TEXT, found BLOB"},
        {"UPDATE buttons SET action_data = CAST(X'C328' AS TEXT)", "",
         "action_data: TEXT value is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.corrupt);
        TempDatabase db;
        auto& pool = db.open();
        add_page(db, "p", 0);
        add_page(db, "p2", 1);
        add_button(db, "b", "p", 0);
        add_button(db, "b2", "p", 1);
        // One WHERE clause serves both tables, as p2 is a page and b2 a button. The first row
        // stays readable, so a failure shows that good rows are not returned without the bad one.
        db.exec(std::string(c.corrupt) + " WHERE id IN ('p2', 'b2')");

        // Generic because the queries return different result types. A failed ASSERT_FALSE leaves
        // just this lambda, so the remaining checks of the case still run.
        const auto expect = [](const auto& result, const std::string& error) {
            if (error.empty()) {
                EXPECT_TRUE(result.ok());
            } else {
                ASSERT_FALSE(result.ok());
                EXPECT_EQ(result.error(), "error occurred while decoding column " + error);
            }
        };
        expect(db.run(list_pages(pool)), c.pages_error);
        expect(db.run(list_buttons(pool)), c.buttons_error);
        // Pages are read first; a buttons error discards the pages already read.
        expect(db.run(load_state(pool)), *c.pages_error ? c.pages_error : c.buttons_error);
    }
}

TEST_F(ContentQueries, CreatePagePositionIsTheNumberOfPagesBeforeIt) {
    // With no page yet the count is 0, which becomes the position. The column count of -3 is
    // stored as given.
    const auto first = db.run(create_page(pool, "Ñandú \"1\"", 2, -3));
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(std::regex_match(*first, kUuidV4)) << *first;
    EXPECT_EQ(stored_pages(db), Strings{*first + " 'Ñandú \"1\"' 2 -3 0"});

    // Gaps are not filled and positions are not made unique: 0, 1, 5 gives 3.
    db.exec("DELETE FROM pages");
    add_page(db, "a", 0);
    add_page(db, "b", 1);
    add_page(db, "c", 5);
    // Three pages exist, so the new one gets 3 and sorts before c at 5. An empty name and a 0 by 0
    // grid are accepted.
    const auto second = db.run(create_page(pool, "", 0, 0));
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_NE(*second, *first);
    EXPECT_EQ(texts(db, "SELECT quote(name) || ' ' || position FROM pages WHERE id = ?1", {*second}),
              Strings{"'' 3"});
}

TEST(CreateButton, StoresDefaultsOnlyForAbsentValues) {
    using Opt = std::optional<std::string>;
    struct Case {
        const char* name;
        Opt icon, color, action_type, action_data, state_key;
        const char* stored;  // after "<id> p "
    };
    // Absent icon, color and state_key become NULL, and an absent action becomes 'none' with '{}',
    // while empty strings stay empty strings. The 0 in each stored text is the position on a page
    // without buttons.
    const Case cases[] = {
        {.name = "all absent",
         .icon = {},
         .color = {},
         .action_type = {},
         .action_data = {},
         .state_key = {},
         .stored = "'Lbl' NULL NULL 0 'none' '{}' NULL"},
        {.name = "all empty",
         .icon = "",
         .color = "",
         .action_type = "",
         .action_data = "",
         .state_key = "",
         .stored = "'Lbl' '' '' 0 '' '' ''"},
        {.name = "all given",
         .icon = "mdi:play",
         .color = "#fff",
         .action_type = "media",
         .action_data = R"({"key":"play"})",
         .state_key = "spotify",
         .stored = R"('Lbl' 'mdi:play' '#fff' 0 'media' '{"key":"play"}' 'spotify')"},
        // Not checked as JSON here: it is parsed only when the action runs.
        {.name = "action data not json",
         .icon = {},
         .color = {},
         .action_type = "open_url",
         .action_data = "no es json",
         .state_key = {},
         .stored = "'Lbl' NULL NULL 0 'open_url' 'no es json' NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDatabase db;
        auto& pool = db.open();
        add_page(db, "p", 0);
        const auto id = db.run(
            create_button(pool, "p", "Lbl", c.icon, c.color, c.action_type, c.action_data, c.state_key));
        ASSERT_TRUE(id.ok()) << id.error();
        EXPECT_TRUE(std::regex_match(*id, kUuidV4)) << *id;
        EXPECT_EQ(stored_buttons(db), Strings{*id + " p " + c.stored});
    }
}

TEST_F(ContentQueries, CreateButtonPositionIsTheCountOnItsPageEvenIfTaken) {
    add_page(db, "p", 0);
    add_page(db, "q", 1);
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        auto id = db.run(create_button(pool, "p", "b" + std::to_string(i), {}, {}, {}, {}, {}));
        ASSERT_TRUE(id.ok()) << id.error();
        ids.push_back(*id);
    }
    EXPECT_EQ(texts(db, "SELECT label || ' ' || position FROM buttons ORDER BY position"),
              (Strings{"b0 0", "b1 1", "b2 2"}));

    // Removing b1 leaves b0 at 0 and b2 at 2. The count is then 2, so the new button gets 2 as
    // well; page q has its own count and starts at 0.
    ASSERT_TRUE(db.run(delete_button(pool, ids[1])).ok());
    const auto fresh = db.run(create_button(pool, "p", "new", {}, {}, {}, {}, {}));
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    const auto other_page = db.run(create_button(pool, "q", "other", {}, {}, {}, {}, {}));
    ASSERT_TRUE(other_page.ok()) << other_page.error();
    // Two buttons now share position 2: nothing renumbers after a deletion.
    EXPECT_EQ(
        texts(db, "SELECT page_id || ' ' || label || ' ' || position FROM buttons ORDER BY page_id, label"),
        (Strings{"p b0 0", "p b2 2", "p new 2", "q other 0"}));
}

TEST_F(ContentQueries, CreateButtonOnAnUnknownPageFailsWithTheForeignKeyErrorAndInsertsNothing) {
    add_page(db, "p", 0);
    add_button(db, "b", "p", 0);
    const auto before = stored_buttons(db);
    // An empty string is a value and not NULL, so the foreign key is checked for it like for an
    // unknown id or one that differs in case alone.
    for (const char* page : {"nope", "P", ""}) {
        SCOPED_TRACE(page);
        const auto id = db.run(create_button(pool, page, "x", {}, {}, {}, {}, {}));
        ASSERT_FALSE(id.ok());
        // 787 is SQLite's extended code for a foreign key failure: 19, the general constraint
        // code, plus 3 * 256.
        EXPECT_EQ(id.error(), "error returned from database: (code: 787) FOREIGN KEY constraint failed");
        EXPECT_EQ(stored_buttons(db), before);
    }
}

TEST(UpdateButton, RewritesEveryColumnButIdAndPage) {
    using Opt = std::optional<std::string>;
    struct Case {
        const char* name;
        const char* label;
        Opt icon, color, action_type, action_data, state_key;
        std::optional<std::int64_t> position;
        const char* stored;  // after "b p "
    };
    // An absent action type and data go back to 'none' and '{}' instead of keeping the stored 't'
    // and 'd', so a caller that wants to keep them has to send them again.
    const Case cases[] = {
        // Absent icon and color clear the stored ones; an absent position keeps it.
        {.name = "all absent",
         .label = "Nuevo",
         .icon = {},
         .color = {},
         .action_type = {},
         .action_data = {},
         .state_key = {},
         .position = {},
         .stored = "'Nuevo' NULL NULL 4 'none' '{}' NULL"},
        {.name = "position 7",
         .label = "L",
         .icon = {},
         .color = {},
         .action_type = {},
         .action_data = {},
         .state_key = {},
         .position = 7,
         .stored = "'L' NULL NULL 7 'none' '{}' NULL"},
        {.name = "negative position",
         .label = "L",
         .icon = {},
         .color = {},
         .action_type = {},
         .action_data = {},
         .state_key = {},
         .position = -1,
         .stored = "'L' NULL NULL -1 'none' '{}' NULL"},
        {.name = "all empty",
         .label = "",
         .icon = "",
         .color = "",
         .action_type = "",
         .action_data = "",
         .state_key = "",
         .position = 0,
         .stored = "'' '' '' 0 '' '' ''"},
        {.name = "all given",
         .label = "Ñandú",
         .icon = "mdi:x",
         .color = "red",
         .action_type = "shortcut",
         .action_data = R"({"keys":["ctrl","c"]})",
         .state_key = "k",
         .position = 9,
         .stored = R"('Ñandú' 'mdi:x' 'red' 9 'shortcut' '{"keys":["ctrl","c"]}' 'k')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDatabase db;
        auto& pool = db.open();
        add_page(db, "p", 0);
        // Position 4 differs from the positions passed in the cases, so a 4 afterwards can only be
        // the kept one.
        add_button(db, "b", "p", 4);
        const auto done = db.run(update_button(pool, "b", c.label, c.icon, c.color, c.action_type,
                                               c.action_data, c.state_key, c.position));
        ASSERT_TRUE(done.ok()) << done.error();
        EXPECT_EQ(stored_buttons(db), Strings{std::string("b p ") + c.stored});
    }
}

TEST_F(ContentQueries, UpdatePageChangesNameAndGridButNotPosition) {
    add_page(db, "p", 4);
    add_page(db, "q", 1);
    ASSERT_TRUE(db.run(update_page(pool, "p", "Juegos \"PC\"", 5, -6)).ok());
    EXPECT_EQ(stored_pages(db), (Strings{"p 'Juegos \"PC\"' 5 -6 4", "q 'q' 2 2 1"}));
}

TEST_F(ContentQueries, DeletePageTakesItsButtonsAndLeavesTheRest) {
    add_page(db, "p", 0);
    add_page(db, "q", 1);
    add_page(db, "r", 2);
    add_button(db, "b1", "q", 0);
    add_button(db, "b2", "q", 1);
    add_button(db, "b3", "p", 0);
    // One call removes the page together with b1 and b2. The remaining pages stay at 0 and 2: the
    // gap is not closed.
    ASSERT_TRUE(db.run(delete_page(pool, "q")).ok());
    EXPECT_EQ(texts(db, "SELECT id || ' ' || position FROM pages ORDER BY id"), (Strings{"p 0", "r 2"}));
    EXPECT_EQ(texts(db, "SELECT id FROM buttons"), Strings{"b3"});

    // The last pages may go too; nothing makes a new one until the next start.
    ASSERT_TRUE(db.run(delete_page(pool, "p")).ok());
    ASSERT_TRUE(db.run(delete_page(pool, "r")).ok());
    EXPECT_EQ(*db.run(load_state(pool)), ContentState{});
}

TEST_F(ContentQueries, ChangesThatMatchNoRowSucceedAndChangeNothing) {
    add_page(db, "p", 0);
    add_button(db, "b", "p", 0);
    // The cases share one database, so this snapshot has to hold after each of them.
    const auto before = *db.run(load_state(pool));
    struct Case {
        const char* name;
        // Holds a function rather than an awaitable, so the query's coroutine is created when its
        // case runs and not while the table is built.
        std::function<asio::awaitable<Outcome>()> change;
    };
    // Ids are compared exactly, letter case and trailing space included. Matching no row is a
    // success, so the outcome does not tell a caller whether the row existed.
    const Case cases[] = {
        {"update_page", [&] { return update_page(pool, "P", "x", 1, 1); }},
        {"delete_page", [&] { return delete_page(pool, "p "); }},
        {"update_button", [&] { return update_button(pool, "B", "x", {}, {}, {}, {}, {}, 3); }},
        {"delete_button", [&] { return delete_button(pool, "nope"); }},
        {"reorder_buttons unknown page", [&] { return reorder_buttons(pool, "q", {"b"}); }},
        {"reorder_buttons unknown button", [&] { return reorder_buttons(pool, "p", {"zzz"}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto done = db.run(c.change());
        ASSERT_TRUE(done.ok()) << done.error();
        EXPECT_EQ(*db.run(load_state(pool)), before);
    }
}

TEST_F(ContentQueries, GetButtonFindsOnlyTheExactId) {
    add_page(db, "p", 0);
    add_button(db, "b-1", "p", 6);
    db.exec("UPDATE buttons SET icon = NULL WHERE id = 'b-1'");
    struct Case {
        const char* id;
        std::optional<Button> button;
    };
    const Case cases[] = {
        {"b-1", Button{"b-1", "p", "L", std::nullopt, "c", 6, "t", "d", "s"}},
        {"B-1", std::nullopt},  // case matters
        {"b-1 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto button = db.run(get_button(pool, c.id));
        ASSERT_TRUE(button.ok()) << button.error();
        EXPECT_EQ(*button, c.button);
    }

    // The table holds a single button, so no WHERE is needed. A row that is found but cannot be
    // read is an error, whereas a missing row is a success with nullopt.
    db.exec("UPDATE buttons SET position = 0.5");
    const auto unreadable = db.run(get_button(pool, "b-1"));
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(
        unreadable.error(),
        "error occurred while decoding column position: mismatched types; expected INTEGER, found REAL");
}

TEST(ReorderButtons, GivesListedButtonsOfThePageTheirListIndex) {
    struct Case {
        const char* name;
        Strings ids;
        Strings positions;  // a, b, c on page p (at 0, 1, 2); x on page q (at 9)
    };
    // The index counts the whole list, including ids that change nothing. For c, x, a: c gets 0, x
    // uses up 1 but lies on page q and keeps 9, a gets 2, and the unlisted b keeps 1. For zz, c: c
    // gets 1 and now shares it with b.
    const Case cases[] = {
        {"swap", {"b", "a"}, {"a 1", "b 0", "c 2", "x 9"}},
        {"another page's button is left alone", {"c", "x", "a"}, {"a 2", "b 1", "c 0", "x 9"}},
        {"listed twice keeps the later index", {"a", "b", "a"}, {"a 2", "b 1", "c 2", "x 9"}},
        {"unknown ids", {"zz", "c"}, {"a 0", "b 1", "c 1", "x 9"}},
        {"empty list", {}, {"a 0", "b 1", "c 2", "x 9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDatabase db;
        auto& pool = db.open();
        add_page(db, "p", 0);
        add_page(db, "q", 1);
        add_button(db, "a", "p", 0);
        add_button(db, "b", "p", 1);
        add_button(db, "c", "p", 2);
        // 9 is beyond any index the lists can give, so a changed x would be noticed.
        add_button(db, "x", "q", 9);
        const auto done = db.run(reorder_buttons(pool, "p", c.ids));
        ASSERT_TRUE(done.ok()) << done.error();
        EXPECT_EQ(texts(db, "SELECT id || ' ' || position FROM buttons ORDER BY id"), c.positions);
    }
}

TEST_F(ContentQueries, ReorderButtonsThatFailsPartWayChangesNothing) {
    add_page(db, "p", 0);
    add_button(db, "a", "p", 0);
    add_button(db, "b", "p", 1);
    add_button(db, "c", "p", 2);
    // The trigger lets b and a move and refuses c, so the failure comes in the middle of the list.
    // RAISE(ABORT) undoes the failing statement but leaves the transaction open with the earlier
    // updates in it, so undoing those takes an explicit rollback.
    db.exec(
        "CREATE TRIGGER refuse_c BEFORE UPDATE OF position ON buttons WHEN NEW.id = 'c' "
        "BEGIN SELECT RAISE(ABORT, 'c no se mueve'); END");

    const auto failed = db.run(reorder_buttons(pool, "p", {"b", "a", "c", "x"}));
    ASSERT_FALSE(failed.ok());
    // 1811 is the extended code for a constraint raised by a trigger, 19 + 7 * 256; the text after
    // it is the trigger's own.
    EXPECT_EQ(failed.error(), "error returned from database: (code: 1811) c no se mueve");
    // b and a were moved before c failed: the rollback undid them.
    EXPECT_EQ(texts(db, "SELECT id || ' ' || position FROM buttons ORDER BY id"),
              (Strings{"a 0", "b 1", "c 2"}));

    // The connection went back without an open transaction, so the next call can begin its own.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(db.run(reorder_buttons(pool, "p", {"b", "a"})).ok());
    // The trigger still exists, but c was not listed this time, so it is not updated and keeps 2.
    // Repeating the same order gives the same positions.
    EXPECT_EQ(texts(db, "SELECT id || ' ' || position FROM buttons ORDER BY id"),
              (Strings{"a 1", "b 0", "c 2"}));
}

TEST_F(ContentQueries, EnsureDefaultPageCreatesPrincipalOnlyWhenThereIsNoPage) {
    ASSERT_TRUE(db.run(ensure_default_page(pool)).ok());
    const auto pages = *db.run(list_pages(pool));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(std::regex_match(pages[0].id, kUuidV4)) << pages[0].id;
    // The id is random, so it is taken from the row itself and the comparison covers the other
    // columns.
    EXPECT_EQ(pages[0], (Page{pages[0].id, "Principal", 3, 3, 0}));
    EXPECT_TRUE(db.run(list_buttons(pool))->empty());

    // A second call finds a page and adds none; the comparison includes the id, so the first page
    // was not replaced either.
    ASSERT_TRUE(db.run(ensure_default_page(pool)).ok());
    EXPECT_EQ(*db.run(list_pages(pool)), pages);

    db.exec("DELETE FROM pages");
    add_page(db, "mine", 7);
    // Any page is enough: one with another name, grid and position is left as it is, and no
    // Principal is added beside it.
    ASSERT_TRUE(db.run(ensure_default_page(pool)).ok());
    EXPECT_EQ(stored_pages(db), Strings{"mine 'mine' 2 2 7"});
}

}  // namespace
}  // namespace qv::content
