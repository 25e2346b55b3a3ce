/*
 * Hands out SQLite connections to coroutines and takes them back, up to a fixed limit, and reads
 * typed values from result rows. A request enters through DbPool::acquire, which asks the shared
 * PoolState for a Grant: an idle connection, a slot to open a new one in, or a refusal. When
 * neither is free it queues until a connection or slot comes back, the deadline passes or the pool
 * closes. PooledConnection holds what was granted and returns it on destruction. One mutex guards
 * the idle list, the queue and the slot count; connections are closed, and coroutines resumed,
 * outside it.
 */
#include "db/db_pool.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "db/connection.hpp"
#include "db/errors.hpp"
#include "util/utf8.hpp"

namespace qv::db {

// An absent text binds as SQL NULL, while a present but empty one stays an empty TEXT.
Value null_or(const std::optional<std::string>& text) {
    if (!text) return std::monostate{};
    return *text;
}

Value null_or(const std::optional<std::int64_t>& number) {
    if (!number) return std::monostate{};
    return *number;
}

// The names sit behind a shared pointer, so the rows of one result can use a single list instead
// of a copy each.
Row::Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
    : names_(std::move(names)), values_(std::move(values)) {}

// Searches from the left, so of two columns with the same name the first wins. The returned
// pointer leads into this row and is valid only while the row lives and is not assigned to.
Result<const Value*> Row::column(std::string_view name) const {
    for (std::size_t i = 0; i < names_->size() && i < values_.size(); ++i)
        if ((*names_)[i] == name) return &values_[i];
    return fail(texts::column_not_found(name));
}

namespace {

// The numbers are positions in the Value variant, so reordering its alternatives means changing
// these cases too.
const char* storage_class(const Value& value) {
    switch (value.index()) {
        case 0:
            return "NULL";
        case 1:
            return "INTEGER";
        case 2:
            return "REAL";
        case 3:
            return "TEXT";
        default:
            return "BLOB";
    }
}

// A TEXT value read as an integer gives "mismatched types; expected INTEGER, found TEXT".
std::string mismatch(const char* expected, const Value& found) {
    return std::string("mismatched types; expected ") + expected + ", found " + storage_class(found);
}

}  // namespace

// Nothing is converted: a REAL 3.0 or a TEXT "3" is an error, not 3. NULL becomes 0, so a caller
// that must tell the two apart has to look at the column itself.
Result<std::int64_t> read_int64(const Row& row, std::string_view column) {
    const auto value = row.column(column);
    if (!value) return value.failure();
    // The first star opens the Result, the second follows the pointer into the row.
    if (std::holds_alternative<std::monostate>(**value)) return std::int64_t{0};
    if (const auto* number = std::get_if<std::int64_t>(*value)) return *number;
    return fail(texts::column_decode(column, mismatch("INTEGER", **value)));
}

// Keeps NULL apart from the empty text: NULL is a success holding an empty optional, and a missing
// column, another storage class or malformed UTF-8 is a failure.
Result<std::optional<std::string>> read_optional_text(const Row& row, std::string_view column) {
    const auto value = row.column(column);
    if (!value) return value.failure();
    if (std::holds_alternative<std::monostate>(**value)) return std::optional<std::string>();
    const auto* text = std::get_if<std::string>(*value);
    if (!text) return fail(texts::column_decode(column, mismatch("TEXT", **value)));
    if (!utf8::is_valid(*text)) return fail(texts::column_decode(column, "TEXT value is not valid UTF-8"));
    return std::optional<std::string>(*text);
}

// Shares the checks of read_optional_text but folds NULL into the empty text.
Result<std::string> read_text(const Row& row, std::string_view column) {
    auto text = read_optional_text(row, column);
    if (!text) return text.failure();
    return text->value_or(std::string());
}

namespace {

// What a request for a connection receives: an idle connection to check, leave to open a new one,
// or the failure that ends the request.
struct Grant {
    std::shared_ptr<Connection> connection;
    // The slot is already counted in size_, so whoever receives this must open a connection or
    // hand the slot back with slot_freed.
    bool may_open = false;
    std::optional<Failure> failure;

