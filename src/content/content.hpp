// The queries that read and change the deck's pages and buttons. Every value is bound, never spliced;
// ids are made here, never taken from a phone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "content/records.hpp"
#include "db/db_pool.hpp"
#include "util/result.hpp"

namespace qv::content {

namespace asio = boost::asio;

// All pages and all buttons, each list in ascending position.
struct ContentState {
    std::vector<Page> pages;
    std::vector<Button> buttons;
    bool operator==(const ContentState&) const = default;
};

// The deck with each row's rowid beside it. SQLite reads rows of equal position in rowid order (the
// position indexes hold the rowid after the position), so a deck changed in memory needs the rowids to
// keep the order a read of the database would give.
struct Deck {
    ContentState state;
    std::vector<std::int64_t> page_rowids;    // one per page, in the same order
    std::vector<std::int64_t> button_rowids;  // one per button, in the same order
};

asio::awaitable<Result<std::vector<Page>>> list_pages(db::DbPool pool);
// Buttons of every page in one list, ordered by position alone.
asio::awaitable<Result<std::vector<Button>>> list_buttons(db::DbPool pool);
asio::awaitable<Result<ContentState>> load_state(db::DbPool pool);
asio::awaitable<Result<Deck>> load_deck(db::DbPool pool);
// Nothing when no button has that id.
asio::awaitable<Result<std::optional<Button>>> get_button(db::DbPool pool, std::string id);

// Returns the new page's id; the page goes after the pages that exist now.
asio::awaitable<Result<std::string>> create_page(db::DbPool pool, std::string name, std::int64_t rows,
                                                 std::int64_t cols);
asio::awaitable<Outcome> update_page(db::DbPool pool, std::string id, std::string name, std::int64_t rows,
                                     std::int64_t cols);
// The page's buttons go with it (foreign-key cascade).
asio::awaitable<Outcome> delete_page(db::DbPool pool, std::string id);

// Absent values are stored as NULL (icon, color, state_key), "none" (action_type) or "{}" (action_data);
// an empty text is kept as the empty text. Returns the new button's id.
asio::awaitable<Result<std::string>> create_button(db::DbPool pool, std::string page_id, std::string label,
                                                   std::optional<std::string> icon,
                                                   std::optional<std::string> color,
                                                   std::optional<std::string> action_type,
                                                   std::optional<std::string> action_data,
                                                   std::optional<std::string> state_key);
// Rewrites every column but id and page_id with the same defaults as create_button; an absent
// position keeps the stored one.
asio::awaitable<Outcome> update_button(db::DbPool pool, std::string id, std::string label,
                                       std::optional<std::string> icon, std::optional<std::string> color,
                                       std::optional<std::string> action_type,
                                       std::optional<std::string> action_data,
                                       std::optional<std::string> state_key,
                                       std::optional<std::int64_t> position);
asio::awaitable<Outcome> delete_button(db::DbPool pool, std::string id);
// Gives the listed buttons of the page positions 0, 1, 2, … in list order, all or nothing.
asio::awaitable<Outcome> reorder_buttons(db::DbPool pool, std::string page_id,
                                         std::vector<std::string> ordered_ids);

// The record as it is, id and position included.
asio::awaitable<Outcome> insert_page(db::DbPool pool, Page page);
asio::awaitable<Outcome> insert_button(db::DbPool pool, Button button);

// Creates "Principal" (3 × 3) when there is no page at all.
asio::awaitable<Outcome> ensure_default_page(db::DbPool pool);

}  // namespace qv::content
