/*
 * Checks the path of a pairing request from the waiting list to the connection that waits for its
 * answer. A test makes a decision channel, stores the sender in PendingPairings under a request id
 * and keeps the receiver as the phone's side. Taking, removing, replacing, refusing or answering
 * the request then decides the fate of the sender, and the receiver shows the result: a decision,
 * or a dropped sender, which counts as a refusal. The last test runs wait_for_decision itself,
 * with the io_context on a second thread.
 */
#include "pairing/pending_pairings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "unit/pairing/pairing_hub.hpp"

namespace qv::pairing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using End = net::OneShotReceived<bool>::End;

// How a wait ended together with what arrived, comparable in one step. The value is empty when the
// sender was dropped, which keeps that case apart from a received false.
struct Heard {
    End end;
    std::optional<bool> value;
    bool operator==(const Heard&) const = default;
};

// What a waiting connection hears; only call once its sender has sent or gone, so it never waits.
Heard heard_by(asio::io_context& io, DecisionReceiver receiver) {
    // The receiver is a by-value parameter, so it moves into the coroutine's frame and lives as
    // long as the wait does.
    auto listen = [](DecisionReceiver r) -> asio::awaitable<Heard> {
        // The 10 seconds are only an upper bound that keeps a broken test from hanging; a sent
        // value or a dropped sender ends the wait at once.
        const auto received = co_await r.receive_for(10s);
        co_return Heard{received.end, received.value};
    };
    auto future = asio::co_spawn(io, listen(std::move(receiver)), asio::use_future);
    // An io_context that ran out of work stays stopped, and run() would then return without doing
    // anything. Tests call this helper several times on one context, so it has to be restarted
    // first.
    io.restart();
    io.run();
    return future.get();
}

// Orders a copy by request id, so that comparisons do not depend on the order in which the pending
// list hands out its entries.
std::vector<PairingRequest> sorted(std::vector<PairingRequest> requests) {
    std::sort(requests.begin(), requests.end(),
              [](const auto& a, const auto& b) { return a.request_id < b.request_id; });
    return requests;
}

std::string json_of(const PairingRequest& request) {
    JsonWriter out;
    serialize_pairing_request(request, out);
    return out.take();
}

TEST(PairingRequestJson, WritesTheIdBeforeTheName) {
    struct Case {
        PairingRequest request;
        const char* json;
    };
    // Letters outside ASCII must pass through unchanged, while the quote and the newline in the
    // last name must be escaped.
    const Case cases[] = {
        {{"5f0c…", "Móvil de Ana"}, R"({"request_id":"5f0c…","device_name":"Móvil de Ana"})"},
        {{"z", "a"}, R"({"request_id":"z","device_name":"a"})"},
        {{"", "\"\n"}, R"({"request_id":"","device_name":"\"\n"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json_of(c.request), c.json);
    }
}

