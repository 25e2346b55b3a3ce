/*
 * Checks the one-shot channel that carries a callback's outcome to a waiting coroutine, and the
 * map that holds the sending half under an execution id until it is taken, removed or, for a
 * button's entry, too old. wait_with runs a whole wait on its own io_context, and both the channel
 * cases and the taken-or-removed test go through it. The lifetime test passes its own times to
 * insert, so it needs no sleeping.
 */
#include "webhook/pending_execs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "net/one_shot.hpp"

namespace qv::webhook {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using net::make_one_shot;
using net::OneShotReceived;
using net::OneShotReceiver;
using net::OneShotSender;
using Received = OneShotReceived<CallbackOutcome>;
using End = Received::End;

// Runs one wait on a private io_context; `act` runs on the same context before or during the wait.
Received wait_with(std::chrono::milliseconds limit,
                   const std::function<void(asio::io_context&, OneShotSender<CallbackOutcome>&)>& act) {
    asio::io_context io;
    auto [sender, receiver] = make_one_shot<CallbackOutcome>(io.get_executor());
    // The receiver and the limit are parameters, not captures, so they are moved into the
    // coroutine's frame and live as long as the wait does.
    auto task = [](OneShotReceiver<CallbackOutcome> r,
                   std::chrono::milliseconds l) -> asio::awaitable<Received> {
        co_return co_await r.receive_for(l);
    };
    // The coroutine is only queued here and starts inside io.run(). What `act` does directly
    // therefore comes before the wait, and what it schedules on the context, such as a timer, can
    // come during it.
    auto future = asio::co_spawn(io, task(std::move(receiver), limit), asio::use_future);
    act(io, sender);
    // Returns when no work is left, so the future is ready by then. `sender` lives until this
    // function ends: if `act` leaves it alone, only the time limit can end the wait.
    io.run();
    return future.get();
}

TEST(OneShot, TellsAValueFromADroppedSenderAndFromTheTimeLimit) {
    const CallbackOutcome sent{"error", "falló"};
    struct Case {
        const char* name;
        std::function<void(asio::io_context&, OneShotSender<CallbackOutcome>&)> act;
        End end;
    };
    const Case cases[] = {
        {"sent before the wait", [&](auto&, auto& s) { EXPECT_TRUE(s.send(sent)); }, End::received},
        // The delay only moves the send into the wait; the outcome is the same either way.
        {"sent during the wait",
         [&](asio::io_context& io, OneShotSender<CallbackOutcome>& s) {
             // The handler's copy of the pointer keeps the timer alive after this lambda returns.
             // A destroyed timer would cancel its wait, and the handler, which ignores the error
             // code, would send at once.
             auto timer = std::make_shared<asio::steady_timer>(io, 20ms);
             timer->async_wait([timer, &s, &sent](auto) { EXPECT_TRUE(s.send(sent)); });
         },
         End::received},
        {"dropped before the wait", [](auto&, auto& s) { OneShotSender<CallbackOutcome> gone(std::move(s)); },
         End::sender_dropped},
        {"dropped during the wait",
         [](asio::io_context& io, OneShotSender<CallbackOutcome>& s) {
             auto timer = std::make_shared<asio::steady_timer>(io, 20ms);
             timer->async_wait([timer, &s](auto) { OneShotSender<CallbackOutcome> gone(std::move(s)); });
         },
         End::sender_dropped},
        {"replaced by assignment",
         [](asio::io_context& io, OneShotSender<CallbackOutcome>& s) {
             // `other` belongs to a second channel. Assigning it over `s` gives up the first
             // channel's sender, which the waiting receiver must see as a drop.
             auto [other, unused] = make_one_shot<CallbackOutcome>(io.get_executor());
             s = std::move(other);
         },
         End::sender_dropped},
        {"nothing comes", [](auto&, auto&) {}, End::timed_out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Long enough never to win against a sender that acts; short for the case with no sender.
        const auto limit = c.end == End::timed_out ? 10ms : 10'000ms;
        const auto received = wait_with(limit, c.act);
        EXPECT_EQ(received.end, c.end);
        if (c.end == End::received) {
            ASSERT_TRUE(received.value.has_value());
            EXPECT_EQ(*received.value, sent);
        } else {
            EXPECT_FALSE(received.value.has_value());
        }
    }
}

// The io_context never runs here: send gives its result at once. The second send fails although
// nobody has read the first value yet.
TEST(OneShot, SendsAtMostOnceAndFailsWhenNobodyListens) {
    asio::io_context io;
    {
        auto [sender, receiver] = make_one_shot<CallbackOutcome>(io.get_executor());
        EXPECT_TRUE(sender.send({"ok", std::nullopt}));
        EXPECT_FALSE(sender.send({"ok", std::nullopt}));
    }
    {
        auto [sender, receiver] = make_one_shot<CallbackOutcome>(io.get_executor());
        { OneShotReceiver<CallbackOutcome> gone(std::move(receiver)); }
        // The receiver was moved into a scope that ended at once, so it no longer exists and send
        // reports that the value reaches nobody.
        EXPECT_FALSE(sender.send({"ok", std::nullopt}));
    }
}

// take hands the entry out and erases it, so a callback that arrives twice finds it once. remove
// tells whether there was an entry; unknown and empty ids are plain misses, not errors.
TEST(PendingExecs, HandsOutEachEntryOnce) {
    PendingExecs pending;
    pending.insert("e1", PendingExec{std::nullopt, "b1"});
    pending.insert("e2", PendingExec{std::nullopt, "b2"});
    EXPECT_TRUE(pending.contains("e1"));
    EXPECT_EQ(pending.size(), 2u);

    auto taken = pending.take("e1");
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->button_id, "b1");
    EXPECT_FALSE(taken->notify.has_value());
    EXPECT_FALSE(pending.take("e1").has_value());
    EXPECT_FALSE(pending.contains("e1"));

    EXPECT_FALSE(pending.remove("unknown"));
    EXPECT_FALSE(pending.take("").has_value());
    EXPECT_TRUE(pending.remove("e2"));
    EXPECT_EQ(pending.size(), 0u);
}

// The map owns the sender once it is moved in. Taking the entry passes the sender on for use,
// while removing the entry destroys it, and the waiting side then ends with sender_dropped instead
// of running to its ten-second limit.
TEST(PendingExecs, TakenSenderReachesItsStepAndARemovedOneIsDropped) {
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "removed" : "taken");
        PendingExecs pending;
        const auto received = wait_with(10'000ms, [&](asio::io_context&, OneShotSender<CallbackOutcome>& s) {
            pending.insert("e", PendingExec{std::move(s), std::nullopt});
            if (remove) {
                EXPECT_TRUE(pending.remove("e"));
            } else {
                auto entry = pending.take("e");
                ASSERT_TRUE(entry && entry->notify);
                EXPECT_FALSE(entry->button_id.has_value());
                EXPECT_TRUE(entry->notify->send({"ok", "hecho"}));
            }
        });
        EXPECT_EQ(received.end, remove ? End::sender_dropped : End::received);
        if (!remove) {
            EXPECT_EQ(*received.value, (CallbackOutcome{"ok", "hecho"}));
        }
        EXPECT_EQ(pending.size(), 0u);
    }
}

