// Recording stand-in for the window in front: answers a scripted sequence, one entry per call, then
// "nothing in front". Line: "active window". Changes are not heard (every wait ends at once with false)
// until the test asks for them with hear_changes; waits are counted, not recorded.
#pragma once

#include <deque>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/fake/recorder.hpp"
#include "platform/foreground_window.hpp"

namespace qv::platform {

class FakeForegroundWindow final : public ForegroundWindow, public Recorder {
  public:
    using Recorder::Recorder;

    void push(std::optional<ActiveWindow> answer) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(answer));
    }

    Result<std::optional<ActiveWindow>> active_window() override {
        if (auto recorded = record("active window"); !recorded) return recorded.failure();
        std::lock_guard lock(mutex_);
        if (script_.empty()) return std::optional<ActiveWindow>();
        auto answer = std::move(script_.front());
        script_.pop_front();
        return answer;
    }

    // From now on a wait lasts until `change` (a change made while nobody waits is kept for the next wait).
    void hear_changes() {
        std::lock_guard lock(mutex_);
        hears_ = true;
    }
    void change() {
        std::lock_guard lock(mutex_);
        changed_ = true;
        if (waiter_) boost::asio::post(waiter_->get_executor(), [timer = waiter_] { timer->cancel(); });
    }
    // Waits begun so far, and whether one is going on now.
    std::size_t waits() {
        std::lock_guard lock(mutex_);
        return waits_;
    }
    bool waiting() {
        std::lock_guard lock(mutex_);
        return waiter_ != nullptr;
    }

    boost::asio::awaitable<bool> wait_for_change() override {
        auto timer = std::make_shared<boost::asio::steady_timer>(
            co_await boost::asio::this_coro::executor, boost::asio::steady_timer::time_point::max());
        bool answered = false;
        bool answer = false;
        {
            std::lock_guard lock(mutex_);
            ++waits_;
            if (!hears_ || changed_) {
                answered = true;
                answer = std::exchange(changed_, false);
            } else {
                waiter_ = timer;
            }
        }
        if (answered) co_return answer;
        struct Forget {
            FakeForegroundWindow* fake;
            ~Forget() {
                std::lock_guard lock(fake->mutex_);
                fake->waiter_.reset();
            }
        } forget{this};
        (void)co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        std::lock_guard lock(mutex_);
        changed_ = false;
        co_return true;
    }

  private:
    std::mutex mutex_;
    std::deque<std::optional<ActiveWindow>> script_;
    bool hears_ = false;
    bool changed_ = false;
    std::size_t waits_ = 0;
    std::shared_ptr<boost::asio::steady_timer> waiter_;
};

}  // namespace qv::platform