    static Grant idle(std::shared_ptr<Connection> connection) {
        return Grant{std::move(connection), false, {}};
    }
    static Grant open_slot() { return Grant{nullptr, true, {}}; }
    static Grant refused(std::string text) { return Grant{nullptr, false, fail(std::move(text))}; }
};

struct Waiter {
    std::function<void(Grant)> complete;  // resumes the request on its own executor
    std::shared_ptr<asio::steady_timer> deadline;
    // Set once, under the pool's lock, by whichever comes first: a grant, a refusal or the
    // deadline. It keeps the request from being completed twice.
    bool done = false;
};

struct IdleConnection {
    std::shared_ptr<Connection> connection;
    // When the connection was last put in the idle list; the idle timeout runs from here, the
    // lifetime from its opening.
    std::chrono::steady_clock::time_point since;
};

using Clock = std::chrono::steady_clock;

}  // namespace

// `size_` counts connections that are open, being opened, or being closed, so that no more than the
// limit of connections (and worker threads) ever exist at once; a slot is reused only after the
// connection that held it has released the file.
class PoolState : public std::enable_shared_from_this<PoolState> {
  public:
    // The maintenance timer gets a strand of its own because a timer must not be used from two
    // threads at once: its handler and the cancel posted by close() then run one after the other.
    PoolState(PoolOptions options, asio::any_io_executor executor)
        : options_(std::move(options)),
          maintenance_(std::make_shared<asio::steady_timer>(asio::make_strand(executor))) {}

    const PoolOptions& options() const { return options_; }

    ConnectionOptions connection_options() const {
        return ConnectionOptions{options_.path, options_.busy_timeout, options_.statement_cache_capacity};
    }

    // Counts the first connection, which the pool opens before anyone asks.
    void adopt_first(std::shared_ptr<Connection> connection) {
        std::lock_guard lock(mutex_);
        ++size_;
        idle_.push_back({std::move(connection), Clock::now()});
    }

    // Waits in the queue only if try_take finds nothing. The same deadline is used however often a
    // request comes back here, and one that has already passed still allows an immediate grant.
    asio::awaitable<Grant> take(Clock::time_point deadline) {
        // Most requests find a connection at once: they go on without a trip through the executor.
        if (auto ready = try_take()) co_return std::move(*ready);
        auto executor = co_await asio::this_coro::executor;
        // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
        auto initiation = [self = shared_from_this(), executor, deadline](auto handler) {
            // The handler can only be moved, but std::function needs something copyable, hence the
            // shared pointer around it.
            auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
            std::function<void(Grant)> complete = [waiting, executor](Grant grant) {
                // Posted, not called: `complete` runs while the pool's mutex is held, and a
                // coroutine resumed right there could call back into the pool and deadlock.
                asio::post(executor,
                           [waiting, grant = std::move(grant)]() mutable { (*waiting)(std::move(grant)); });
            };
            self->enqueue(std::move(complete), executor, deadline);
        };
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Grant)>(
            std::move(initiation), asio::use_awaitable);
    }

