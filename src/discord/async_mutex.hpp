// An awaitable lock for state that stays locked across a suspension (the write of a whole frame): a
// coroutine that finds it taken is parked instead of blocking a run-time thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qv::discord {

namespace asio = boost::asio;

class AsyncMutex {
  public:
    // Ownership of the lock; releasing hands it straight to the longest waiter, so nobody overtakes.
    class Lock {
      public:
        Lock(Lock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Lock& operator=(Lock&& other) noexcept {
            if (this != &other) {
                release();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock() { release(); }

        bool holds(const AsyncMutex& mutex) const { return mutex_ == &mutex; }

      private:
        friend class AsyncMutex;
        explicit Lock(AsyncMutex* mutex) : mutex_(mutex) {}
        void release() {
            if (mutex_) std::exchange(mutex_, nullptr)->unlock();
        }
        AsyncMutex* mutex_;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    asio::awaitable<Lock> lock() {
        if (try_take()) co_return Lock(this);
        // A named local: g++ 12 destroys a lambda temporary of a co_await expression twice.
        auto initiation = [this](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            // A parked waiter counts as work of its context, which must not stop while it waits.
            auto executor = asio::prefer(asio::get_associated_executor(*shared),
                                         asio::execution::outstanding_work.tracked);
            auto resume = [shared, executor] { asio::post(executor, [shared] { (*shared)(); }); };
            bool taken = false;
            {
                std::lock_guard guard(mutex_);
                if (!locked_) {
                    locked_ = true;
                    taken = true;
                } else {
                    waiters_.push_back(std::move(resume));
                }
            }
            if (taken) resume();
        };
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiation),
                                                                              asio::use_awaitable);
        co_return Lock(this);
    }

  private:
    bool try_take() {
        std::lock_guard guard(mutex_);
        if (locked_) return false;
        locked_ = true;
        return true;
    }

    void unlock() {
        std::function<void()> next;
        {
            std::lock_guard guard(mutex_);
            if (waiters_.empty()) {
                locked_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next();  // still locked: the waiter now owns it
    }

    std::mutex mutex_;
    bool locked_ = false;
    std::deque<std::function<void()>> waiters_;
};

}  // namespace qv::discord
