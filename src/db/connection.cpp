/*
 * Runs SQLite on a worker thread and hands the answers back to coroutines. A Connection method
 * wraps its work in a job, call() queues it on the Worker, and the thread runs it against its
 * Session, which owns the SQLite handle and the statement cache; the result is then posted to the
 * caller's executor. Jobs run one at a time in the order they were queued, so opening comes first
 * and closing last. The handle and the worker thread share just the queue, the accepting flag and
 * the open-transaction flag. Once the worker stops, waiting and later jobs are answered through
 * their `dropped` callback.
 */
#include "db/connection.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "db/errors.hpp"
#include "util/utf8.hpp"

namespace qv::db {
namespace {

// Least recently used statements are finalized first once the cache is full.
class StatementCache {
  public:
    explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    std::size_t capacity() const { return capacity_; }

    // A hit moves the entry to the front. splice relinks the list node without copying it, so the
    // iterator held in index_ stays valid.
    sqlite3_stmt* find(const std::string& sql) {
        const auto found = index_.find(sql);
        if (found == index_.end()) return nullptr;
        entries_.splice(entries_.begin(), entries_, found->second);
        return found->second->second;
    }

    // Takes ownership of the statement. The caller must have missed in find() first and the
    // capacity must be at least 1, because a full cache evicts from the back; prepare() ensures
    // both. With a capacity of 2 holding B, A (B newest), inserting C finalizes A and leaves C, B.
    void insert(const std::string& sql, sqlite3_stmt* statement) {
        if (entries_.size() >= capacity_) {
            sqlite3_finalize(entries_.back().second);
            // The index key is read from the list entry, so this has to come before pop_back
            // destroys it.
            index_.erase(entries_.back().first);
            entries_.pop_back();
        }
        entries_.emplace_front(sql, statement);
        index_.emplace(sql, entries_.begin());
    }

    void clear() {
        for (auto& entry : entries_) sqlite3_finalize(entry.second);
        entries_.clear();
        index_.clear();
    }

  private:
    using Entry = std::pair<std::string, sqlite3_stmt*>;
    std::size_t capacity_;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// A statement lent for one call: a cached one is reset for its next use, an uncached one finalized.
class Prepared {
  public:
    Prepared(sqlite3_stmt* statement, bool owned) : statement_(statement), owned_(owned) {}
    // The source is left with a null statement, so its destructor does nothing and the statement
    // is finalized or reset once.
    Prepared(Prepared&& other) noexcept
        : statement_(std::exchange(other.statement_, nullptr)), owned_(other.owned_) {}
    Prepared& operator=(Prepared&&) = delete;
    ~Prepared() {
        if (!statement_) return;
        if (owned_) {
            sqlite3_finalize(statement_);
        } else {
            // Reset ends the statement's read, which could otherwise hold a lock on the file. It
            // keeps the bound values, so those are cleared separately to free their copies.
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        }
    }
    sqlite3_stmt* get() const { return statement_; }

  private:
    sqlite3_stmt* statement_;
    bool owned_;
};

// SQLite would create the file with the usual 0644; it holds device credentials, so it is made private
// first. An existing file is left as it is, and any failure here is left for SQLite to report.
void create_private_file(const std::string& path) {
    // These names need not be plain paths, so no file is made for them.
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
    // O_EXCL makes the call fail on an existing file, so the 0600 mode applies just to a file
    // created here. SQLite accepts the resulting zero-length file as a new database.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// Converts by the storage class of this particular value, not by the column's declared type, since
// SQLite may store different classes in one column. NULL becomes monostate.
Value read_value(sqlite3_stmt* statement, int index) {
    switch (sqlite3_column_type(statement, index)) {
        case SQLITE_INTEGER:
            return std::int64_t{sqlite3_column_int64(statement, index)};
        case SQLITE_FLOAT:
            return sqlite3_column_double(statement, index);
        case SQLITE_TEXT: {
            // The text is fetched before its size, so that the byte count belongs to the UTF-8
            // form. The explicit size also keeps embedded zero bytes.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
            return text ? std::string(text, size) : std::string();
        }
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, index));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
            // SQLite gives a null pointer for a zero-length blob; it stays an empty Blob here and
            // does not turn into NULL.
            return bytes ? Blob{{bytes, bytes + size}} : Blob{};
        }
        default:
            return std::monostate{};
    }
}

const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "INTEGER";
        case SQLITE_FLOAT:
            return "REAL";
        case SQLITE_TEXT:
            return "TEXT";
        case SQLITE_BLOB:
            return "BLOB";
        default:
            return "NULL";
    }
}