    // Takes back a connection after use. It goes to the longest-waiting request if there is one,
    // otherwise to the idle list; in both cases size_ stays as it is, since the connection still
    // exists. A dead or over-age one, or one returned after close(), is retired instead.
    void give_back(std::shared_ptr<Connection> connection) {
        connection->reset_after_use();
        bool retire = false;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || !connection->is_alive() || past_lifetime(*connection, Clock::now())) {
                retire = true;
            } else if (!waiters_.empty()) {
                grant_front(Grant::idle(std::move(connection)));
            } else {
                idle_.push_back({std::move(connection), Clock::now()});
            }
        }
        // Done after the lock is released, because the end of the close leads to slot_freed, which
        // takes the same non-recursive mutex. The other callers of retire keep to this too.
        if (retire) this->retire(std::move(connection));
    }

    // Closes the connection; its slot is freed once the file is released.
    void retire(std::shared_ptr<Connection> connection) {
        // Weak: the close may finish after every handle, and the run time, are gone.
        connection->close_then([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->slot_freed();
        });
    }

    // Called when a counted slot no longer has a connection: after a close has finished or an open
    // has failed.
    void slot_freed() {
        std::vector<std::function<void()>> close_waiters;
        {
            std::lock_guard lock(mutex_);
            if (!closed_ && !waiters_.empty()) {
                // The slot passes straight to the waiter, so size_ is left alone: with 5 of 5 in
                // use it stays 5 while the waiter opens its own connection. Lowering it first
                // would let a newcomer take the slot ahead of the queue.
                grant_front(Grant::open_slot());
                return;
            }
            --size_;
            if (closed_ && size_ == 0) close_waiters.swap(close_waiters_);
        }
        for (auto& resume : close_waiters) resume();
    }

    // Refuses new and queued requests at once, then waits until size_ reaches 0. Connections in
    // use are not interrupted, so a caller that still holds a PooledConnection must let go of it
    // first or it waits for itself.
    asio::awaitable<void> close() {
        std::deque<IdleConnection> idle;
        std::deque<std::shared_ptr<Waiter>> waiters;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            idle.swap(idle_);
            waiters.swap(waiters_);
            // Finished under the lock, so that a deadline firing now finds `done` set and does not
            // look for the waiter in the emptied queue.
            for (auto& waiter : waiters) finish_waiter(*waiter, Grant::refused(texts::pool_closed()));
        }
        auto timer = maintenance_;
        // The cancel goes through the timer's strand; the captured pointer keeps the timer alive
        // until it has run.
        asio::post(timer->get_executor(), [timer] { timer->cancel(); });
        for (auto& entry : idle) retire(std::move(entry.connection));
        auto executor = co_await asio::this_coro::executor;
        auto initiation = [self = shared_from_this(), executor](auto handler) {
            auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
            std::function<void()> resume = [waiting, executor] {
                asio::post(executor, [waiting] { (*waiting)(); });
            };
            // The count is checked and the resume function stored under one lock. Otherwise the
            // last slot could be freed in between, and nothing would be left to wake this
            // coroutine.
            std::unique_lock lock(self->mutex_);
            if (self->size_ == 0) {
                lock.unlock();
                resume();
            } else {
                self->close_waiters_.push_back(std::move(resume));
            }
        };
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiation),
                                                                              asio::use_awaitable);
    }

    void start_maintenance() {
        schedule_maintenance(weak_from_this(), maintenance_, options_.maintenance_period);
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return size_;
    }

    std::size_t num_idle() const {
        std::lock_guard lock(mutex_);
        return idle_.size();
    }

  private:
    // Each pass arms the next one only after its own work, so passes do not overlap. The handler
    // holds the pool weakly: a pending wait does not keep it alive, and the chain ends when the
    // pool is gone or the wait is cancelled.
    static void schedule_maintenance(std::weak_ptr<PoolState> weak, std::shared_ptr<asio::steady_timer> timer,
                                     std::chrono::milliseconds period) {
        timer->expires_after(period);
        timer->async_wait([weak, timer, period](const boost::system::error_code& error) {
            if (error) return;
            auto self = weak.lock();
            if (!self) return;
            self->close_expired_idle();
            schedule_maintenance(weak, timer, period);
        });
    }

    // Trims connections nobody asks for. With the default 10 minutes for both idle timeout and
    // period, one returned just after a pass is slightly too young at the next and goes at the one
    // after, nearly 20 minutes idle, unless take_now meets it sooner.
    void close_expired_idle() {
        std::vector<std::shared_ptr<Connection>> expired;
        {
            std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            // Moves the entries to keep to the front; the rest, from `keep` on, are collected here
            // and retired once the lock is free.
            auto keep = std::partition(idle_.begin(), idle_.end(),
                                       [&](const IdleConnection& entry) { return !is_expired(entry, now); });
            for (auto it = keep; it != idle_.end(); ++it) expired.push_back(std::move(it->connection));
            idle_.erase(keep, idle_.end());
        }
        for (auto& connection : expired) retire(std::move(connection));
    }

    // Age counts from the opening, whatever the use since. It is checked on return and in the idle
    // list, so a connection in use is not cut off when it reaches the limit.
    bool past_lifetime(const Connection& connection, Clock::time_point now) const {
        return now - connection.opened_at() >= options_.max_lifetime;
    }

    bool is_expired(const IdleConnection& entry, Clock::time_point now) const {
        return now - entry.since >= options_.idle_timeout || past_lifetime(*entry.connection, now) ||
               !entry.connection->is_alive();
    }

    // The quick path: an empty result means the caller has to queue, either because others already
    // wait or because no connection or slot is free.
    std::optional<Grant> try_take() {
        std::vector<std::shared_ptr<Connection>> expired;
        std::optional<Grant> ready;
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                ready = Grant::refused(texts::pool_closed());
            else if (waiters_.empty())
                ready = take_now(expired);  // those already waiting go first
        }
        for (auto& connection : expired) retire(std::move(connection));
        return ready;
    }

    // Starts over with the closed check and take_now, since the pool may have changed after
    // try_take let go of the lock. Only if there is still nothing does the request join the queue.
    void enqueue(std::function<void(Grant)> complete, asio::any_io_executor executor,
                 Clock::time_point deadline) {
        std::vector<std::shared_ptr<Connection>> expired;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                complete(Grant::refused(texts::pool_closed()));
                return;
            }
            std::optional<Grant> ready;
            if (waiters_.empty()) ready = take_now(expired);  // those already waiting go first
            if (ready) {
                complete(std::move(*ready));
            } else {
                auto waiter = std::make_shared<Waiter>();
                waiter->complete = std::move(complete);
                // Handler and cancel share this timer's strand. The pending handler holds the
                // waiter, which holds the timer, so both live until the wait ends.
                waiter->deadline =
                    std::make_shared<asio::steady_timer>(asio::make_strand(executor), deadline);
                waiter->deadline->async_wait(
                    [weak = weak_from_this(), waiter](const boost::system::error_code& error) {
                        if (error) return;
                        if (auto self = weak.lock()) self->expire(waiter);
                    });
                waiters_.push_back(std::move(waiter));
            }
        }
        // Retired only after the waiter is queued, so that the slots these connections free can go
        // to it.
        for (auto& connection : expired) retire(std::move(connection));
    }

    // Under the lock. The most recently returned connection is handed out first, so the others can
    // reach the idle limit and close when demand drops.
    std::optional<Grant> take_now(std::vector<std::shared_ptr<Connection>>& expired) {
        const auto now = Clock::now();
        while (!idle_.empty()) {
            IdleConnection entry = std::move(idle_.back());
            idle_.pop_back();
            // An expired connection keeps its place in size_ until it is closed. At 5 of 5 with
            // one expired idle entry, this call therefore yields nothing, and the slot arrives
            // later through slot_freed.
            if (is_expired(entry, now)) {
                expired.push_back(std::move(entry.connection));
                continue;
            }
            return Grant::idle(std::move(entry.connection));
        }
        if (size_ < options_.max_connections) {
            // Counted before the open starts, so that requests arriving meanwhile respect the
            // limit: at 4 of 5 the first gets the slot and the next must wait.
            ++size_;
            return Grant::open_slot();
        }
        return std::nullopt;
    }

    // Runs when a waiter's deadline passes. A grant may have won the race while this handler was
    // already on its way; then `done` is set, the waiter has left the queue, and nothing may be
    // erased.
    void expire(const std::shared_ptr<Waiter>& waiter) {
        std::lock_guard lock(mutex_);
        if (waiter->done) return;
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
        waiter->done = true;
        waiter->complete(Grant::refused(texts::pool_timed_out()));
    }

    // Under the lock.
    void grant_front(Grant grant) {
        // The queue must not be empty here; both callers check that under the same lock.
        auto waiter = std::move(waiters_.front());
        waiters_.pop_front();
        finish_waiter(*waiter, std::move(grant));
    }

    // Needs the lock, which protects `done`, and a waiter that is no longer reachable through
    // waiters_.
    static void finish_waiter(Waiter& waiter, Grant grant) {
        waiter.done = true;
        waiter.complete(std::move(grant));
        auto timer = waiter.deadline;
        // Ends the pending wait early; without it the handler would keep the waiter and its timer
        // in memory until the deadline.
        asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    }

    // Constant after construction, so it is read without the lock.
    const PoolOptions options_;
    // Guards the two queues, close_waiters_, size_ and closed_; mutable so that the const counters
    // can lock it.
    mutable std::mutex mutex_;
    std::deque<IdleConnection> idle_;
    std::deque<std::shared_ptr<Waiter>> waiters_;
    // One entry per close() still waiting; slot_freed runs them when the last slot goes.
    std::vector<std::function<void()>> close_waiters_;
    std::size_t size_ = 0;
    // Goes from false to true once and never back.
    bool closed_ = false;
    std::shared_ptr<asio::steady_timer> maintenance_;
};

