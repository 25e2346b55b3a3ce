/*
 * Carries out one DeckChange twice, through two visitors. Apply edits the in-memory deck and
 * records the chosen id and position in the change itself; Write then turns that same change into
 * the matching database call. A creation must therefore be applied before it is written, or the
 * row would be stored with an empty id and position 0. Throughout Apply, each record list and its
 * rowid list are kept the same length and in the same order, because the rowids settle the order
 * of rows with equal positions.
 */
#include "content/deck_changes.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "util/ids.hpp"

namespace qv::content {
namespace {

// Must equal the defaults in content.cpp: an updated button gets these in memory, but its write
// takes the ones there.
constexpr const char* kDefaultActionType = "none";
constexpr const char* kDefaultActionData = "{}";

// SQLite gives a new row the largest rowid in the table plus one (1 in an empty table).
std::int64_t next_rowid(const std::vector<std::int64_t>& rowids) {
    return rowids.empty() ? 1 : *std::max_element(rowids.begin(), rowids.end()) + 1;
}

// Into the order of a read: by position, rows of equal position by rowid.
template <class Record>
void sort_rows(std::vector<Record>& rows, std::vector<std::int64_t>& rowids) {
    // Sorts indexes rather than rows, so that one order can be applied to both lists. Positions 2,
    // 0, 2 with rowids 7, 9, 4 give the index order 1, 2, 0. Distinct rowids leave no ties, so an
    // unstable sort is enough.
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::pair(rows[a].position, rowids[a]) < std::pair(rows[b].position, rowids[b]);
    });
    std::vector<Record> sorted_rows;
    std::vector<std::int64_t> sorted_rowids;
    sorted_rows.reserve(rows.size());
    sorted_rowids.reserve(rowids.size());
    for (const std::size_t index : order) {
        sorted_rows.push_back(std::move(rows[index]));
        sorted_rowids.push_back(rowids[index]);
    }
    rows = std::move(sorted_rows);
    rowids = std::move(sorted_rowids);
}

// The pointer refers into the vector: it is valid only until rows are added, removed or sorted.
template <class Record>
Record* find_row(std::vector<Record>& rows, const std::string& id) {
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const Record& row) { return row.id == id; });
    return found == rows.end() ? nullptr : &*found;
}

// Removes the rows `doomed` picks, with their rowids.
template <class Record, class Doomed>
void erase_rows(std::vector<Record>& rows, std::vector<std::int64_t>& rowids, Doomed doomed) {
    // Closes the gaps in place and keeps the order: when row 1 of four is doomed, row 2 moves to
    // 1, row 3 to 2, and both lists shrink to 3.
    std::size_t kept = 0;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (doomed(rows[index])) continue;
        // Skips moving a row onto itself, which could lose its contents.
        if (kept != index) {
            rows[kept] = std::move(rows[index]);
            rowids[kept] = rowids[index];
        }
        ++kept;
    }
    rows.resize(kept);
    rowids.resize(kept);
}

// Takes the change by non-const reference so that a creation can leave its id and position there
// for the write. Values are copied out of the change, never moved, because the write still needs
// them.
struct Apply {
    Deck& deck;

