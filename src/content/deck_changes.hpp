// The changes a phone makes to the deck, each in two halves that must agree: applied to a deck held in
// memory, so that every phone can be sent the result at once, and written to the database afterwards.
// The memory half gives the rows exactly the values, and the deck exactly the order, that the database
// will hold once the write has committed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "content/content.hpp"
#include "db/db_pool.hpp"
#include "util/result.hpp"

namespace qv::content {

namespace change {

// The new page's id is chosen the first time the change is applied and kept from then on; its position
// (the number of pages before it) is taken from the deck it is applied to.
struct CreatePage {
    std::string name;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::string id;  // empty until applied
    std::int64_t position = 0;
};
struct UpdatePage {
    std::string id;
    std::string name;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
};
struct DeletePage {
    std::string id;
};
// As CreatePage: id chosen once, position (the page's number of buttons) from the deck.
struct CreateButton {
    std::string page_id;
    std::string label;
    std::optional<std::string> icon;
    std::optional<std::string> color;
    std::optional<std::string> action_type;
    std::optional<std::string> action_data;
    std::optional<std::string> state_key;
    std::string id;  // empty until applied
    std::int64_t position = 0;
};
struct UpdateButton {
    std::string id;
    std::string label;
    std::optional<std::string> icon;
    std::optional<std::string> color;
    std::optional<std::string> action_type;
    std::optional<std::string> action_data;
    std::optional<std::string> state_key;
    std::optional<std::int64_t> position;
};
struct DeleteButton {
    std::string id;
};
struct ReorderButtons {
    std::string page_id;
    std::vector<std::string> ordered_ids;
};

}  // namespace change

using DeckChange =
    std::variant<change::CreatePage, change::UpdatePage, change::DeletePage, change::CreateButton,
                 change::UpdateButton, change::DeleteButton, change::ReorderButtons>;

// Changes `deck` as the write will change the database holding it, and says whether the write will
// succeed: false (and the deck untouched) for a button on a page that does not exist, which the
// database refuses. A change that finds nothing to change (an unknown id) succeeds and changes nothing,
// as its statement does.
bool apply_change(Deck& deck, DeckChange& change);

// The change's statements, with the ids and positions its last application chose.
asio::awaitable<Outcome> write_change(db::DbPool pool, DeckChange change);

}  // namespace qv::content