PooledConnection::PooledConnection(std::shared_ptr<PoolState> pool, std::shared_ptr<Connection> connection)
    : pool_(std::move(pool)), connection_(std::move(connection)) {}

// Moving empties the source's pointers, so its destructor gives nothing back.
PooledConnection::PooledConnection(PooledConnection&&) noexcept = default;

// The connection held so far returns to its own pool before pool_ is replaced. Without the self
// check, assigning a handle to itself would give its connection away.
PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        if (pool_ && connection_) pool_->give_back(std::move(connection_));
        pool_ = std::move(other.pool_);
        connection_ = std::move(other.connection_);
    }
    return *this;
}

PooledConnection::~PooledConnection() {
    if (pool_ && connection_) pool_->give_back(std::move(connection_));
}

asio::awaitable<Result<std::uint64_t>> PooledConnection::execute(std::string sql, Params params) {
    // True for a handle that has been moved from; it reports an error instead of following a null
    // pointer.
    if (!connection_) co_return fail(texts::worker_crashed());
    co_return co_await connection_->execute(std::move(sql), std::move(params));
}

asio::awaitable<Result<std::vector<Row>>> PooledConnection::fetch_all(std::string sql, Params params) {
    if (!connection_) co_return fail(texts::worker_crashed());
    co_return co_await connection_->fetch(std::move(sql), std::move(params));
}