std::string type_mismatch(const char* expected, int found) {
    return std::string("mismatched types; expected ") + expected + ", found " + storage_class_name(found);
}

}  // namespace

// NULL reads as 0, but no other class is converted: a REAL 3.0 or a TEXT '3' fails with an error
// that names the column.
Result<std::int64_t> SteppedRow::int64(int index, std::string_view name) const {
    const int type = sqlite3_column_type(statement_, index);
    if (type == SQLITE_NULL) return std::int64_t{0};
    if (type != SQLITE_INTEGER) return fail(texts::column_decode(name, type_mismatch("INTEGER", type)));
    return std::int64_t{sqlite3_column_int64(statement_, index)};
}

// Keeps NULL (nullopt) apart from an empty string. The bytes are checked as UTF-8 and then copied,
// because SQLite's pointer lasts only until the statement is stepped or reset.
Result<std::optional<std::string>> SteppedRow::optional_text(int index, std::string_view name) const {
    const int type = sqlite3_column_type(statement_, index);
    if (type == SQLITE_NULL) return std::optional<std::string>();
    if (type != SQLITE_TEXT) return fail(texts::column_decode(name, type_mismatch("TEXT", type)));
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, index));
    std::string_view text = bytes ? std::string_view(bytes, size) : std::string_view();
    if (!utf8::is_valid(text)) return fail(texts::column_decode(name, "TEXT value is not valid UTF-8"));
    return std::optional<std::string>(std::in_place, text);
}

// For columns where NULL and empty text mean the same: both come back as an empty string, while
// class and UTF-8 errors pass through from optional_text().
Result<std::string> SteppedRow::text(int index, std::string_view name) const {
    auto text = optional_text(index, name);
    if (!text) return text.failure();
    if (!*text) return std::string();
    return std::move(**text);
}

// Lives on the worker thread only; nothing here is shared.
class Session {
  public:
    explicit Session(ConnectionOptions options)
        : options_(std::move(options)), cache_(options_.statement_cache_capacity) {}
    ~Session() { close(); }

    Outcome open() {
        create_private_file(options_.path);
        const int rc =
            sqlite3_open_v2(options_.path.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // The message belongs to the handle, so it is copied before close(). A failed open
            // usually still yields a handle, which has to be closed too; without one, only the
            // result code can be described.
            const std::string error = db_ ? last_error() : texts::database_error(rc, sqlite3_errstr(rc));
            close();
            return fail(error);
        }
        // SQLite takes an int, so a longer wait is capped: 3,000,000,000 ms becomes 2,147,483,647.
        const auto busy_ms = std::min<std::chrono::milliseconds::rep>(options_.busy_timeout.count(), INT_MAX);
        sqlite3_busy_timeout(db_, static_cast<int>(busy_ms));
        // The cascade from pages to buttons depends on it, and SQLite leaves it off for every new handle.
        if (sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
            const std::string error = last_error();
            close();
            return fail(error);
        }
        return success();
    }

