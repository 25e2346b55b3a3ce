// Waiting for something another thread or task does, without timing it: the patience only keeps a
// broken test from hanging, and a test asserts what happened, never how fast.
#pragma once

#include <chrono>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qv::test_support {

// Polls `condition` from this thread, pausing `pause` between looks, until it holds (true) or `patience`
// has passed (false).
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds patience = std::chrono::seconds(30),
                std::chrono::milliseconds pause = std::chrono::milliseconds(1)) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

// The same from inside a coroutine: it yields to the run time for a millisecond at a time, at most
// `rounds` times, so that the tasks it waits for can run on the same threads.
template <class Condition>
boost::asio::awaitable<bool> co_eventually(Condition condition, int rounds = 5000) {
    auto executor = co_await boost::asio::this_coro::executor;
    for (int i = 0; i < rounds && !condition(); ++i) {
        boost::asio::steady_timer pause(executor, std::chrono::milliseconds(1));
        co_await pause.async_wait(boost::asio::use_awaitable);
    }
    co_return condition();
}

}  // namespace qv::test_support
