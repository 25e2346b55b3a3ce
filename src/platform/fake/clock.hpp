// A clock that moves only when the test says so. A sleeper wakes once `advance` has carried the time to
// its deadline, on its own executor the next time that executor runs. Lines: "sleep 1500ms".
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "platform/clock.hpp"
#include "platform/fake/recorder.hpp"

namespace qv::platform {

class FakeClock final : public Clock, public Recorder {
  public:
    // Far from the epoch, so that "now minus a long while" stays representable.
    FakeClock() : now_(time_point{} + std::chrono::hours(1000)) {}

    time_point now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // Moves the time on and wakes every sleeper whose deadline has been reached.
    void advance(duration d) {
        std::lock_guard lock(mutex_);
        now_ += d;
        for (auto& sleeper : sleepers_) {
            if (sleeper->woken || sleeper->deadline > now_) continue;
            sleeper->woken = true;
            // Timers are touched only on their own executor.
            boost::asio::post(sleeper->timer->get_executor(), [timer = sleeper->timer] { timer->cancel(); });
        }
    }

    // How many coroutines are waiting in sleep_for right now.
    std::size_t sleeping() {
        std::lock_guard lock(mutex_);
        return sleepers_.size();
    }

    boost::asio::awaitable<void> sleep_for(duration d) override {
        (void)record("sleep " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + "ms");
        auto sleeper = std::make_shared<Sleeper>();
        sleeper->timer = std::make_shared<boost::asio::steady_timer>(
            co_await boost::asio::this_coro::executor, boost::asio::steady_timer::time_point::max());
        {
            std::lock_guard lock(mutex_);
            sleeper->deadline = now_ + d;
            if (sleeper->deadline <= now_) co_return;
            sleepers_.push_back(sleeper);
        }
        // Also when the coroutine is destroyed unresumed (its io_context went away): advance must not
        // post to an executor that no longer exists.
        struct Unregister {
            FakeClock* clock;
            std::shared_ptr<Sleeper> sleeper;
            ~Unregister() {
                std::lock_guard lock(clock->mutex_);
                std::erase(clock->sleepers_, sleeper);
            }
        } unregister{this, sleeper};
        auto [error] = co_await sleeper->timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        std::lock_guard lock(mutex_);
        if (!sleeper->woken)
            throw boost::system::system_error(error ? error : boost::asio::error::operation_aborted);
    }

  private:
    struct Sleeper {
        time_point deadline;
        std::shared_ptr<boost::asio::steady_timer> timer;
        bool woken = false;
    };
    std::mutex mutex_;
    time_point now_;
    std::vector<std::shared_ptr<Sleeper>> sleepers_;
};

}  // namespace qv::platform
