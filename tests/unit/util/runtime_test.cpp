/*
 * Checks that work handed to a blocking pool comes back to a coroutine as a Result, and that the
 * pool accounts for each job as it grows and shuts down. The first test drives coroutines to their
 * end with run_sync; the second submits jobs directly and holds them at a mutex, so the thread
 * count can be read while they wait.
 */
#include "util/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace qv {
namespace {

asio::awaitable<Result<int>> add_on_pool(BlockingPool& pool, int a, int b) {
    co_return co_await run_blocking(pool, [a, b]() -> Result<int> { return a + b; });
}

TEST(RunBlocking, ReturnsTheJobResultOrItsFailureAsExecutionError) {
    Runtime rt(2);
    EXPECT_EQ(*run_sync(rt.executor(), add_on_pool(rt.blocking(), 2, 3)), 5);

    struct Case {
        std::function<Result<int>()> job;
        const char* error;
    };
    // A failure returned by the job passes through unchanged, while an exception becomes an error
    // with a prefix; a thrown int has no what(), hence the fixed text.
    const Case cases[] = {
        {[]() -> Result<int> { return fail("sin permiso"); }, "sin permiso"},
        {[]() -> Result<int> { throw std::runtime_error("se rompió"); }, "error de ejecución: se rompió"},
        {[]() -> Result<int> { throw 7; }, "error de ejecución: excepción desconocida"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto task = [&]() -> asio::awaitable<Result<int>> {
            co_return co_await run_blocking(rt.blocking(), c.job);
        };
        const auto result = run_sync(rt.executor(), task());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST(BlockingPool, GrowsOnDemandUpToItsLimitAndDropsQueuedJobsAtShutdown) {
    std::atomic<int> started{0}, ran{0}, dropped{0};
    std::mutex gate;
    std::unique_lock hold(gate);
    {
        BlockingPool pool(3);
        for (int i = 0; i < 5; ++i)
            pool.submit(
                [&] {
                    ++started;
                    std::lock_guard wait(gate);
                    ++ran;
                },
                [&] { ++dropped; });
        EXPECT_EQ(pool.thread_count(), 3u);  // five waiting jobs, three threads at most
        while (started < 3) std::this_thread::yield();
        // Must come before the pool is destroyed: its destructor waits for running jobs, which
        // would block for good on a mutex this thread holds.
        hold.unlock();
    }  // the destructor lets running jobs finish; queued ones may be dropped
    // Each job runs or is dropped, for example 3 + 2 or 5 + 0.
    EXPECT_EQ(ran + dropped, 5);
    EXPECT_GE(ran, 3);
}

}  // namespace
}  // namespace qv
