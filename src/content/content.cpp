/*
 * Runs the SQL behind the deck's pages and buttons. Each operation binds its values in the order
 * of its statement's numbered parameters, sends the statement through the pool, and turns the
 * answer into records or a plain Outcome; a failure is passed on at once. The create functions
 * count the existing rows, choose an id and then go through the same insert functions that store a
 * ready-made record. Reordering alone holds one connection for a transaction of its own.
 * Parameters are taken by value because a coroutine keeps its own copies while it is suspended,
 * whatever becomes of the caller's arguments.
 */
#include "content/content.hpp"

#include <utility>

#include "util/ids.hpp"

namespace qv::content {

namespace {

// Rows of this list are read by column name, so a renamed or aliased column must be changed in
// page_from_row too.
constexpr const char* kListPages = "SELECT id, name, rows, cols, position FROM pages ORDER BY position ASC";
constexpr const char* kListButtons =
    "SELECT id, page_id, label, icon, color, position, action_type, action_data, state_key FROM buttons "
    "ORDER BY position ASC";
// The same lists with each row's rowid after the record's columns.
constexpr const char* kListPagesWithRowids =
    "SELECT id, name, rows, cols, position, rowid FROM pages ORDER BY position ASC";
// Read by column index: the order here must match the indexes in button_from_columns, and the
// rowid must stay last.
constexpr const char* kListButtonsWithRowids =
    "SELECT id, page_id, label, icon, color, position, action_type, action_data, state_key, rowid FROM "
    "buttons "
    "ORDER BY position ASC";
// The number of record columns is also the zero-based index of the rowid after them: the page
// columns are 0 to 4, so the rowid is column 5.
constexpr int kPageColumns = 5;
constexpr int kButtonColumns = 9;
constexpr const char* kGetButton =
    "SELECT id, page_id, label, icon, color, position, action_type, action_data, state_key FROM buttons "
    "WHERE id = ?1";
constexpr const char* kCountPages = "SELECT COUNT(*) FROM pages";
constexpr const char* kInsertPage =
    "INSERT INTO pages (id, name, rows, cols, position) VALUES (?1, ?2, ?3, ?4, ?5)";
// Position is left out on purpose of the SET list, so editing a page does not move it.
constexpr const char* kUpdatePage = "UPDATE pages SET name = ?2, rows = ?3, cols = ?4 WHERE id = ?1";
constexpr const char* kDeletePage = "DELETE FROM pages WHERE id = ?1";
constexpr const char* kCountButtons = "SELECT COUNT(*) FROM buttons WHERE page_id = ?1";
constexpr const char* kInsertButton =
    "INSERT INTO buttons (id, page_id, label, icon, color, position, action_type, action_data, state_key) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// A position bound as NULL makes COALESCE fall back to the row's own value: with 4 stored, NULL
// leaves 4 and a bound 0 gives 0.
constexpr const char* kUpdateButton =
    "UPDATE buttons SET label = ?2, icon = ?3, color = ?4, action_type = ?5, action_data = ?6, "
    "state_key = ?7, position = COALESCE(?8, position) WHERE id = ?1";
constexpr const char* kDeleteButton = "DELETE FROM buttons WHERE id = ?1";
// The page_id condition makes an id from another page match no row, so a reorder of one page
// cannot move another page's buttons.
constexpr const char* kReorderButton = "UPDATE buttons SET position = ?2 WHERE id = ?1 AND page_id = ?3";

// The in-memory half in deck_changes.cpp has its own copies of these two defaults; both must hold
// the same text, or phones are shown values that differ from the stored ones.
constexpr const char* kDefaultActionType = "none";
constexpr const char* kDefaultActionData = "{}";

// Positions are counts taken before the insert: they sort, they are not kept unique or dense.
asio::awaitable<Result<std::int64_t>> count(db::DbPool& pool, const char* sql, db::Params params) {
    // An aggregate without GROUP BY gives one row even for an empty table, so no rows means a
    // count of 0 and not a missing row. The pool may be a reference here because the calling
    // coroutine owns it and awaits this one.
    auto row = co_await pool.fetch_one(sql, std::move(params));
    if (!row) co_return row.failure();
    // SQLite names an unaliased column after its expression, so the statements passed in must
    // spell it exactly this way.
    co_return db::read_int64(*row, "COUNT(*)");
}

// Builds the records in row order, so the ORDER BY of the statement is also the order of the
// returned list.
template <class Record>
Result<std::vector<Record>> read_all(const std::vector<db::Row>& rows,
                                     Result<Record> (*reader)(const db::Row&)) {
    std::vector<Record> records;
    records.reserve(rows.size());
    for (const auto& row : rows) {
        auto record = reader(row);
        if (!record) return record.failure();  // one unreadable row fails the whole list
        records.push_back(std::move(*record));
    }
    return records;
}

// Only an absent value takes the fallback: no action type becomes "none", while an empty text is
// bound as it is.
db::Value text_or(std::optional<std::string> text, const char* fallback) {
    return text ? db::Value(std::move(*text)) : db::Value(std::string(fallback));
}

// Drops the value of a finished statement or creation and keeps only whether it worked. An
// awaitable can be awaited once, hence the move.
template <class T>
asio::awaitable<Outcome> as_outcome(asio::awaitable<Result<T>> task) {
    auto result = co_await std::move(task);
    if (!result) co_return result.failure();
    co_return success();
}

}  // namespace

asio::awaitable<Result<std::vector<Page>>> list_pages(db::DbPool pool) {
    auto rows = co_await pool.fetch_all(kListPages);
    if (!rows) co_return rows.failure();
    co_return read_all<Page>(*rows, &page_from_row);
}

asio::awaitable<Result<std::vector<Button>>> list_buttons(db::DbPool pool) {
    auto rows = co_await pool.fetch_all(kListButtons);
    if (!rows) co_return rows.failure();
    co_return read_all<Button>(*rows, &button_from_row);
}

// Both lists in one job of one worker, inside one read transaction: the records are built as the rows
// are stepped, with no intermediate rows, and the pages and buttons belong to the same moment.
asio::awaitable<Result<Deck>> load_deck(db::DbPool pool) {
    // Each row callback holds a share of the deck, so it stays alive for as long as the queries or
    // this coroutine still need it.
    auto deck = std::make_shared<Deck>();
    std::vector<db::RowQuery> queries;
    queries.push_back(db::RowQuery{kListPagesWithRowids, {}, [deck](const db::SteppedRow& row) -> Outcome {
                                       auto page = page_from_columns(row);
                                       if (!page) return page.failure();
                                       // The rowid is read before anything is appended, so a
                                       // failure cannot leave the page list and the rowid list
                                       // with different lengths.
                                       auto rowid = row.int64(kPageColumns, "rowid");
                                       if (!rowid) return rowid.failure();
                                       deck->state.pages.push_back(std::move(*page));
                                       deck->page_rowids.push_back(*rowid);
                                       return success();
                                   }});
    queries.push_back(db::RowQuery{kListButtonsWithRowids, {}, [deck](const db::SteppedRow& row) -> Outcome {
                                       auto button = button_from_columns(row);
                                       if (!button) return button.failure();
                                       auto rowid = row.int64(kButtonColumns, "rowid");
                                       if (!rowid) return rowid.failure();
                                       deck->state.buttons.push_back(std::move(*button));
                                       deck->button_rowids.push_back(*rowid);
                                       return success();
                                   }});
    auto read = co_await pool.read_rows(std::move(queries));
    // A failure part of the way through may leave a half-filled deck; it is dropped here and never
    // reaches the caller.
    if (!read) co_return read.failure();
    co_return std::move(*deck);
}

// For callers that need only the records; the rowids are read as well and then discarded.
asio::awaitable<Result<ContentState>> load_state(db::DbPool pool) {
    auto deck = co_await load_deck(std::move(pool));
    if (!deck) co_return deck.failure();
    co_return std::move(deck->state);
}

asio::awaitable<Result<std::optional<Button>>> get_button(db::DbPool pool, std::string id) {
    db::Params params = {std::move(id)};
    auto row = co_await pool.fetch_optional(kGetButton, std::move(params));
    if (!row) co_return row.failure();
    // Two layers to tell apart: the Result above says whether the query ran, the optional inside
    // it whether a row was found. An unknown id is therefore a success holding nothing.
    if (!*row) co_return std::optional<Button>();
    auto button = button_from_row(**row);
    if (!button) co_return button.failure();
    co_return std::optional<Button>(std::move(*button));
}

asio::awaitable<Result<std::string>> create_page(db::DbPool pool, std::string name, std::int64_t rows,
                                                 std::int64_t cols) {
    // The count before the insert is the new position: 0 for the first page, 3 when three pages
    // exist.
    auto position = co_await count(pool, kCountPages, db::Params());
    if (!position) co_return position.failure();
    Page page{ids::new_id_text(), std::move(name), rows, cols, *position};
    // Copied before the page is moved into the insert, since the caller gets the id only after the
    // insert has succeeded.
    auto id = page.id;
    auto inserted = co_await insert_page(pool, std::move(page));
    if (!inserted) co_return inserted.failure();
    co_return id;
}

asio::awaitable<Outcome> update_page(db::DbPool pool, std::string id, std::string name, std::int64_t rows,
                                     std::int64_t cols) {
    db::Params params = {std::move(id), std::move(name), rows, cols};
    // The statement's result is discarded, so an id that matches no page still counts as success.
    co_return co_await as_outcome(pool.execute(kUpdatePage, std::move(params)));
}

asio::awaitable<Outcome> delete_page(db::DbPool pool, std::string id) {
    db::Params params = {std::move(id)};
    co_return co_await as_outcome(pool.execute(kDeletePage, std::move(params)));
}

asio::awaitable<Result<std::string>> create_button(db::DbPool pool, std::string page_id, std::string label,
                                                   std::optional<std::string> icon,
                                                   std::optional<std::string> color,
                                                   std::optional<std::string> action_type,
                                                   std::optional<std::string> action_data,
                                                   std::optional<std::string> state_key) {
    // A copy, because page_id itself is moved into the button further down.
    db::Params count_params = {page_id};
    auto position = co_await count(pool, kCountButtons, std::move(count_params));
    if (!position) co_return position.failure();
    // The initializers follow the field order of Button. The defaults are filled in here, so
    // insert_button receives a complete record.
    Button button{ids::new_id_text(),
                  std::move(page_id),
                  std::move(label),
                  std::move(icon),
                  std::move(color),
                  *position,
                  std::move(action_type).value_or(kDefaultActionType),
                  std::move(action_data).value_or(kDefaultActionData),
                  std::move(state_key)};
    auto id = button.id;
    auto inserted = co_await insert_button(pool, std::move(button));
    if (!inserted) co_return inserted.failure();
    co_return id;
}

asio::awaitable<Outcome> update_button(db::DbPool pool, std::string id, std::string label,
                                       std::optional<std::string> icon, std::optional<std::string> color,
                                       std::optional<std::string> action_type,
                                       std::optional<std::string> action_data,
                                       std::optional<std::string> state_key,
                                       std::optional<std::int64_t> position) {
    // The order is that of ?1 to ?8 and not that of the function's parameters' table columns:
    // position comes last, after state_key. Absent optionals without a default are bound as NULL.
    db::Params params = {std::move(id),
                         std::move(label),
                         db::null_or(icon),
                         db::null_or(color),
                         text_or(std::move(action_type), kDefaultActionType),
                         text_or(std::move(action_data), kDefaultActionData),
                         db::null_or(state_key),
                         db::null_or(position)};
    co_return co_await as_outcome(pool.execute(kUpdateButton, std::move(params)));
}

asio::awaitable<Outcome> delete_button(db::DbPool pool, std::string id) {
    db::Params params = {std::move(id)};
    co_return co_await as_outcome(pool.execute(kDeleteButton, std::move(params)));
}

asio::awaitable<Outcome> reorder_buttons(db::DbPool pool, std::string page_id,
                                         std::vector<std::string> ordered_ids) {
    // A transaction belongs to one connection, so all the statements must run on this one;
    // pool.execute gives no such hold on a particular connection.
    auto connection = co_await pool.acquire();
    if (!connection) co_return connection.failure();
    auto begun = co_await connection->begin();
    // No transaction was opened, so there is nothing to roll back.
    if (!begun) co_return begun;
    Outcome outcome = success();
    // The index becomes the position, so the list b, a gives b position 0 and a position 1. The
    // first failed statement ends the loop. An empty list commits a transaction that changed
    // nothing.
    for (std::size_t index = 0; index < ordered_ids.size() && outcome; ++index) {
        // The ids are copied, since page_id is needed again on the next turn.
        db::Params params = {ordered_ids[index], static_cast<std::int64_t>(index), page_id};
        outcome = co_await as_outcome(connection->execute(kReorderButton, std::move(params)));
    }
    if (outcome) outcome = co_await connection->commit();
    // A failed commit can leave the transaction open (busy), so roll back after it too: no position of
    // this call may stay changed.
    if (!outcome) (void)co_await connection->rollback();
    co_return outcome;
}

asio::awaitable<Outcome> insert_page(db::DbPool pool, Page page) {
    // Unlike create_page, this neither counts nor chooses anything: a change already applied in
    // memory must be stored with the id and position it was given there.
    db::Params params = {std::move(page.id), std::move(page.name), page.rows, page.cols, page.position};
    co_return co_await as_outcome(pool.execute(kInsertPage, std::move(params)));
}

asio::awaitable<Outcome> insert_button(db::DbPool pool, Button button) {
    // The order is that of the INSERT's column list, with position sixth, between color and
    // action_type.
    db::Params params = {
        std::move(button.id),          std::move(button.page_id),     std::move(button.label),
        db::null_or(button.icon),      db::null_or(button.color),     button.position,
        std::move(button.action_type), std::move(button.action_data), db::null_or(button.state_key)};
    co_return co_await as_outcome(pool.execute(kInsertButton, std::move(params)));
}

asio::awaitable<Outcome> ensure_default_page(db::DbPool pool) {
    auto pages = co_await count(pool, kCountPages, db::Params());
    if (!pages) co_return pages.failure();
    // Any existing page is enough, whatever its name, so a later start does not bring back a
    // default page that was renamed or replaced.
    if (*pages != 0) co_return success();
    co_return co_await as_outcome(create_page(pool, "Principal", 3, 3));
}

}  // namespace qv::content
