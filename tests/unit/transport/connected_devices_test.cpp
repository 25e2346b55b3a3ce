#include "transport/connected_devices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/json.hpp"
#include "util/runtime.hpp"

namespace qv::transport {
namespace {

// Messages as the queue holds them: their wire text.
using Msgs = std::vector<std::string>;

std::string text(const ServerMsg& msg) {
    return serialize_server_msg(msg);
}

ServerMsg progress_msg(std::string button, std::uint64_t step) {
    return server_msg::MacroProgress{std::move(button), step, 9};
}
std::string progress(std::string button, std::uint64_t step) {
    return text(progress_msg(std::move(button), step));
}

// Reads until the end of the queue; call it once no sending end is left.
std::vector<SharedText> drain_shared(OutboxReceiver& receiver) {
    asio::io_context io;
    std::vector<SharedText> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            while (auto msg = co_await receiver.next()) got.push_back(std::move(*msg));
        },
        asio::detached);
    io.run();
    return got;
}

Msgs drain(OutboxReceiver& receiver) {
    Msgs got;
    for (const auto& shared : drain_shared(receiver)) got.push_back(*shared);
    return got;
}

struct Phone {
    std::string id;
    OutboxReceiver receiver;
};

std::vector<Phone> connect(ConnectedDevices& devices, int count) {
    std::vector<Phone> phones;
    for (int i = 0; i < count; ++i) {
        auto [sender, receiver] = make_outbox();
        const std::string id = "device-" + std::to_string(i);
        EXPECT_FALSE(devices.insert(id, std::move(sender)).has_value());
        phones.push_back(Phone{id, std::move(receiver)});
    }
    return phones;
}

// Unregistering drops the only sending end, so the queue drains and then ends.
Msgs disconnect(ConnectedDevices& devices, Phone& phone) {
    EXPECT_TRUE(devices.remove(phone.id, phone.receiver));
    return drain(phone.receiver);
}

std::vector<std::string> sorted_ids(const ConnectedDevices& devices) {
    auto ids = collect_connected_devices(devices);
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(Broadcast, PutsOneCopyIntoEveryOpenQueue) {
    for (int count : {0, 1, 3}) {
        SCOPED_TRACE(count);
        ConnectedDevices devices;
        auto phones = connect(devices, count);
        const ServerMsg sent = server_msg::Error{"uno"};
        broadcast(devices, sent);
        EXPECT_EQ(collect_connected_devices(devices).size(), static_cast<std::size_t>(count));
        for (auto& phone : phones) EXPECT_EQ(disconnect(devices, phone), Msgs{text(sent)});
        EXPECT_TRUE(collect_connected_devices(devices).empty());
    }
}

// A message for every phone is serialised once: each queue holds the very same immutable text, not a
// copy, whether the broadcaster hands over a message or text it has serialised itself.
TEST(Broadcast, EveryQueueHoldsTheSameSharedText) {
    const ServerMsg msg = server_msg::Error{"compartido"};
    const SharedText own = share_server_msg(progress_msg("b", 3));
    ConnectedDevices devices;
    auto phones = connect(devices, 3);
    broadcast(devices, msg);
    broadcast(devices, own);
    std::vector<std::vector<SharedText>> got;
    for (auto& phone : phones) {
        EXPECT_TRUE(devices.remove(phone.id, phone.receiver));
        got.push_back(drain_shared(phone.receiver));
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(got[i].size(), 2u);
        EXPECT_EQ(*got[i][0], text(msg));
        EXPECT_EQ(got[i][0].get(), got[0][0].get());
        EXPECT_EQ(got[i][1].get(), own.get());
    }
}

TEST(Broadcast, SkipsAQueueWhosePhoneHasGoneAndLeavesItsEntry) {
    ConnectedDevices devices;
    auto phones = connect(devices, 3);
    phones[1].receiver = make_outbox().second;  // that connection ended; its entry is still registered
    broadcast(devices, progress_msg("b", 0));
    broadcast(devices, progress_msg("b", 1));
    EXPECT_EQ(sorted_ids(devices), (std::vector<std::string>{"device-0", "device-1", "device-2"}));
    const Msgs both = {progress("b", 0), progress("b", 1)};
    EXPECT_EQ(disconnect(devices, phones[0]), both);
    EXPECT_EQ(disconnect(devices, phones[2]), both);
}

TEST(Broadcast, TwoBroadcastersReachEveryPhoneInTheSameOrder) {
    constexpr std::uint64_t kEach = 2000;
    ConnectedDevices devices;
    auto phones = connect(devices, 4);
    auto send_all = [&](std::string button) {
        for (std::uint64_t i = 0; i < kEach; ++i) broadcast(devices, progress_msg(button, i));
    };
    std::thread a(send_all, "a");
    std::thread b(send_all, "b");
    a.join();
    b.join();

    const Msgs first = disconnect(devices, phones[0]);
    ASSERT_EQ(first.size(), 2 * kEach);
    for (std::size_t i = 1; i < phones.size(); ++i) EXPECT_EQ(disconnect(devices, phones[i]), first);
    // Each sender's own messages keep their order.
    std::uint64_t next_a = 0, next_b = 0;
    for (const auto& msg : first) {
        const auto p = json::parse(msg);
        EXPECT_EQ(p["step_index"].get<std::uint64_t>(), p["button_id"] == "a" ? next_a++ : next_b++);
    }
}

TEST(Outbox, TheReceiverGetsWhatIsQueuedThenTheEnd) {
    auto [sender, receiver] = make_outbox();
    EXPECT_TRUE(sender.push(progress_msg("b", 0)));
    EXPECT_TRUE(sender.push(progress_msg("b", 1)));
    { auto gone = std::move(sender); }
    EXPECT_EQ(drain(receiver), (Msgs{progress("b", 0), progress("b", 1)}));
    EXPECT_EQ(drain(receiver), Msgs{});  // the end stays the end
}

TEST(Outbox, StaysOpenWhileAnyCopyOfTheSendingEndLives) {
    auto [sender, receiver] = make_outbox();
    std::optional<OutboxSender> copy(sender);
    { auto gone = std::move(sender); }
    EXPECT_TRUE(copy->push(progress_msg("b", 0)));

    asio::io_context io;
    Msgs got;
    bool ended = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            while (auto msg = co_await receiver.next()) got.push_back(**msg);
            ended = true;
        },
        asio::detached);
    io.poll();
    EXPECT_EQ(got, Msgs{progress("b", 0)});
    EXPECT_FALSE(ended);  // still waiting: one sending end is left

    copy.reset();
    io.run();
    EXPECT_TRUE(ended);
}