// Turns "no row" into an error. Further rows are not an error: only the first is looked at.
asio::awaitable<Result<Row>> PooledConnection::fetch_one(std::string sql, Params params) {
    auto row = co_await fetch_optional(std::move(sql), std::move(params));
    if (!row) co_return row.failure();
    if (!*row) co_return fail(texts::row_not_found());
    co_return std::move(**row);
}

asio::awaitable<Result<std::optional<Row>>> PooledConnection::fetch_optional(std::string sql, Params params) {
    if (!connection_) co_return fail(texts::worker_crashed());
    auto rows = co_await connection_->fetch(std::move(sql), std::move(params), 1);
    if (!rows) co_return rows.failure();
    if (rows->empty()) co_return std::optional<Row>();
    co_return std::optional<Row>(std::move(rows->front()));
}

asio::awaitable<Outcome> PooledConnection::execute_script(std::string sql) {
    if (!connection_) co_return fail(texts::worker_crashed());
    co_return co_await connection_->execute_script(std::move(sql));
}

asio::awaitable<Outcome> PooledConnection::read_rows(std::vector<RowQuery> queries) {
    if (!connection_) co_return fail(texts::worker_crashed());
    co_return co_await connection_->read_rows(std::move(queries));
}

// A plain BEGIN is deferred in SQLite: the write lock is sought only at the first write, so that
// statement can still fail because another connection is writing. The whole transaction must go
// through this one handle.
asio::awaitable<Outcome> PooledConnection::begin() {
    auto done = co_await execute(std::string("BEGIN"));
    if (!done) co_return done.failure();
    co_return success();
}

// A commit that fails because the database is busy leaves the transaction open in SQLite, so the
// caller still has to retry it or roll back.
asio::awaitable<Outcome> PooledConnection::commit() {
    auto done = co_await execute(std::string("COMMIT"));
    if (!done) co_return done.failure();
    co_return success();
}

// SQLite reports an error when no transaction is active, which can happen after an error that
// already made it roll back by itself.
asio::awaitable<Outcome> PooledConnection::rollback() {
    auto done = co_await execute(std::string("ROLLBACK"));
    if (!done) co_return done.failure();
    co_return success();
}

