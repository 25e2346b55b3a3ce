#include "content/content.hpp"

#include <utility>

#include "util/ids.hpp"

namespace qv::content {

namespace {

constexpr const char* kListPages = "SELECT id, name, rows, cols, position FROM pages ORDER BY position ASC";
constexpr const char* kListButtons =
    "SELECT id, page_id, label, icon, color, position, action_type, action_data, state_key FROM buttons "
    "ORDER BY position ASC";
constexpr const char* kGetButton =
    "SELECT id, page_id, label, icon, color, position, action_type, action_data, state_key FROM buttons "
    "WHERE id = ?1";
constexpr const char* kCountPages = "SELECT COUNT(*) FROM pages";
constexpr const char* kInsertPage =
    "INSERT INTO pages (id, name, rows, cols, position) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* kUpdatePage = "UPDATE pages SET name = ?2, rows = ?3, cols = ?4 WHERE id = ?1";
constexpr const char* kDeletePage = "DELETE FROM pages WHERE id = ?1";
constexpr const char* kCountButtons = "SELECT COUNT(*) FROM buttons WHERE page_id = ?1";
constexpr const char* kInsertButton =
    "INSERT INTO buttons (id, page_id, label, icon, color, position, action_type, action_data, state_key) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr const char* kUpdateButton =
    "UPDATE buttons SET label = ?2, icon = ?3, color = ?4, action_type = ?5, action_data = ?6, "
    "state_key = ?7, position = COALESCE(?8, position) WHERE id = ?1";
constexpr const char* kDeleteButton = "DELETE FROM buttons WHERE id = ?1";
constexpr const char* kReorderButton = "UPDATE buttons SET position = ?2 WHERE id = ?1 AND page_id = ?3";

constexpr const char* kDefaultActionType = "none";
constexpr const char* kDefaultActionData = "{}";

// Positions are counts taken before the insert: they sort, they are not kept unique or dense.
asio::awaitable<Result<std::int64_t>> count(db::DbPool& pool, const char* sql, db::Params params) {
    auto row = co_await pool.fetch_one(sql, std::move(params));
    if (!row) co_return row.failure();
    co_return db::read_int64(*row, "COUNT(*)");
}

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

db::Value text_or(std::optional<std::string> text, const char* fallback) {
    return text ? db::Value(std::move(*text)) : db::Value(std::string(fallback));
}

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
asio::awaitable<Result<ContentState>> load_state(db::DbPool pool) {
    auto state = std::make_shared<ContentState>();
    std::vector<db::RowQuery> queries;
    queries.push_back(db::RowQuery{kListPages, {}, [state](const db::SteppedRow& row) -> Outcome {
                                       auto page = page_from_columns(row);
                                       if (!page) return page.failure();
                                       state->pages.push_back(std::move(*page));
                                       return success();
                                   }});
    queries.push_back(db::RowQuery{kListButtons, {}, [state](const db::SteppedRow& row) -> Outcome {
                                       auto button = button_from_columns(row);
                                       if (!button) return button.failure();
                                       state->buttons.push_back(std::move(*button));
                                       return success();
                                   }});
    auto read = co_await pool.read_rows(std::move(queries));
    if (!read) co_return read.failure();
    co_return std::move(*state);
}

asio::awaitable<Result<std::optional<Button>>> get_button(db::DbPool pool, std::string id) {
    db::Params params = {std::move(id)};
    auto row = co_await pool.fetch_optional(kGetButton, std::move(params));
    if (!row) co_return row.failure();
    if (!*row) co_return std::optional<Button>();
    auto button = button_from_row(**row);
    if (!button) co_return button.failure();
    co_return std::optional<Button>(std::move(*button));
}

asio::awaitable<Result<std::string>> create_page(db::DbPool pool, std::string name, std::int64_t rows,
                                                 std::int64_t cols) {
    auto id = ids::new_id_text();
    auto position = co_await count(pool, kCountPages, db::Params());
    if (!position) co_return position.failure();
    db::Params params = {id, std::move(name), rows, cols, *position};
    auto inserted = co_await pool.execute(kInsertPage, std::move(params));
    if (!inserted) co_return inserted.failure();
    co_return id;
}

asio::awaitable<Outcome> update_page(db::DbPool pool, std::string id, std::string name, std::int64_t rows,
                                     std::int64_t cols) {
    db::Params params = {std::move(id), std::move(name), rows, cols};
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
    auto id = ids::new_id_text();
    db::Params count_params = {page_id};
    auto position = co_await count(pool, kCountButtons, std::move(count_params));
    if (!position) co_return position.failure();
    db::Params params = {id,
                         std::move(page_id),
                         std::move(label),
                         db::null_or(icon),
                         db::null_or(color),
                         *position,
                         text_or(std::move(action_type), kDefaultActionType),
                         text_or(std::move(action_data), kDefaultActionData),
                         db::null_or(state_key)};
    auto inserted = co_await pool.execute(kInsertButton, std::move(params));
    if (!inserted) co_return inserted.failure();
    co_return id;
}

asio::awaitable<Outcome> update_button(db::DbPool pool, std::string id, std::string label,
                                       std::optional<std::string> icon, std::optional<std::string> color,
                                       std::optional<std::string> action_type,
                                       std::optional<std::string> action_data,
                                       std::optional<std::string> state_key,
                                       std::optional<std::int64_t> position) {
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
    auto connection = co_await pool.acquire();
    if (!connection) co_return connection.failure();
    auto begun = co_await connection->begin();
    if (!begun) co_return begun;
    Outcome outcome = success();
    for (std::size_t index = 0; index < ordered_ids.size() && outcome; ++index) {
        db::Params params = {ordered_ids[index], static_cast<std::int64_t>(index), page_id};
        outcome = co_await as_outcome(connection->execute(kReorderButton, std::move(params)));
    }
    if (outcome) outcome = co_await connection->commit();
    // A failed commit can leave the transaction open (busy), so roll back after it too: no position of
    // this call may stay changed.
    if (!outcome) (void)co_await connection->rollback();
    co_return outcome;
}

asio::awaitable<Outcome> ensure_default_page(db::DbPool pool) {
    auto pages = co_await count(pool, kCountPages, db::Params());
    if (!pages) co_return pages.failure();
    if (*pages != 0) co_return success();
    co_return co_await as_outcome(create_page(pool, "Principal", 3, 3));
}

}  // namespace qv::content
