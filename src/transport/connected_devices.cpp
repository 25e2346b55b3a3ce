#include "transport/connected_devices.hpp"

#include <deque>
#include <functional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace qv::transport {
namespace detail {

using boost::system::error_code;

class OutboxCore {
  public:
    // Completes the reader's wait: through its executor's queue, or (`now`) inside the call.
    using Waiter = std::function<void(error_code, bool now)>;

    // What the reader finds: a message, the end of the queue, or nothing yet.
    struct Taken {
        bool ready = false;
        std::optional<SharedText> msg;
    };

    bool push(SharedText text) {
        Waiter wake;
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_) return false;
            queue_.push_back(std::move(text));
            wake = std::exchange(waiter_, nullptr);
        }
        if (wake) wake({}, false);
        return true;
    }

    bool receiver_gone() const {
        std::lock_guard lock(mutex_);
        return receiver_gone_;
    }

    Taken take() {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
            Taken taken{true, std::move(queue_.front())};
            queue_.pop_front();
            return taken;
        }
        return Taken{sending_closed_, std::nullopt};
    }

    // Parks the reader's wake-up unless there is already something to take; false when there is.
    bool park(Waiter waiter, const std::function<void()>& while_locked) {
        std::lock_guard lock(mutex_);
        if (!queue_.empty() || sending_closed_) return false;
        waiter_ = std::move(waiter);
        // Under the lock, so no producer can complete the wait before its cancellation is set up.
        while_locked();
        return true;
    }

    // `now`: the reader resumes inside this call (on its own executor only).
    void wake(error_code ec, bool now = false) {
        Waiter wake;
        {
            std::lock_guard lock(mutex_);
            wake = std::exchange(waiter_, nullptr);
        }
        if (wake) wake(ec, now);
    }

    void close_sending() {
        Waiter wake;
        {
            std::lock_guard lock(mutex_);
            sending_closed_ = true;
            wake = std::exchange(waiter_, nullptr);
        }
        if (wake) wake({}, false);
    }

    void close_receiving() {
        std::deque<SharedText> discarded;  // destroyed after the lock is released
        Waiter wake;
        {
            std::lock_guard lock(mutex_);
            receiver_gone_ = true;
            discarded.swap(queue_);
            wake = std::exchange(waiter_, nullptr);
        }
        if (wake) wake(boost::asio::error::operation_aborted, false);
    }

  private:
    mutable std::mutex mutex_;
    std::deque<SharedText> queue_;
    bool sending_closed_ = false;
    bool receiver_gone_ = false;
    Waiter waiter_;  // the one reader's pending wait, if any
};

// Shared by every copy of an OutboxSender; its end is the end of sending.
class SendingSide {
  public:
    explicit SendingSide(std::shared_ptr<OutboxCore> core) : core(std::move(core)) {}
    SendingSide(const SendingSide&) = delete;
    SendingSide& operator=(const SendingSide&) = delete;
    ~SendingSide() { core->close_sending(); }
    const std::shared_ptr<OutboxCore> core;
};

}  // namespace detail

namespace {

using boost::system::error_code;

// Completes one wait of the reader. The completion always runs on the reader's own executor, never on
// the producer's thread, and a cancellation of the wait loses no message: the reader only ever takes
// messages itself, after it has been woken.
struct WaitForMessage {
    std::shared_ptr<detail::OutboxCore> core;
    // Where the wait's cancellation comes from instead of the handler's own slot, when connected.
    asio::cancellation_slot interrupt = {};

    template <class Handler>
    void operator()(Handler handler) const {
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto executor = asio::get_associated_executor(*shared);
        auto slot = interrupt.is_connected() ? interrupt : asio::get_associated_cancellation_slot(*shared);
        auto complete = [shared, executor, slot](error_code ec, bool now) mutable {
            if (now) {
                if (slot.is_connected()) slot.clear();
                std::move (*shared)(ec);
                return;
            }
            asio::post(executor, [shared, ec, slot]() mutable {
                if (slot.is_connected()) slot.clear();
                std::move (*shared)(ec);
            });
        };
        const bool parked = core->park(complete, [&] {
            if (slot.is_connected())
                slot.assign([weak = std::weak_ptr<detail::OutboxCore>(core)](asio::cancellation_type) {
                    if (auto alive = weak.lock()) alive->wake(asio::error::operation_aborted);
                });
        });
        if (!parked) complete({}, false);
    }
};

}  // namespace

bool OutboxSender::push(const ServerMsg& msg) const {
    return side_ && side_->core->push(share_server_msg(msg));
}
bool OutboxSender::push(SharedText text) const {
    return side_ && text && side_->core->push(std::move(text));
}
bool OutboxSender::is_closed() const {
    return !side_ || side_->core->receiver_gone();
}
bool OutboxSender::feeds(const OutboxReceiver& receiver) const {
    return side_ && receiver.core_ && side_->core == receiver.core_;
}

