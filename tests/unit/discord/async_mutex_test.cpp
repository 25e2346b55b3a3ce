#include "discord/async_mutex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace qv::discord {
namespace {

// Takes the lock, notes it, and keeps it until `release` is set and the context runs again.
asio::awaitable<void> hold(AsyncMutex& mutex, std::string name, std::vector<std::string>& log,
                           std::optional<AsyncMutex::Lock>& parked) {
    auto lock = co_await mutex.lock();
    log.push_back(name);
    parked.emplace(std::move(lock));
}

TEST(AsyncMutex, WaitersParkUntilReleasedAndGetItInArrivalOrder) {
    asio::io_context io;  // one thread, driven by hand: "nothing ran" is then a fact, not a timing
    auto work = asio::make_work_guard(io);  // idle between polls, as a run time is
    AsyncMutex mutex;
    std::vector<std::string> log;
    std::optional<AsyncMutex::Lock> a, b, c;
    asio::co_spawn(io, hold(mutex, "a", log, a), asio::detached);
    io.poll();
    asio::co_spawn(io, hold(mutex, "b", log, b), asio::detached);
    asio::co_spawn(io, hold(mutex, "c", log, c), asio::detached);
    io.poll();
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));

    a.reset();
    io.poll();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    b.reset();
    io.poll();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    c.reset();

    // Free again: taken at once.
    std::optional<AsyncMutex::Lock> d;
    asio::co_spawn(io, hold(mutex, "d", log, d), asio::detached);
    io.poll();
    EXPECT_EQ(log.back(), "d");
    EXPECT_TRUE(d->holds(mutex));
}

}  // namespace
}  // namespace qv::discord
