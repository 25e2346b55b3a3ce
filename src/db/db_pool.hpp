// DbPool: a shared handle to a small pool of SQLite connections, each served by a worker thread of its
// own, so that coroutines wait for statements without holding a run-time thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/result.hpp"

struct sqlite3_stmt;

namespace qv::db {

namespace asio = boost::asio;

struct Blob {
    std::vector<unsigned char> bytes;
    bool operator==(const Blob&) const = default;
};

// One SQLite value with its storage class: NULL, INTEGER, REAL, TEXT (raw bytes, not checked) or BLOB.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
// Bound as ?1, ?2, … in order; their number must match the statement's.
// g++ 12 destroys twice a braced temporary (Params{…}, PoolOptions{…}) or a lambda written inside a
// co_await expression: build such arguments into a named local first and pass that.
using Params = std::vector<Value>;

Value null_or(const std::optional<std::string>& text);
Value null_or(const std::optional<std::int64_t>& number);

// One result row; columns are looked up by name.
class Row {
  public:
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values);

    // The column's value, or the access layer's error naming a column the query did not select.
    Result<const Value*> column(std::string_view name) const;
    const Value& at(std::size_t index) const { return values_.at(index); }
    std::size_t size() const { return values_.size(); }

  private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Value> values_;
};

// Typed column reads with the storage-class rules of our records: an integer needs INTEGER, a text
// TEXT holding valid UTF-8; NULL reads as 0, the empty text, or absent.
Result<std::int64_t> read_int64(const Row& row, std::string_view column);
Result<std::string> read_text(const Row& row, std::string_view column);
Result<std::optional<std::string>> read_optional_text(const Row& row, std::string_view column);

// One row as SQLite steps it, read in place by column position: nothing is copied but the values
// taken. Lives only for the visit that receives it. The same storage-class rules as the readers above;
// `name` only names the column in an error.
class SteppedRow {
  public:
    explicit SteppedRow(sqlite3_stmt* statement) : statement_(statement) {}
    Result<std::int64_t> int64(int index, std::string_view name) const;
    Result<std::optional<std::string>> optional_text(int index, std::string_view name) const;
    Result<std::string> text(int index, std::string_view name) const;

  private:
    sqlite3_stmt* statement_;
};

// One query of a read: every row it yields is handed to `visit`, in order; a visit that fails ends
// the read with its failure.
struct RowQuery {
    std::string sql;
    Params params;
    std::function<Outcome(const SteppedRow&)> visit;
};

struct PoolOptions {
    std::string path;
    std::size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout{30'000};
    std::chrono::milliseconds idle_timeout{600'000};
    std::chrono::milliseconds max_lifetime{1'800'000};
    std::chrono::milliseconds maintenance_period{600'000};
    std::chrono::milliseconds busy_timeout{5'000};
    std::size_t statement_cache_capacity = 100;
};

class Connection;  // one SQLite connection on its worker thread
class PoolState;   // shared state behind every handle

// A connection taken from the pool and held for a sequence of statements; given back on destruction.
class PooledConnection {
  public:
    PooledConnection(PooledConnection&&) noexcept;
    PooledConnection& operator=(PooledConnection&&) noexcept;
    ~PooledConnection();

    asio::awaitable<Result<std::uint64_t>> execute(std::string sql, Params params = {});
    asio::awaitable<Result<std::vector<Row>>> fetch_all(std::string sql, Params params = {});
    asio::awaitable<Result<Row>> fetch_one(std::string sql, Params params = {});
    asio::awaitable<Result<std::optional<Row>>> fetch_optional(std::string sql, Params params = {});
    // Several statements in one text, none of them returning rows (migrations).
    asio::awaitable<Outcome> execute_script(std::string sql);
    // Runs the queries in order, inside one read transaction, as one job of the connection's worker:
    // the visits run on the worker thread and see one consistent view of the file.
    asio::awaitable<Outcome> read_rows(std::vector<RowQuery> queries);
    asio::awaitable<Outcome> begin();
    asio::awaitable<Outcome> commit();
    asio::awaitable<Outcome> rollback();

  private:
    friend class DbPool;
    PooledConnection(std::shared_ptr<PoolState> pool, std::shared_ptr<Connection> connection);
    std::shared_ptr<PoolState> pool_;
    std::shared_ptr<Connection> connection_;
};

class DbPool {
  public:
    // Creates the pool and opens its first connection; any error there fails the creation.
    static asio::awaitable<Result<DbPool>> open(PoolOptions options);

    asio::awaitable<Result<PooledConnection>> acquire();

    // Each takes a connection for the time of one statement.
    asio::awaitable<Result<std::uint64_t>> execute(std::string sql, Params params = {});
    asio::awaitable<Result<std::vector<Row>>> fetch_all(std::string sql, Params params = {});
    asio::awaitable<Result<Row>> fetch_one(std::string sql, Params params = {});
    asio::awaitable<Result<std::optional<Row>>> fetch_optional(std::string sql, Params params = {});
    asio::awaitable<Result<Value>> fetch_scalar(std::string sql, Params params = {});
    asio::awaitable<Outcome> read_rows(std::vector<RowQuery> queries);

    // Closes every connection (waiting for held ones to come back) and releases the file; requests
    // after it fail.
    asio::awaitable<void> close();

    const std::string& path() const;

    // Connections open (or being opened or closed) and, of those, the ones waiting idle in the pool.
    std::size_t size() const;
    std::size_t num_idle() const;

  private:
    explicit DbPool(std::shared_ptr<PoolState> state) : state_(std::move(state)) {}
    std::shared_ptr<PoolState> state_;
};

}  // namespace qv::db