OutboxReceiver& OutboxReceiver::operator=(OutboxReceiver&& other) noexcept {
    if (this != &other) {
        close();
        core_ = std::move(other.core_);
    }
    return *this;
}

OutboxReceiver::~OutboxReceiver() {
    close();
}

void OutboxReceiver::close() {
    if (core_) core_->close_receiving();
    core_.reset();
}

asio::awaitable<std::optional<SharedText>> OutboxReceiver::next() {
    auto core = core_;  // the wait keeps the queue alive even if this handle is moved meanwhile
    if (!core) co_return std::nullopt;
    for (;;) {
        auto taken = core->take();
        if (taken.ready) co_return std::move(taken.msg);
        // Named, not a temporary: g++ 12 may destroy a braced temporary of a co_await expression twice.
        const WaitForMessage wait{core};
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(wait,
                                                                                        asio::use_awaitable);
    }
}

OutboxReceiver::Polled OutboxReceiver::poll() {
    if (!core_) return Polled{std::nullopt, true};
    auto taken = core_->take();
    return Polled{std::move(taken.msg), taken.ready && !taken.msg};
}

void OutboxReceiver::wake_here() {
    const auto core = core_;  // the resumed reader may let go of this handle before the call returns
    if (core) core->wake(asio::error::operation_aborted, true);
}

asio::awaitable<void> OutboxReceiver::wait(asio::cancellation_slot interrupt) {
    auto core = core_;  // the wait keeps the queue alive even if this handle is moved meanwhile
    if (!core) co_return;
    const WaitForMessage wait{core, interrupt};
    const auto token = asio::as_tuple(asio::use_awaitable);
    (void)co_await asio::async_initiate<decltype(token), void(error_code)>(wait, token);
}

std::pair<OutboxSender, OutboxReceiver> make_outbox() {
    auto core = std::make_shared<detail::OutboxCore>();
    return {OutboxSender(std::make_shared<detail::SendingSide>(core)), OutboxReceiver(core)};
}

std::optional<OutboxSender> ConnectedDevices::insert(std::string device_id, OutboxSender sender) {
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(device_id);
    if (it == by_id_.end()) {
        by_id_.emplace(std::move(device_id), Entry{std::move(sender), broadcasts_});
        return std::nullopt;
    }
    it->second.joined = broadcasts_;
    return std::exchange(it->second.sender, std::move(sender));
}

bool ConnectedDevices::remove(const std::string& device_id, const OutboxReceiver& own) {
    std::optional<OutboxSender> gone;  // closing the queue happens after the registry lock is released
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(device_id);
    if (it == by_id_.end() || !it->second.sender.feeds(own)) return false;
    gone.emplace(std::move(it->second.sender));
    by_id_.erase(it);
    return true;
}

void ConnectedDevices::deliver(std::uint64_t number, const SharedText& text) {
    std::lock_guard lock(mutex_);
    deliver_locked(number, text);
}

void ConnectedDevices::deliver_locked(std::uint64_t number, const SharedText& text) const {
    for (const auto& entry : by_id_)
        if (entry.second.joined < number) entry.second.sender.push(text);  // a closed queue drops it
}

std::shared_ptr<ConnectedDevices> new_connected_devices(asio::any_io_executor deliverer) {
    return deliverer ? std::make_shared<ConnectedDevices>(std::move(deliverer))
                     : std::make_shared<ConnectedDevices>();
}

std::vector<std::string> collect_connected_devices(const ConnectedDevices& devices) {
    std::lock_guard lock(devices.mutex_);
    std::vector<std::string> ids;
    ids.reserve(devices.by_id_.size());
    for (const auto& entry : devices.by_id_) ids.push_back(entry.first);
    return ids;
}

void broadcast(ConnectedDevices& devices, const ServerMsg& msg) {
    broadcast(devices, share_server_msg(msg));  // serialised before the lock is taken
}

void broadcast(ConnectedDevices& devices, SharedText text) {
    std::lock_guard lock(devices.mutex_);
    const std::uint64_t number = ++devices.broadcasts_;
    if (!devices.deliverer_) {
        devices.deliver_locked(number, text);
        return;
    }
    // Handed over under the lock, so the deliverer sees the broadcasts in the order they were numbered.
    asio::post(devices.deliverer_, [weak = devices.weak_from_this(), number, text = std::move(text)] {
        if (auto alive = weak.lock()) alive->deliver(number, text);
    });
}

}  // namespace qv::transport