TEST(PendingPairings, KeepsEachRequestUntilItIsTakenOrRemoved) {
    // Declared first and so destroyed last, after the channels that were made with its executor.
    asio::io_context io;
    PendingPairings pending;
    std::map<std::string, DecisionReceiver> waiting;
    // The first element spells out its type so that the list's type can be deduced; the other
    // braces then convert to the same pair.
    for (const auto& [id, name] : {std::pair{"r-1", "Pixel"}, {"r-2", "iPhone"}, {"r-3", "Pixel"}}) {
        auto [sender, receiver] = make_decision_channel(io.get_executor());
        pending.insert(id, PendingPairing{name, std::move(sender)});
        waiting.emplace(id, std::move(receiver));
    }
    EXPECT_EQ(sorted(collect_pending_requests(pending)),
              (std::vector<PairingRequest>{{"r-1", "Pixel"}, {"r-2", "iPhone"}, {"r-3", "Pixel"}}));

    // Taking moves the entry out with its sender, so a second take of the same id finds nothing,
    // just like an unknown id.
    auto taken = pending.take("r-1");
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->device_name, "Pixel");
    EXPECT_FALSE(pending.take("r-1").has_value());
    EXPECT_FALSE(pending.take("unknown").has_value());
    EXPECT_TRUE(pending.remove("r-2"));
    EXPECT_FALSE(pending.remove("r-2"));
    EXPECT_EQ(pending.requests(), (std::vector<PairingRequest>{{"r-3", "Pixel"}}));

    // A repeated id replaces the older request, whose connection then hears a refusal.
    auto [newer, newer_receiver] = make_decision_channel(io.get_executor());
    pending.insert("r-3", PendingPairing{"Tablet", std::move(newer)});
    EXPECT_EQ(pending.requests(), (std::vector<PairingRequest>{{"r-3", "Tablet"}}));
    EXPECT_EQ(heard_by(io, std::move(waiting.at("r-3"))), (Heard{End::sender_dropped, std::nullopt}));

    // Taken entries still hold their sender; removed ones dropped theirs.
    EXPECT_TRUE(taken->responder.send(true));
    // The decision was sent while nobody was listening, so this also shows that the channel keeps
    // a value until it is received.
    EXPECT_EQ(heard_by(io, std::move(waiting.at("r-1"))), (Heard{End::received, true}));
    EXPECT_EQ(heard_by(io, std::move(waiting.at("r-2"))), (Heard{End::sender_dropped, std::nullopt}));
    // What remains is the replacement stored under r-3; replacing did not add a second entry.
    EXPECT_EQ(pending.size(), 1u);
}

