// The asynchronous run time: one io_context run by one thread per processor, a few more each run by a
// single thread for the phones' connections, and a blocking pool for operating-system work that must not
// hold up the coroutines.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "util/exception_text.hpp"
#include "util/result.hpp"

namespace qv {

namespace asio = boost::asio;

inline std::string execution_error(std::string_view cause) {
    return "error de ejecución: " + std::string(cause);
}

// Threads are started on demand up to the limit and end after a while without work.
class BlockingPool {
  public:
    static constexpr std::size_t kMaxThreads = 512;

    explicit BlockingPool(std::size_t max_threads = kMaxThreads);
    ~BlockingPool();  // runs nothing new; queued jobs are dropped (their waiters hear "cancelada")
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // `job` runs on a pool thread; `dropped` runs instead if the pool shuts down before it starts.
    void submit(std::function<void()> job, std::function<void()> dropped);

    std::size_t thread_count() const;

  private:
    void worker();
    struct Job {
        std::function<void()> run;
        std::function<void()> dropped;
    };
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_ended_;
    std::deque<Job> queue_;
    std::size_t max_threads_;
    std::size_t live_ = 0;  // threads are detached; the destructor waits for this to reach 0
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// Runs `job` on the blocking pool and resumes the caller on its own executor with the job's Result.
// A job that throws, or that the pool drops, yields "error de ejecución: " and the cause.
template <class Job>
auto run_blocking(BlockingPool& pool, Job job) -> asio::awaitable<std::invoke_result_t<Job&>> {
    using R = std::invoke_result_t<Job&>;
    static_assert(is_result<R>::value, "blocking jobs return a Result");
    auto executor = co_await asio::this_coro::executor;
    // A named local, not a temporary: g++ 12 destroys a lambda or braced temporary of a co_await
    // expression twice, which here released the job's captures too early.
    auto initiation = [&pool, executor, job = std::move(job)](auto handler) mutable {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto finish = [shared, executor](R result) {
            asio::post(executor,
                       [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
        };
        pool.submit(
            [finish, job = std::move(job)]() mutable {
                try {
                    finish(job());
                } catch (...) {
                    finish(R(fail(execution_error(exception_text(std::current_exception())))));
                }
            },
            [finish] { finish(R(fail(execution_error("tarea cancelada")))); });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(std::move(initiation),
                                                                                     asio::use_awaitable);
}

class Runtime {
  public:
    // 0 threads: one per processor; 0 phone threads: kPhoneThreads of them, fewer on a small machine.
    explicit Runtime(std::size_t threads = 0, std::size_t phone_threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    // Where phones' sockets and queues live: each connection on one of these threads for its whole life,
    // so a press is never handed from one thread to another and needs no strand. A broadcast writes the
    // same text on every socket; spread over the threads, those writes (the kernel's copy of the text into
    // each socket) run side by side. Nothing that waits runs there; blocking work and the database have
    // their own threads.
    static constexpr std::size_t kPhoneThreads = 4;
    std::vector<asio::any_io_executor> phone_executors();
    // The first of them, where broadcasts are handed out to the phones' queues.
    asio::any_io_executor phone_executor() { return phones_.front()->get_executor(); }
    BlockingPool& blocking() { return blocking_; }

    void stop();

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
    std::vector<std::unique_ptr<asio::io_context>> phones_;  // each run by one thread
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> phones_guards_;
    std::vector<std::thread> phone_threads_;
    BlockingPool blocking_;
};

// Runs a coroutine on the run time and waits for its value on the calling (non-run-time) thread.
// Exceptions that escape the coroutine are rethrown here.
template <class T>
T run_sync(asio::any_io_executor executor, asio::awaitable<T> task) {
    return asio::co_spawn(executor, std::move(task), asio::use_future).get();
}

}  // namespace qv
