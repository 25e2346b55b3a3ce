// A one-shot channel: one value from any thread to one waiting coroutine. The waiter can tell a value
// that was sent from a sender that went away without sending, and can give up after a time limit.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace qv::net {

namespace asio = boost::asio;

template <class T>
struct OneShotReceived {
    enum class End { received, sender_dropped, timed_out };
    End end = End::timed_out;
    std::optional<T> value;  // only when received
};

namespace detail {
// The concurrent channel is safe to use from several threads at once. Its one slot holds either the
// value or nothing, the marker of a sender that went away.
template <class T>
using OneShotChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;
}  // namespace detail

template <class T>
class OneShotSender {
  public:
    explicit OneShotSender(std::shared_ptr<detail::OneShotChannel<T>> channel)
        : channel_(std::move(channel)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            drop();
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;
    ~OneShotSender() { drop(); }

    // False when the receiver is gone or a value was already sent; the value is then dropped.
    bool send(T value) {
        if (!channel_) return false;
        auto channel = std::move(channel_);
        return channel->try_send(boost::system::error_code{}, std::optional<T>(std::move(value)));
    }

  private:
    void drop() {
        if (!channel_) return;
        auto channel = std::move(channel_);
        channel->try_send(boost::system::error_code{}, std::optional<T>());
    }
    std::shared_ptr<detail::OneShotChannel<T>> channel_;
};

template <class T>
class OneShotReceiver {
  public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotChannel<T>> channel)
        : channel_(std::move(channel)) {}
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&&) = delete;
    OneShotReceiver(const OneShotReceiver&) = delete;
    OneShotReceiver& operator=(const OneShotReceiver&) = delete;
    // Closing makes a later send report that nobody listens any more.
    ~OneShotReceiver() {
        if (channel_) channel_->close();
    }

    // Waits at most `limit`. A value sent before the wait began is still received.
    asio::awaitable<OneShotReceived<T>> receive_for(std::chrono::steady_clock::duration limit) {
        using namespace asio::experimental::awaitable_operators;
        using Result = OneShotReceived<T>;
        asio::steady_timer timer(co_await asio::this_coro::executor, limit);
        auto first = co_await (channel_->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                               timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (first.index() == 1) co_return Result{Result::End::timed_out, std::nullopt};
        auto [ec, value] = std::get<0>(std::move(first));
        if (ec || !value) co_return Result{Result::End::sender_dropped, std::nullopt};
        co_return Result{Result::End::received, std::move(value)};
    }

  private:
    std::shared_ptr<detail::OneShotChannel<T>> channel_;
};

// The channel works on `executor`, the one the receiver waits on.
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot(const asio::any_io_executor& executor) {
    auto channel = std::make_shared<detail::OneShotChannel<T>>(executor, 1);
    return {OneShotSender<T>(channel), OneShotReceiver<T>(channel)};
}

}  // namespace qv::net