    // May be called repeatedly: after a failed open, by the close job, at the end of the worker
    // loop and by the destructor. Afterwards the null handle makes later work fail with
    // worker_crashed.
    void close() {
        cache_.clear();  // a statement left unfinalized would keep the file open
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    // Only sets a flag; the worker loop checks it after the current job returns and then ends.
    void finish() { finished_ = true; }
    bool finished() const { return finished_; }
    bool is_open() const { return db_ != nullptr; }

    // Steps the statement to its end and discards any rows, so that one with a RETURNING clause
    // also completes. Text holding no statement, such as a lone comment, counts as 0 rows changed.
    Result<std::uint64_t> execute(const std::string& sql, const Params& params) {
        auto prepared = prepare(sql);
        if (!prepared) return prepared.failure();
        sqlite3_stmt* statement = prepared->get();
        if (!statement) return std::uint64_t{0};
        if (auto bound = bind(statement, params); !bound) return bound.failure();
        // This total includes cascades and triggers, while sqlite3_changes64 counts direct changes
        // only. Deleting a page whose 3 buttons go by cascade raises the total by 4 and returns 1.
        const auto before = sqlite3_total_changes64(db_);
        for (;;) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return fail(last_error());
        }
        // The per-statement count is stale after statements that change no rows (DDL, BEGIN).
        if (sqlite3_total_changes64(db_) == before) return std::uint64_t{0};
        return static_cast<std::uint64_t>(sqlite3_changes64(db_));
    }

