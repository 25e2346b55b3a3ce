// Connection: one SQLite connection that lives on a worker thread of its own. Callers queue work to the
// thread and await the answer on their own executor, so no run-time thread ever waits on SQLite.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/db_pool.hpp"
#include "util/result.hpp"

namespace qv::db {

struct ConnectionOptions {
    std::string path;
    std::chrono::milliseconds busy_timeout{5'000};
    std::size_t statement_cache_capacity = 100;  // 0: statements are prepared for each use
};

class Session;  // the worker thread's side: the SQLite handle and its statement cache
class Worker;   // the job queue shared by the handle and the thread

class Connection {
  public:
    // Starts the worker, opens the file (creating it private to the user when missing) and switches
    // foreign-key enforcement on; any error there is the result and the worker ends.
    static asio::awaitable<Result<std::shared_ptr<Connection>>> open(ConnectionOptions options);

    explicit Connection(std::shared_ptr<Worker> worker);
    ~Connection();  // asks the worker to close the file and end; does not wait
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Rows changed by the statement itself (not by cascades or triggers).
    asio::awaitable<Result<std::uint64_t>> execute(std::string sql, Params params);
    // Up to `limit` rows; the statement is not stepped further.
    asio::awaitable<Result<std::vector<Row>>> fetch(
        std::string sql, Params params, std::size_t limit = std::numeric_limits<std::size_t>::max());
    asio::awaitable<Outcome> execute_script(std::string sql);
    asio::awaitable<Outcome> read_rows(std::vector<RowQuery> queries);
    // Fails once the worker has stopped taking jobs (closed or crashed); no trip to the worker.
    asio::awaitable<Outcome> ping();
    // Closes the file and ends the worker; later calls fail as a crashed worker would.
    asio::awaitable<void> close();

    // Queues the close; `on_closed` runs once the file is released, on the worker thread, or at once on
    // the calling thread when the worker had already stopped.
    void close_then(std::function<void()> on_closed);
    // Rolls back a transaction its last holder left open, before any later job runs.
    void reset_after_use();

    bool is_alive() const;
    std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }

  private:
    template <class R, class Job>
    asio::awaitable<R> call(Job job);  // `job` runs on the worker with the Session and returns R

    std::shared_ptr<Worker> worker_;
    std::chrono::steady_clock::time_point opened_at_ = std::chrono::steady_clock::now();
};

}  // namespace qv::db
