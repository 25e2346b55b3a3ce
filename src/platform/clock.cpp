/*
 * Sleeps by suspending the calling coroutine on a timer of its own, so the thread stays free and
 * overlapping sleeps do not disturb each other.
 */
#include "platform/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qv::platform {

boost::asio::awaitable<void> SteadyClock::sleep_for(duration d) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    timer.expires_after(d);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace qv::platform
