// The phones that are connected right now, each with its own outgoing queue, and `broadcast`, the one
// road by which a message reaches every phone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "transport/messages.hpp"

namespace qv::transport {

namespace asio = boost::asio;

namespace detail {
class OutboxCore;
class SendingSide;
}  // namespace detail

class OutboxReceiver;

// Sending end of one phone's outgoing queue. A cheap, copyable handle: the queue stays open for
// sending while any copy lives, and its receiver sees the end once the last copy is gone.
class OutboxSender {
  public:
    // Puts the message, serialised, at the back of the queue; never waits. A queue whose receiver has
    // gone takes nothing, and then the answer is false.
    bool push(const ServerMsg& msg) const;
    // The same shared bytes may sit in any number of queues at once.
    bool push(SharedText text) const;
    // The receiving end has gone: whatever is pushed now is dropped.
    bool is_closed() const;
    bool feeds(const OutboxReceiver& receiver) const;

  private:
    friend std::pair<OutboxSender, OutboxReceiver> make_outbox();
    explicit OutboxSender(std::shared_ptr<detail::SendingSide> side) : side_(std::move(side)) {}
    std::shared_ptr<detail::SendingSide> side_;
};

// Receiving end, owned by the phone's connection. Dropping it discards what is still queued and makes
// every later push fail.
class OutboxReceiver {
  public:
    OutboxReceiver(OutboxReceiver&&) noexcept = default;
    OutboxReceiver& operator=(OutboxReceiver&& other) noexcept;
    OutboxReceiver(const OutboxReceiver&) = delete;
    OutboxReceiver& operator=(const OutboxReceiver&) = delete;
    ~OutboxReceiver();

    // The next message (its text, as it goes on the wire) in the order it was pushed; nothing once every
    // sending end is gone and the queue is drained. Waits without holding a thread. One reader only: never
    // call it twice at once. It supports per-operation cancellation (it then throws operation_aborted and
    // loses no message), so it can race a socket read.
    asio::awaitable<std::optional<SharedText>> next();

    // What is there now, without waiting: a message, or the end of the queue (`ended`), or neither.
    struct Polled {
        std::optional<SharedText> msg;
        bool ended = false;
    };
    Polled poll();

    // Returns once `poll` would find something, or as soon as `interrupt` is emitted (whichever comes
    // first); takes nothing itself. For a loop that also serves a socket: the socket's completion emits
    // the signal, so one wait covers both without a second task.
    asio::awaitable<void> wait(asio::cancellation_slot interrupt = {});
    // Ends a pending `wait` at once, its caller resuming inside this call; nothing when none is pending.
    // Only on the reader's own executor, from a completion there (its socket's read): the reader then
    // goes on without another turn through the executor's queue.
    void wake_here();

  private:
    friend class OutboxSender;
    friend std::pair<OutboxSender, OutboxReceiver> make_outbox();
    explicit OutboxReceiver(std::shared_ptr<detail::OutboxCore> core) : core_(std::move(core)) {}
    void close();
    std::shared_ptr<detail::OutboxCore> core_;
};

// A new, empty, unbounded queue.
std::pair<OutboxSender, OutboxReceiver> make_outbox();

// Device id to the sending end of that device's queue; one entry per device, the newest connection's.
class ConnectedDevices : public std::enable_shared_from_this<ConnectedDevices> {
  public:
    ConnectedDevices() = default;
    // Each broadcast is handed to `deliverer` once, and put into the queues there: the broadcaster does
    // nothing per phone. The first phone thread; each queue then wakes its connection on its own thread.
    explicit ConnectedDevices(asio::any_io_executor deliverer) : deliverer_(std::move(deliverer)) {}

    // Returns what the id held before. Dropping that (the caller's last copy) closes the older
    // connection's queue, which then drains and ends.
    std::optional<OutboxSender> insert(std::string device_id, OutboxSender sender);
    // Removes the entry only while it still feeds `own`: a newer connection of the same device that has
    // taken the entry keeps it. True when something was removed.
    bool remove(const std::string& device_id, const OutboxReceiver& own);

  private:
    friend void broadcast(ConnectedDevices& devices, SharedText text);
    friend std::vector<std::string> collect_connected_devices(const ConnectedDevices& devices);
    struct Entry {
        OutboxSender sender;
        // Broadcasts numbered up to this one were sent before the device registered; it reads the deck
        // itself after registering, so they are not for it even when they are delivered later.
        std::uint64_t joined = 0;
    };
    void deliver(std::uint64_t number, const SharedText& text);
    void deliver_locked(std::uint64_t number, const SharedText& text) const;  // `mutex_` held
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> by_id_;
    asio::any_io_executor deliverer_;
    std::uint64_t broadcasts_ = 0;  // numbered while handed over, so delivery keeps their order
};

// Without a deliverer, a broadcast fills the queues on the broadcaster's own thread.
std::shared_ptr<ConnectedDevices> new_connected_devices(asio::any_io_executor deliverer = {});

// Every connected device id, in no particular order.
std::vector<std::string> collect_connected_devices(const ConnectedDevices& devices);

// The message into every open queue: serialised once, and the one immutable text shared by all the
// queues (never a copy per phone). One lock covers the whole loop, so two broadcasts from different
// tasks reach every phone in the same order; with a deliverer, the loop runs there, in the order the
// broadcasts were made. Never waits. Queues whose phone has gone are skipped and stay registered; their
// connection removes them.
void broadcast(ConnectedDevices& devices, const ServerMsg& msg);
void broadcast(ConnectedDevices& devices, SharedText text);

}  // namespace qv::transport