// Old entries go during an insert, judged by the time given to it. At t0 + 1h, "old-button" is
// exactly one hour old and stays; at t0 + 1h + 1s it is past the limit and goes, while
// "edge-button", inserted a second later, is now the one at exactly one hour. "old-step" is as old
// as "old-button" but holds a sender, so age does not remove it. Four entries remain.
TEST(PendingExecs, DropsOnlyButtonEntriesPastTheirLifetime) {
    asio::io_context io;
    // A fixed point instead of now() makes the ages below exact.
    const auto t0 = PendingExecs::Clock::time_point{} + 1000h;
    PendingExecs pending(1h);
    auto [sender, receiver] = make_one_shot<CallbackOutcome>(io.get_executor());
    pending.insert("old-button", PendingExec{std::nullopt, "b"}, t0);
    pending.insert("old-step", PendingExec{std::move(sender), std::nullopt}, t0);
    pending.insert("edge-button", PendingExec{std::nullopt, "b"}, t0 + 1s);

    pending.insert("new", PendingExec{std::nullopt, "b"}, t0 + 1h);  // exactly the lifetime: kept
    EXPECT_TRUE(pending.contains("old-button"));

    pending.insert("newer", PendingExec{std::nullopt, "b"}, t0 + 1h + 1s);
    EXPECT_FALSE(pending.contains("old-button"));
    EXPECT_TRUE(pending.contains("edge-button"));
    EXPECT_TRUE(pending.contains("old-step"));  // a step removes its own entry
    EXPECT_EQ(pending.size(), 4u);
    EXPECT_EQ(PendingExecs::kButtonEntryLifetime, 24h);
}

}  // namespace
}  // namespace qv::webhook