TEST(Outbox, DropsWhatIsPushedAfterTheReceiverHasGone) {
    auto [sender, receiver] = make_outbox();
    EXPECT_FALSE(sender.is_closed());
    { auto gone = std::move(receiver); }
    EXPECT_TRUE(sender.is_closed());
    EXPECT_FALSE(sender.push(progress_msg("b", 0)));
}

TEST(Outbox, WakesAWaitingReaderFromAnotherThread) {
    constexpr std::uint64_t kCount = 500;
    Runtime rt(2);
    auto [sender, receiver] = make_outbox();
    std::thread producer([sender = std::move(sender)]() mutable {
        for (std::uint64_t i = 0; i < kCount; ++i) sender.push(progress_msg("b", i));
    });  // the thread's copy of the sending end goes when it ends, which ends the queue
    auto read_all = [&]() -> asio::awaitable<Msgs> {
        Msgs got;
        while (auto msg = co_await receiver.next()) got.push_back(**msg);
        co_return got;
    };
    const Msgs got = run_sync(rt.executor(), read_all());
    producer.join();
    ASSERT_EQ(got.size(), kCount);
    for (std::uint64_t i = 0; i < kCount; ++i) EXPECT_EQ(got[i], progress("b", i));
}

TEST(Outbox, ACancelledWaitLosesNoMessage) {
    using namespace asio::experimental::awaitable_operators;
    asio::io_context io;
    auto [sender, receiver] = make_outbox();
    std::size_t winner = 99;
    std::optional<std::string> after;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // The empty queue loses the race and its wait is cancelled.
            auto raced = co_await (receiver.next() || asio::post(io, asio::use_awaitable));
            winner = raced.index();
            sender.push(progress_msg("b", 7));
            auto next = co_await receiver.next();
            if (next) after = **next;
        },
        asio::detached);
    io.run();
    EXPECT_EQ(winner, 1u);
    EXPECT_EQ(after, std::optional<std::string>(progress("b", 7)));
}