TEST(PendingPairings, RefusesRequestsBeyondItsCapacity) {
    struct Case {
        std::size_t capacity;
        std::vector<bool> inserted;  // for r-1, r-2, r-3 in this order
    };
    // Slots fill in order of arrival: with capacity 1, r-1 is accepted and r-2 and r-3 are
    // refused, so one entry is kept.
    const Case cases[] = {
        {0, {false, false, false}},
        {1, {true, false, false}},
        {2, {true, true, false}},
        {kPendingPairingsMax, {true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        asio::io_context io;
        PendingPairings pending(c.capacity);
        std::vector<DecisionReceiver> waiting;
        std::vector<bool> inserted;
        for (const char* id : {"r-1", "r-2", "r-3"}) {
            auto [sender, receiver] = make_decision_channel(io.get_executor());
            inserted.push_back(pending.insert(id, PendingPairing{"Pixel", std::move(sender)}));
            // Pushed for refused requests too, so that the same index picks a request's result and
            // its receiver.
            waiting.push_back(std::move(receiver));
        }
        EXPECT_EQ(inserted, c.inserted);
        const auto kept = static_cast<std::size_t>(std::count(inserted.begin(), inserted.end(), true));
        EXPECT_EQ(pending.size(), kept);
        // A refused request's waiting side hears a refusal at once.
        for (std::size_t i = 0; i < inserted.size(); ++i) {
            if (!inserted[i]) {
                EXPECT_EQ(heard_by(io, std::move(waiting[i])), (Heard{End::sender_dropped, std::nullopt}));
            }
        }
        // A full list still lets a request be replaced under its own id.
        if (kept > 0) {
            // If anything was kept, r-1 was, because it came first. Reusing its id must succeed at
            // full capacity and leave the size as it was.
            auto [sender, receiver] = make_decision_channel(io.get_executor());
            EXPECT_TRUE(pending.insert("r-1", PendingPairing{"Tablet", std::move(sender)}));
            EXPECT_EQ(pending.size(), kept);
        }
    }
}

TEST(AnswerPairingRequest, DeliversTheDecisionOnceAndTellsTheDesktop) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, bool>> answers;  // request id, decision; in this order
        std::vector<const char*> errors;                    // one per answer, "" for success
        bool phone_gone = false;                            // r-1's connection dropped its receiver
        Heard r1;                                           // what r-1's connection hears
        std::vector<PairingRequest> left;
        Lines events;
    };
    const Heard approved{End::received, true};
    const Heard rejected{End::received, false};
    const Heard nothing{End::sender_dropped, std::nullopt};  // entry dropped at the end of the case
    // In "answered twice" the first answer removes r-1, so the second gets the error an unknown id
    // gets. It adds no second event, and the phone still hears the first decision, true.
    const Case cases[] = {
        {"approve", {{"r-1", true}}, {""}, false, approved, {{"r-2", "iPhone"}}, {"devices-changed null"}},
        {"reject", {{"r-1", false}}, {""}, false, rejected, {{"r-2", "iPhone"}}, {"devices-changed null"}},
        {"unknown id",
         {{"r-9", true}},
         {"solicitud no encontrada"},
         false,
         nothing,
         {{"r-1", "Pixel"}, {"r-2", "iPhone"}},
         {}},
        {"answered twice",
         {{"r-1", true}, {"r-1", false}},
         {"", "solicitud no encontrada"},
         false,
         approved,
         {{"r-2", "iPhone"}},
         {"devices-changed null"}},
        // The phone's connection has gone: the decision is dropped, the answer still succeeds.
        {"phone gone", {{"r-1", true}}, {""}, true, nothing, {{"r-2", "iPhone"}}, {"devices-changed null"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::PairingHub hub;
        asio::io_context io;
        std::map<std::string, DecisionReceiver> waiting;
        for (const auto& [id, name] : {std::pair{"r-1", "Pixel"}, {"r-2", "iPhone"}}) {
            auto [sender, receiver] = make_decision_channel(io.get_executor());
            hub.deps.pending->insert(id, PendingPairing{name, std::move(sender)});
            waiting.emplace(id, std::move(receiver));
        }
        // Destroys the receiver before the answer is given, so the decision has nowhere to go.
        if (c.phone_gone) waiting.erase("r-1");

        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            const auto outcome = answer_pairing_request(hub.deps, c.answers[i].first, c.answers[i].second);
            EXPECT_EQ(outcome.ok() ? "" : outcome.error(), std::string(c.errors[i]));
        }
        // The list must be compared before it is replaced below. That replacement is needed
        // because r-2 is never answered: with its sender still alive, listening would run to the
        // time limit.
        EXPECT_EQ(sorted(hub.deps.pending->requests()), c.left);
        EXPECT_EQ(hub.events->calls(), c.events);

        // Every entry still waiting is dropped now, so each connection has heard its final word.
        hub.deps.pending = std::make_shared<PendingPairings>();
        // With the phone gone there is no r-1 receiver left in the map, and at() would throw.
        if (!c.phone_gone) {
            EXPECT_EQ(heard_by(io, std::move(waiting.at("r-1"))), c.r1);
        }
        EXPECT_EQ(heard_by(io, std::move(waiting.at("r-2"))), nothing) << "the other request heard something";
    }
}

TEST(WaitForDecision, IsTrueOnlyForAnApproval) {
    struct Case {
        const char* name;
        std::optional<bool> decision;  // nothing: the desktop side drops its sender
        bool before_the_wait;
        bool expected;
    };
    const Case cases[] = {
        {"approved during the wait", true, false, true},
        {"approved before the wait", true, true, true},  // the answer waits in the channel
        {"rejected", false, false, false},
        {"sender dropped", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        auto [sender, receiver] = make_decision_channel(io.get_executor());
        // Plays the desktop's side, either sending the decision or giving up the sender, at the
        // moment the case asks for.
        auto answer = [&sender, &c] {
            if (c.decision) {
                (void)sender.send(*c.decision);
            } else {
                // Moving the sender into a local destroys it at the end of this block. Left in the
                // outer scope, it would outlive the wait it is meant to end.
                DecisionSender gone(std::move(sender));
            }
        };
        if (c.before_the_wait) answer();
        // Spawned before the thread starts, so run() finds work instead of returning at once, and
        // it returns when the coroutine has finished.
        auto future = asio::co_spawn(io, wait_for_decision(std::move(receiver)), asio::use_future);
        std::thread runner([&io] { io.run(); });
        // Sent from this thread while the other runs the context. The answer may still arrive
        // before the coroutine starts listening; the expected result is the same either way.
        if (!c.before_the_wait) answer();
        // Joining first means the coroutine is done when get() is called, and a thread must be
        // joined before it is destroyed.
        runner.join();
        EXPECT_EQ(future.get(), c.expected);
    }
}

}  // namespace
}  // namespace qv::pairing