// Only the first connection is opened here; later ones are opened on demand by acquire. Nothing is
// counted and no timer runs until that open succeeds, so a failure simply drops the state.
asio::awaitable<Result<DbPool>> DbPool::open(PoolOptions options) {
    auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<PoolState>(std::move(options), executor);
    auto first = co_await Connection::open(state->connection_options());
    if (!first) co_return first.failure();
    state->adopt_first(std::move(*first));
    state->start_maintenance();
    co_return DbPool(std::move(state));
}

// Loops until it has a connection that answers a ping, a newly opened one, or a failure. The
// deadline is fixed once, so dead connections do not extend the time spent queueing; it does not
// cover the ping or the open themselves.
asio::awaitable<Result<PooledConnection>> DbPool::acquire() {
    auto state = state_;  // the handle may go away while this waits
    const auto deadline = Clock::now() + state->options().acquire_timeout;
    for (;;) {
        Grant grant = co_await state->take(deadline);
        if (grant.failure) co_return std::move(*grant.failure);
        if (grant.connection) {
            if ((co_await grant.connection->ping()).ok())
                co_return PooledConnection(std::move(state), std::move(grant.connection));
            state->retire(std::move(grant.connection));  // dead: its slot opens a replacement
            continue;
        }
        auto opened = co_await Connection::open(state->connection_options());
        if (!opened) {
            // The slot was counted when it was granted. If it were kept after a failed open, the
            // pool would lose room for good and close() would wait forever.
            state->slot_freed();
            co_return opened.failure();
        }
        co_return PooledConnection(std::move(state), std::move(*opened));
    }
}

// The connection is a local of the coroutine, so it is given back before the caller resumes. Two
// calls in a row may use different connections; a transaction therefore needs acquire() and a
// single handle.
asio::awaitable<Result<std::uint64_t>> DbPool::execute(std::string sql, Params params) {
    auto connection = co_await acquire();
    if (!connection) co_return connection.failure();
    co_return co_await connection->execute(std::move(sql), std::move(params));
}

asio::awaitable<Result<std::vector<Row>>> DbPool::fetch_all(std::string sql, Params params) {
    auto connection = co_await acquire();
    if (!connection) co_return connection.failure();
    co_return co_await connection->fetch_all(std::move(sql), std::move(params));
}

asio::awaitable<Outcome> DbPool::read_rows(std::vector<RowQuery> queries) {
    auto connection = co_await acquire();
    if (!connection) co_return connection.failure();
    co_return co_await connection->read_rows(std::move(queries));
}

asio::awaitable<Result<Row>> DbPool::fetch_one(std::string sql, Params params) {
    auto connection = co_await acquire();
    if (!connection) co_return connection.failure();
    co_return co_await connection->fetch_one(std::move(sql), std::move(params));
}

asio::awaitable<Result<std::optional<Row>>> DbPool::fetch_optional(std::string sql, Params params) {
    auto connection = co_await acquire();
    if (!connection) co_return connection.failure();
    co_return co_await connection->fetch_optional(std::move(sql), std::move(params));
}

// Takes the first column of the first row. No row is an error, but a NULL in that column is a
// success holding the NULL value.
asio::awaitable<Result<Value>> DbPool::fetch_scalar(std::string sql, Params params) {
    auto row = co_await fetch_one(std::move(sql), std::move(params));
    if (!row) co_return row.failure();
    // Checked first because at(0) would throw on a row without columns.
    if (row->size() == 0) co_return fail(texts::io_error("the query returned no column"));
    co_return row->at(0);
}

// The state is shared, so this closes the pool for every copy of the handle. The local copy keeps
// it alive if this handle is destroyed during the wait.
asio::awaitable<void> DbPool::close() {
    auto state = state_;
    co_await state->close();
}

// The reference points into the shared state and must not outlive the last handle.
const std::string& DbPool::path() const {
    return state_->options().path;
}

// A snapshot: other threads may change the count before the caller uses it.
std::size_t DbPool::size() const {
    return state_->size();
}

std::size_t DbPool::num_idle() const {
    return state_->num_idle();
}

}  // namespace qv::db
