#include "content/deck_changes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/content/temp_database.hpp"

namespace qv::content {
namespace {

using qv::test_support::TempDatabase;
using Changes = std::vector<DeckChange>;

// Two pages and buttons whose positions tie, inside a page and across pages, and whose rowids do not
// follow their positions: the order of a read then rests on the rowids.
void seed(TempDatabase& db) {
    db.exec(
        "INSERT INTO pages (id, name, rows, cols, position) VALUES ('p2', 'Dos', 2, 2, 1), "
        "('p1', 'Uno', 3, 3, 0), ('p3', 'Tres', 1, 1, 1)");
    db.exec(
        "INSERT INTO buttons (id, page_id, label, icon, color, position, action_type, action_data, "
        "state_key) "
        "VALUES ('c', 'p1', 'C', NULL, '#fff', 2, 'media', '{\"key\":\"mute\"}', NULL), "
        "('a', 'p1', 'A', 'mdi:a', NULL, 0, 'none', '{}', 'spotify'), "
        "('x', 'p2', 'X', NULL, NULL, 0, 'none', '{}', NULL), "
        "('b', 'p1', 'B', NULL, NULL, 1, 'none', '{}', NULL), "
        "('y', 'p2', 'Y', NULL, NULL, 1, 'none', '{}', NULL)");
    db.exec("DELETE FROM buttons WHERE id = 'c'");  // a gap in the rowids, at the top
    db.exec(
        "INSERT INTO buttons (id, page_id, label, position) VALUES ('c', 'p1', 'C', 2), ('z', 'p3', 'Z', 0)");
}

change::UpdateButton relabel(std::string id, std::string label, std::optional<std::int64_t> position = {}) {
    return {std::move(id), std::move(label),          "mdi:x",      std::nullopt,
            "media",       R"({"key":"play_pause"})", std::nullopt, position};
}

// The deck changed in memory is the deck the database holds once the same changes are written, down
// to the order of rows whose positions tie; and the memory foresees which writes the database refuses.
TEST(DeckChanges, TheDeckChangedInMemoryIsTheDeckStoredAfterTheWrites) {
    struct Case {
        const char* name;
        Changes changes;
    };
    const Case cases[] = {
        {"new page after pages that tie", {change::CreatePage{"Cuatro", 2, 5, {}, 0}}},
        {"page renamed", {change::UpdatePage{"p2", "Otra", 4, 4}}},
        {"unknown page renamed", {change::UpdatePage{"nope", "Otra", 4, 4}}},
        {"page deleted with its buttons", {change::DeletePage{"p1"}}},
        {"new button tying with another page's",
         {change::CreateButton{"p2", "N", {}, {}, {}, {}, {}, {}, 0}}},
        {"new button with every field",
         {change::CreateButton{"p3", "", "mdi:n", "#000", "open_url", R"({"target":"x"})", "obs", {}, 0}}},
        {"button on a page that does not exist",
         {change::CreateButton{"nope", "N", {}, {}, {}, {}, {}, {}, 0}}},
        {"button changed, position kept", {relabel("b", "B2")}},
        {"button moved to a tie", {relabel("a", "A2", 1)}},
        {"button deleted", {change::DeleteButton{"c"}}},
        {"buttons reordered, one twice and one of another page",
         {change::ReorderButtons{"p1", {"c", "x", "a", "b", "c"}}}},
        {"several at once, later ones on what the earlier made",
         {change::CreatePage{"Cuatro", 1, 1, {}, 0}, change::DeleteButton{"a"},
          change::CreateButton{"p1", "N", {}, {}, {}, {}, {}, {}, 0}, relabel("y", "Y2", 0),
          change::DeletePage{"p3"}, change::CreateButton{"p3", "tarde", {}, {}, {}, {}, {}, {}, 0},
          change::ReorderButtons{"p1", {"b", "c"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDatabase db;
        auto& pool = db.open();
        seed(db);
        auto loaded = db.run(load_deck(pool));
        ASSERT_TRUE(loaded) << loaded.error();
        Deck deck = std::move(*loaded);
        for (DeckChange change : c.changes) {
            const bool expected = apply_change(deck, change);
            const auto written = db.run(write_change(pool, change));
            EXPECT_EQ(written.ok(), expected) << (written ? "" : written.error());
        }
        const auto stored = db.run(load_deck(pool));
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(deck.state, stored->state);
        EXPECT_EQ(deck.page_rowids, stored->page_rowids);
        EXPECT_EQ(deck.button_rowids, stored->button_rowids);
    }
}

// A change applied a second time (after the database was read back) keeps the id it chose the first
// time, so the write and every phone name the new row alike.
TEST(DeckChanges, ANewRowKeepsItsIdWhenAppliedAgain) {
    TempDatabase db;
    auto& pool = db.open();
    seed(db);
    auto first = db.run(load_deck(pool));
    ASSERT_TRUE(first) << first.error();
    auto second = *first;
    DeckChange change = change::CreateButton{"p2", "N", {}, {}, {}, {}, {}, {}, 0};
    ASSERT_TRUE(apply_change(*first, change));
    const std::string id = std::get<change::CreateButton>(change).id;
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(apply_change(second, change));
    EXPECT_EQ(std::get<change::CreateButton>(change).id, id);
    EXPECT_EQ(first->state, second.state);
}

}  // namespace
}  // namespace qv::content