    bool operator()(change::CreatePage& c) const {
        auto& pages = deck.state.pages;
        // Applying the same change again, perhaps to a freshly loaded deck, keeps the id already
        // handed out.
        if (c.id.empty()) c.id = ids::new_id_text();
        // Taken before the page is added, as create_page counts before its insert, and taken anew
        // on each application.
        c.position = static_cast<std::int64_t>(pages.size());
        deck.page_rowids.push_back(next_rowid(deck.page_rowids));
        pages.push_back(Page{c.id, c.name, c.rows, c.cols, c.position});
        sort_rows(pages, deck.page_rowids);
        return true;
    }
    bool operator()(change::UpdatePage& c) const {
        if (Page* page = find_row(deck.state.pages, c.id)) {
            page->name = c.name;
            page->rows = c.rows;
            page->cols = c.cols;
        }
        return true;
    }
    bool operator()(change::DeletePage& c) const {
        erase_rows(deck.state.pages, deck.page_rowids, [&](const Page& page) { return page.id == c.id; });
        erase_rows(deck.state.buttons, deck.button_rowids,
                   [&](const Button& button) { return button.page_id == c.id; });  // the cascade
        return true;
    }
    bool operator()(change::CreateButton& c) const {
        auto& buttons = deck.state.buttons;
        // Checked before an id is chosen or a list is touched, so a refusal leaves both the deck
        // and the change as they were.
        if (find_row(deck.state.pages, c.page_id) == nullptr) return false;  // the page's foreign key
        if (c.id.empty()) c.id = ids::new_id_text();
        // Only this page's buttons count: with two on this page and five on others, the new one
        // gets position 2.
        c.position = std::count_if(buttons.begin(), buttons.end(),
                                   [&](const Button& button) { return button.page_id == c.page_id; });
        deck.button_rowids.push_back(next_rowid(deck.button_rowids));
        buttons.push_back(Button{c.id, c.page_id, c.label, c.icon, c.color, c.position,
                                 c.action_type.value_or(kDefaultActionType),
                                 c.action_data.value_or(kDefaultActionData), c.state_key});
        sort_rows(buttons, deck.button_rowids);
        return true;
    }
    bool operator()(change::UpdateButton& c) const {
        Button* button = find_row(deck.state.buttons, c.id);
        // The UPDATE would match no row and still succeed, so this is a success as well.
        if (button == nullptr) return true;
        button->label = c.label;
        button->icon = c.icon;
        button->color = c.color;
        button->action_type = c.action_type.value_or(kDefaultActionType);
        button->action_data = c.action_data.value_or(kDefaultActionData);
        button->state_key = c.state_key;
        // Without a new position the sort key is unchanged and no sort is needed. The sort comes
        // last because it makes the button pointer stale.
        if (c.position) {
            button->position = *c.position;
            sort_rows(deck.state.buttons, deck.button_rowids);
        }
        return true;
    }
    bool operator()(change::DeleteButton& c) const {
        erase_rows(deck.state.buttons, deck.button_rowids,
                   [&](const Button& button) { return button.id == c.id; });
        return true;
    }
    // One statement per listed id, in list order: an id listed twice ends with its later index.
    bool operator()(change::ReorderButtons& c) const {
        auto& buttons = deck.state.buttons;
        for (std::size_t index = 0; index < c.ordered_ids.size(); ++index) {
            Button* button = find_row(buttons, c.ordered_ids[index]);
            // A skipped id still uses up its index: for b, x, a with x on another page, b gets 0
            // and a gets 2, just as the statements would give.
            if (button != nullptr && button->page_id == c.page_id)
                button->position = static_cast<std::int64_t>(index);
        }
        // Sorted once after the loop; until then the rows stay in place and the lookups do not
        // depend on their order.
        sort_rows(buttons, deck.button_rowids);
        return true;
    }
};

// Moves the texts out of the change, so each change can be written only once. The operators are
// ordinary functions that pass their arguments by value into the coroutine they return.
struct Write {
    db::DbPool& pool;

    asio::awaitable<Outcome> operator()(change::CreatePage& c) const {
        // Uses insert_page and not create_page, which would choose another id than the one already
        // in memory.
        return insert_page(pool, Page{std::move(c.id), std::move(c.name), c.rows, c.cols, c.position});
    }
    asio::awaitable<Outcome> operator()(change::UpdatePage& c) const {
        return update_page(pool, std::move(c.id), std::move(c.name), c.rows, c.cols);
    }
    asio::awaitable<Outcome> operator()(change::DeletePage& c) const {
        return delete_page(pool, std::move(c.id));
    }
    asio::awaitable<Outcome> operator()(change::CreateButton& c) const {
        // The defaults are applied again here because Apply leaves the optionals in the change as
        // they came.
        return insert_button(
            pool,
            Button{std::move(c.id), std::move(c.page_id), std::move(c.label), std::move(c.icon),
                   std::move(c.color), c.position, std::move(c.action_type).value_or(kDefaultActionType),
                   std::move(c.action_data).value_or(kDefaultActionData), std::move(c.state_key)});
    }
    asio::awaitable<Outcome> operator()(change::UpdateButton& c) const {
        return update_button(pool, std::move(c.id), std::move(c.label), std::move(c.icon), std::move(c.color),
                             std::move(c.action_type), std::move(c.action_data), std::move(c.state_key),
                             c.position);
    }
    asio::awaitable<Outcome> operator()(change::DeleteButton& c) const {
        return delete_button(pool, std::move(c.id));
    }
    asio::awaitable<Outcome> operator()(change::ReorderButtons& c) const {
        return reorder_buttons(pool, std::move(c.page_id), std::move(c.ordered_ids));
    }
};

}  // namespace

bool apply_change(Deck& deck, DeckChange& change) {
    return std::visit(Apply{deck}, change);
}

asio::awaitable<Outcome> write_change(db::DbPool pool, DeckChange change) {
    // This only builds the awaitable; the database work starts when it is awaited. The pool and
    // the change live in this coroutine's frame until then.
    auto write = std::visit(Write{pool}, change);
    co_return co_await std::move(write);
}

}  // namespace qv::content