    Result<std::vector<Row>> fetch(const std::string& sql, const Params& params, std::size_t limit) {
        auto prepared = prepare(sql);
        if (!prepared) return prepared.failure();
        sqlite3_stmt* statement = prepared->get();
        std::vector<Row> rows;
        if (!statement) return rows;
        if (auto bound = bind(statement, params); !bound) return bound.failure();
        const int count = sqlite3_column_count(statement);
        // One list of column names is shared by all rows of the result instead of being copied
        // into each.
        auto names = std::make_shared<std::vector<std::string>>();
        for (int i = 0; i < count; ++i) {
            const char* name = sqlite3_column_name(statement, i);
            names->emplace_back(name ? name : "");
        }
        // The limit is tested before stepping, so a limit of 0 runs nothing and a limit of 1 steps
        // once. The statement left midway is reset when `prepared` goes out of scope.
        while (rows.size() < limit) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return fail(last_error());
            std::vector<Value> values;
            values.reserve(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) values.push_back(read_value(statement, i));
            rows.emplace_back(names, std::move(values));
        }
        return rows;
    }

    // Runs the statements in turn, without parameters or the cache, and stops at the first error.
    // Statements before it keep their effect, and a BEGIN among them can leave a transaction open.
    Outcome execute_script(const std::string& sql) {
        if (!db_) return fail(texts::worker_crashed());
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail(last_error());
        return success();
    }

    // A read transaction of its own unless the holder already has one open, so that every query sees
    // the same state of the file.
    Outcome read_rows(const std::vector<RowQuery>& queries) {
        if (!db_) return fail(texts::worker_crashed());
        // SQLite refuses a BEGIN inside a transaction, so one that is already open is joined and
        // left for its holder to end.
        const bool own_transaction = !in_transaction();
        if (own_transaction && sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            return fail(last_error());
        Outcome outcome = success();
        for (const auto& query : queries) {
            outcome = step_rows(query);
            if (!outcome) break;
        }
        // The transaction is ended even when a query failed, and that first error is the one
        // reported. If COMMIT itself fails, the rollback keeps the connection from staying inside
        // the transaction.
        if (own_transaction && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            if (outcome) outcome = fail(last_error());
            rollback_open_transaction();
        }
        return outcome;
    }

    // SQLite turns autocommit off between BEGIN and the end of the transaction, so this reflects
    // the real state even when SQLite rolled back by itself after an error.
    bool in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

    void rollback_open_transaction() {
        if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

  private:
    // Calls query.visit on the worker thread for each row. `row` is one view over the statement
    // that shows whichever row was stepped to last, so a visitor must copy what it keeps. A
    // failure returned by the visitor ends the query and becomes its result.
    Outcome step_rows(const RowQuery& query) {
        auto prepared = prepare(query.sql);
        if (!prepared) return prepared.failure();
        sqlite3_stmt* statement = prepared->get();
        if (!statement) return success();
        if (auto bound = bind(statement, query.params); !bound) return bound;
        const SteppedRow row(statement);
        for (;;) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE) return success();
            if (rc != SQLITE_ROW) return fail(last_error());
            if (auto visited = query.visit(row); !visited) return visited;
        }
    }

    // Describes the latest failure on the handle, so it must be read before another SQLite call
    // replaces it. The code is the extended one: a unique violation gives 2067, whose low byte is
    // the primary code 19.
    std::string last_error() const {
        return texts::database_error(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
    }

    // Hands out a cached statement when the exact text was seen before, otherwise compiles it. The
    // returned Prepared finalizes the statement only if the cache did not take it.
    Result<Prepared> prepare(const std::string& sql) {
        if (!db_) return fail(texts::worker_crashed());
        // The length is passed to SQLite as an int, so longer text is refused before the casts
        // below.
        if (sql.size() >= static_cast<std::size_t>(INT_MAX))
            return fail(texts::io_error("statement text too long"));
        if (sqlite3_stmt* cached = cache_.find(sql)) return Prepared(cached, false);
        const bool caching = cache_.capacity() > 0;
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        const char* end = sql.data() + sql.size();
        if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                               caching ? SQLITE_PREPARE_PERSISTENT : 0, &statement, &tail) != SQLITE_OK)
            return fail(last_error());
        // A second statement in the text would silently never run; scripts go through execute_script.
        if (tail && tail < end) {
            sqlite3_stmt* extra = nullptr;
            // Compiling the rest shows whether it holds a statement: after "SELECT 1; " it yields
            // none and is accepted, while "SELECT 1; SELECT 2" yields one and is refused.
            const int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &extra, nullptr);
            if (rc != SQLITE_OK || extra) {
                const std::string error = rc != SQLITE_OK
                                              ? last_error()
                                              : texts::io_error("the text holds more than one statement");
                sqlite3_finalize(extra);
                sqlite3_finalize(statement);
                return fail(error);
            }
        }
        // Text without a statement gives a null pointer, which is kept out of the cache; callers
        // test get() for it.
        if (!statement || !caching) return Prepared(statement, true);
        cache_.insert(sql, statement);
        return Prepared(statement, false);
    }

    // Requires exactly as many values as the statement's highest parameter number: using ?1 twice
    // takes one value. Without the check, SQLite would treat unbound parameters as NULL.
    Outcome bind(sqlite3_stmt* statement, const Params& params) {
        const int expected = sqlite3_bind_parameter_count(statement);
        if (params.size() != static_cast<std::size_t>(expected))
            return fail(texts::io_error("the statement takes " + std::to_string(expected) +
                                        " parameters but " + std::to_string(params.size()) + " were given"));
        for (int i = 0; i < expected; ++i) {
            // SQLite numbers parameters from 1, so params[0] goes to parameter 1.
            const int index = i + 1;
            const Value& value = params[static_cast<std::size_t>(i)];
            int rc = SQLITE_OK;
            if (std::holds_alternative<std::monostate>(value)) {
                rc = sqlite3_bind_null(statement, index);
            } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
                rc = sqlite3_bind_int64(statement, index, *number);
            } else if (const auto* real = std::get_if<double>(&value)) {
                rc = sqlite3_bind_double(statement, index, *real);
            } else if (const auto* text = std::get_if<std::string>(&value)) {
                // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend
                // on the lifetime of `params`.
                rc = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
            } else {
                const auto& bytes = std::get<Blob>(value).bytes;
                // A null pointer would bind NULL, not an empty blob.
                rc = bytes.empty() ? sqlite3_bind_zeroblob(statement, index, 0)
                                   : sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(),
                                                         SQLITE_TRANSIENT);
            }
            if (rc != SQLITE_OK) return fail(last_error());
        }
        return success();
    }

    // Must stay declared before cache_: members are initialized in this order, and cache_ reads
    // its capacity from options_ after the constructor argument was moved away.
    ConnectionOptions options_;
    sqlite3* db_ = nullptr;
    StatementCache cache_;
    bool finished_ = false;
};

namespace {
struct WorkerJob {
    std::function<void(Session&)> run;
    std::function<void()> dropped;  // instead of `run` when the worker has stopped
};
}  // namespace

// A first-in, first-out queue with a single consumer. Both the Connection and the detached thread
// own it, so it lives until the later of the two lets go.
class Worker {
  public:
    // `last`: the worker accepts nothing after this job.
    void submit(WorkerJob job, bool last = false) {
        {
            std::lock_guard lock(mutex_);
            if (accepting_) {
                jobs_.push_back(std::move(job));
                // Cleared under the lock that queued the job, so no other job can slip in behind
                // the last one.
                if (last) accepting_ = false;
                wake_.notify_one();
                return;
            }
        }
        // Called after the lock is released, because the callback may submit again and the mutex
        // is not recursive.
        if (job.dropped) job.dropped();
    }