// The connection loop's way of waiting: poll, then wait until a push or its own signal ends the wait.
TEST(Outbox, AWaitEndsOnAPushOrOnItsSignalAndTakesNothing) {
    asio::io_context io;
    asio::cancellation_signal interrupt;
    auto [sender, receiver] = make_outbox();
    std::vector<std::string> seen;
    auto note = [&](const OutboxReceiver::Polled& polled) {
        seen.push_back(polled.ended ? "ended" : polled.msg ? **polled.msg : "-");
    };
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            note(receiver.poll());
            asio::post(io, [&] { interrupt.emit(asio::cancellation_type::all); });
            co_await receiver.wait(interrupt.slot());  // ended by the signal: nothing came
            note(receiver.poll());
            asio::post(io, [&] { sender.push(progress_msg("b", 1)); });
            co_await receiver.wait(interrupt.slot());
            interrupt.emit(asio::cancellation_type::all);  // too late: the wait is over, nothing happens
            sender.push(progress_msg("b", 2));
            co_await receiver.wait(interrupt.slot());  // something is there: returns at once
            note(receiver.poll());
            note(receiver.poll());
            { auto gone = std::move(sender); }
            co_await receiver.wait(interrupt.slot());
            note(receiver.poll());
        },
        asio::detached);
    io.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"-", "-", progress("b", 1), progress("b", 2), "ended"}));
}

// The socket read's completion ends the loop's wait from inside the call, on the reader's executor:
// the reader has gone on (here to its next wait) before the call returns, and a message pushed later
// still ends that wait.
TEST(Outbox, WakeHereResumesTheWaitingReaderInsideTheCall) {
    asio::io_context io;
    auto [sender, receiver] = make_outbox();
    std::vector<std::string> steps;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::post(io, [&] {
                steps.push_back("woken");
                receiver.wake_here();
                steps.push_back("returned");
                sender.push(progress_msg("b", 1));
            });
            co_await receiver.wait();
            steps.push_back("resumed");
            co_await receiver.wait();  // the push ends it
            const auto polled = receiver.poll();
            steps.push_back(polled.msg ? **polled.msg : "-");
        },
        asio::detached);
    io.run();
    EXPECT_EQ(steps, (std::vector<std::string>{"woken", "resumed", "returned", progress("b", 1)}));
}

// With a deliverer the broadcaster only hands the message over; the queues are filled when the
// deliverer runs. A phone that registers in between reads the deck itself after registering, so a
// broadcast made before it joined must not reach it late (an older deck after the newer one), while
// one made after it joined must.
TEST(Broadcast, ADelivererFillsTheQueuesInOrderWithWhatCameAfterEachPhoneJoined) {
    asio::io_context deliverer;
    auto devices = new_connected_devices(deliverer.get_executor());
    auto early = connect(*devices, 1);
    broadcast(*devices, progress_msg("b", 0));
    auto [sender, late] = make_outbox();
    EXPECT_FALSE(devices->insert("late", std::move(sender)).has_value());
    broadcast(*devices, progress_msg("b", 1));
    broadcast(*devices, progress_msg("b", 2));
    EXPECT_FALSE(early[0].receiver.poll().msg.has_value());  // nothing done per phone by the broadcaster

    deliverer.run();
    EXPECT_EQ(disconnect(*devices, early[0]), (Msgs{progress("b", 0), progress("b", 1), progress("b", 2)}));
    EXPECT_TRUE(devices->remove("late", late));
    EXPECT_EQ(drain(late), (Msgs{progress("b", 1), progress("b", 2)}));
}

TEST(ConnectedDevices, ANewerConnectionTakesTheEntryAndTheOlderQueueEnds) {
    ConnectedDevices devices;
    auto [old_sender, old_receiver] = make_outbox();
    auto [new_sender, new_receiver] = make_outbox();
    EXPECT_FALSE(devices.insert("d", std::move(old_sender)).has_value());
    broadcast(devices, progress_msg("b", 0));

    auto previous = devices.insert("d", std::move(new_sender));
    ASSERT_TRUE(previous.has_value());
    EXPECT_TRUE(previous->feeds(old_receiver));
    broadcast(devices, progress_msg("b", 1));
    previous.reset();  // the older connection's queue now drains and ends
    EXPECT_EQ(drain(old_receiver), Msgs{progress("b", 0)});

    // The older connection's clean-up must not take the newer entry.
    EXPECT_FALSE(devices.remove("d", old_receiver));
    EXPECT_FALSE(devices.remove("other", new_receiver));
    EXPECT_EQ(collect_connected_devices(devices), std::vector<std::string>{"d"});
    EXPECT_TRUE(devices.remove("d", new_receiver));
    EXPECT_TRUE(collect_connected_devices(devices).empty());
    EXPECT_EQ(drain(new_receiver), Msgs{progress("b", 1)});
}

}  // namespace
}  // namespace qv::transport