    // Turns false as soon as the close job is queued, which can be before the file is closed.
    bool is_alive() const {
        std::lock_guard lock(mutex_);
        return accepting_;
    }

    // Whether the last job left a transaction open. Written on the worker before the job's result is
    // handed back, so its holder reads the value for its own last statement.
    void note_transaction(bool open) { transaction_open_.store(open, std::memory_order_release); }
    bool transaction_open() const { return transaction_open_.load(std::memory_order_acquire); }

    // The thread's body: runs jobs until the close job or a job that throws, then fails what is left.
    void run(ConnectionOptions options) {
        Session session(std::move(options));
        for (;;) {
            WorkerJob job;
            {
                std::unique_lock lock(mutex_);
                // The condition also covers jobs queued before the thread got here and spurious
                // wake-ups. There is no separate stop signal: the Connection's destructor queues
                // the close job that ends the loop.
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            bool crashed = false;
            try {
                job.run(session);
            } catch (...) {
                crashed = true;
            }
            // A job that threw has not delivered its result, so `dropped` answers in its place;
            // the coroutine awaiting it would otherwise never resume.
            if (crashed && job.dropped) job.dropped();
            job = {};
            if (crashed || session.finished()) break;
        }
        std::deque<WorkerJob> left;
        {
            std::lock_guard lock(mutex_);
            // Refusing new jobs and taking the queued ones happen under one lock, so a job is
            // either in `left` or dropped by submit(), and none is lost.
            accepting_ = false;
            left.swap(jobs_);
        }
        // Comes before the leftover callbacks because one of them may be a close_then() callback,
        // which expects the file to be released.
        session.close();
        for (auto& job : left)
            if (job.dropped) job.dropped();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<WorkerJob> jobs_;
    bool accepting_ = true;
    std::atomic<bool> transaction_open_ = false;
};

Connection::Connection(std::shared_ptr<Worker> worker) : worker_(std::move(worker)) {}

Connection::~Connection() {
    // Jobs already queued still run first. After an explicit close() the worker refuses this job
    // and the null callback makes that a no-op.
    close_then(nullptr);
}

// Suspends the caller, runs `job` on the worker and resumes the caller with its R, or with a
// worker_crashed failure if the job was dropped or threw. R must therefore be constructible from
// fail().
template <class R, class Job>
asio::awaitable<R> Connection::call(Job job) {
    auto executor = co_await asio::this_coro::executor;
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto initiation = [worker = worker_, executor, job = std::move(job)](auto handler) mutable {
        // The completion handler can only be moved, while std::function needs copyable callables;
        // sharing it lets both the `run` and `dropped` callbacks hold it.
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        auto finish = [waiting, executor](R result) {
            // Posting brings the coroutine back on its own executor; calling the handler here
            // would resume it on the worker thread.
            asio::post(executor,
                       [waiting, result = std::move(result)]() mutable { (*waiting)(std::move(result)); });
        };
        // The worker is captured as a raw pointer because the job sits in that worker's own queue,
        // where a shared_ptr would form a cycle. The thread running the job keeps the worker
        // alive.
        auto run = [finish, job = std::move(job), worker = worker.get()](Session& session) {
            R result = job(session);
            worker->note_transaction(session.in_transaction());
            finish(std::move(result));
        };
        worker->submit(WorkerJob{std::move(run), [finish] { finish(R(fail(texts::worker_crashed()))); }});
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(std::move(initiation),
                                                                                     asio::use_awaitable);
}

namespace {
// Kept out of the coroutine so that no exception handling lives in a coroutine frame.
Result<std::shared_ptr<Worker>> start_worker(ConnectionOptions options) {
    auto worker = std::make_shared<Worker>();
    try {
        // The thread holds its own reference to the worker and is detached, so dropping the
        // Connection neither waits for it nor destroys the queue under it.
        std::thread([worker, options = std::move(options)]() mutable {
            worker->run(std::move(options));
        }).detach();
    } catch (const std::system_error& e) {
        return fail(texts::io_error(std::string("cannot start a worker thread: ") + e.what()));
    }
    return worker;
}
}  // namespace

// Each job is a named local before it is handed to call(): g++ 12 destroys a lambda temporary that
// appears inside a co_await expression twice.

asio::awaitable<Result<std::shared_ptr<Connection>>> Connection::open(ConnectionOptions options) {
    auto worker = start_worker(std::move(options));
    if (!worker) co_return worker.failure();
    // The handle exists before the file is opened, so that opening can go through call() as the
    // worker's first job.
    auto connection = std::make_shared<Connection>(std::move(*worker));
    auto job = [](Session& session) { return session.open(); };
    const auto opened = co_await connection->call<Outcome>(std::move(job));
    if (!opened) co_return opened.failure();  // the handle's end stops the worker
    co_return connection;
}

asio::awaitable<Result<std::uint64_t>> Connection::execute(std::string sql, Params params) {
    // The job owns the text and the parameters, since it runs later on another thread; the Session
    // only borrows them while it runs.
    auto job = [sql = std::move(sql), params = std::move(params)](Session& session) {
        return session.execute(sql, params);
    };
    co_return co_await call<Result<std::uint64_t>>(std::move(job));
}

asio::awaitable<Result<std::vector<Row>>> Connection::fetch(std::string sql, Params params,
                                                            std::size_t limit) {
    auto job = [sql = std::move(sql), params = std::move(params), limit](Session& session) {
        return session.fetch(sql, params, limit);
    };
    co_return co_await call<Result<std::vector<Row>>>(std::move(job));
}

asio::awaitable<Outcome> Connection::read_rows(std::vector<RowQuery> queries) {
    auto job = [queries = std::move(queries)](Session& session) { return session.read_rows(queries); };
    co_return co_await call<Outcome>(std::move(job));
}

asio::awaitable<Outcome> Connection::execute_script(std::string sql) {
    auto job = [sql = std::move(sql)](Session& session) { return session.execute_script(sql); };
    co_return co_await call<Outcome>(std::move(job));
}

// Answered without a trip to the worker thread, which every statement already pays: a worker that takes
// jobs always holds an open database (a connection whose opening failed is never handed out).
asio::awaitable<Outcome> Connection::ping() {
    if (!worker_->is_alive()) co_return fail(texts::worker_crashed());
    co_return success();
}

asio::awaitable<void> Connection::close() {
    auto executor = co_await asio::this_coro::executor;
    auto initiation = [this, executor](auto handler) {
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        // Posting covers both ways on_closed can run: on the worker thread, or at once on this one
        // when the worker has already stopped.
        close_then([waiting, executor] { asio::post(executor, [waiting] { (*waiting)(); }); });
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiation),
                                                                          asio::use_awaitable);
}

// Earlier jobs finish before the close. Both callbacks call on_closed, so a waiter is also told
// when the worker crashed or was closed before.
void Connection::close_then(std::function<void()> on_closed) {
    worker_->submit(WorkerJob{[on_closed](Session& session) {
                                  // The file is released before on_closed runs, so the callback
                                  // may reopen or rename it.
                                  session.close();
                                  session.finish();
                                  if (on_closed) on_closed();
                              },
                              [on_closed] {
                                  if (on_closed) on_closed();
                              }},
                    true);
}

// Most holders leave no transaction behind: only those that did cost the worker a job.
void Connection::reset_after_use() {
    if (!worker_->transaction_open()) return;
    auto worker = worker_.get();
    // Queued like any other job, so it runs ahead of what the next holder submits. Nobody awaits
    // it, hence the empty `dropped`.
    worker_->submit(WorkerJob{[worker](Session& session) {
                                  session.rollback_open_transaction();
                                  // Refreshes the flag after the rollback; left at true, it would
                                  // make each later reset queue another job.
                                  worker->note_transaction(session.in_transaction());
                              },
                              {}});
}

bool Connection::is_alive() const {
    return worker_->is_alive();
}

}  // namespace qv::db
