/*
 * Checks how the application in front is found, debounced and reported. The first tests feed names
 * to the debouncer and windows to the lookup directly. The later ones run the whole monitor on a
 * runtime thread while the test thread moves a fake clock. Those tests wait until the monitor is
 * asleep or waiting before they move time again, and this handshake is what makes the number of
 * lookups predictable.
 */
#include "monitors/foreground.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "platform/fake/platform.hpp"
#include "support/eventually.hpp"
#include "util/runtime.hpp"

namespace qv::monitors {
namespace {

using test_support::eventually;

using namespace std::chrono_literals;
using Log = std::vector<std::string>;
using Name = std::optional<std::string>;

TEST(ForegroundDebouncer, ReportsANameSeenOnTwoPollsInARow) {
    struct Case {
        const char* note;
        std::vector<Name> polls;
        std::vector<Name> reports;  // one per poll
    };
    const Name none;
    // A report comes on the second sighting of a name other than the one last reported. In A, A,
    // B, none, B the gap leaves B as candidate, so the fifth poll confirms it. In A, A, B, A, B
    // the return of A drops B, so the last B is a first sighting again and nothing is reported.
    const Case cases[] = {
        {"A stays in front", {"A", "A", "A", "A"}, {none, "A", none, none}},
        {"no name at all", {none, none}, {none, none}},
        {"B once, then A again", {"A", "A", "B", "A", "B"}, {none, "A", none, none, none}},
        {"a poll without a name neither counts nor breaks",
         {"A", "A", "B", none, "B"},
         {none, "A", none, none, "B"}},
        {"B then C twice", {"A", "A", "B", "C", "C"}, {none, "A", none, none, "C"}},
        {"back to A after B", {"A", "A", "B", "B", "A", "A"}, {none, "A", none, "B", none, "A"}},
        {"names are compared exactly", {"a", "A", "A"}, {none, none, "A"}},
        {"dropped candidate starts again",
         {"A", "A", "B", "A", "B", "B"},
         {none, "A", none, none, none, "B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        // One debouncer lives through all polls of a case, because the candidate and the last
        // reported name carry over between calls.
        ForegroundDebouncer debouncer;
        std::vector<Name> reports;
        for (const auto& poll : c.polls) reports.push_back(debouncer.on_poll(poll));
        EXPECT_EQ(reports, c.reports);
    }
}

TEST(ForegroundAppName, NamesTheProcessOfTheWindowInFront) {
    struct Case {
        const char* note;
        std::optional<platform::ActiveWindow> window;
        bool display_fails;
        Name name;
        Log calls;
    };
    // The expected calls show where the lookup stops. A pid of 0 ends it before a process is read,
    // while pid 77 is read and not found. All the failures give an empty name, not an error.
    const Case cases[] = {
        {"window of a running process",
         platform::ActiveWindow{42, "Título"},
         false,
         "gedit",
         {"active window", "read process 42"}},
        {"nothing in front", std::nullopt, false, std::nullopt, {"active window"}},
        {"window without a pid", platform::ActiveWindow{0, "x"}, false, std::nullopt, {"active window"}},
        {"process already ended",
         platform::ActiveWindow{77, "x"},
         false,
         std::nullopt,
         {"active window", "read process 77"}},
        {"display unreachable", platform::ActiveWindow{42, "x"}, true, std::nullopt, {"active window"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        platform::FakePlatform fake;
        fake.processes.set_processes({{1, "init", ""}, {42, "gedit", "/usr/bin/gedit"}});
        // Index 0 makes the very first window query fail. The query is still logged, and the
        // window pushed below does not lead to a process read.
        if (c.display_fails) fake.foreground.fail_at = 0;
        fake.foreground.push(c.window);
        platform::ProcessTable table(fake.processes);
        EXPECT_EQ(foreground_app_name(fake.foreground, table), c.name);
        EXPECT_EQ(fake.calls(), c.calls);  // only the window's own process is read
    }
}

TEST(ForegroundAppName, RefreshesOnlyTheForegroundEntryOfItsTable) {
    platform::FakePlatform fake;
    fake.processes.set_processes({{5, "old", ""}, {42, "gedit", ""}});
    platform::ProcessTable table(fake.processes);
    ASSERT_TRUE(table.refresh().ok());
    // The system's processes now differ from the table in two ways: pid 5 has been replaced by pid
    // 6, and pid 42 has a new name. The lookup must pick up the second change only.
    fake.processes.set_processes({{6, "new", ""}, {42, "gedit-renamed", ""}});
    fake.foreground.push(platform::ActiveWindow{42, ""});
    EXPECT_EQ(foreground_app_name(fake.foreground, table), "gedit-renamed");
    // Still two entries: pid 6 was not added and pid 5 not dropped. The size is asserted first
    // because the next line indexes the list.
    ASSERT_EQ(table.entries().size(), 2u);
    EXPECT_EQ(table.entries()[0].name, "old");  // untouched
}

TEST(RunForegroundMonitor, EmitsTheNameAfterTwoEqualPollsOnly) {
    platform::FakePlatform fake;
    fake.processes.set_processes({{42, "gedit", ""}, {43, "Code – OSS", ""}});
    // One window per poll. The second poll confirms "gedit" and the third adds nothing. The fourth
    // makes 43 the candidate, the fifth has no pid and leaves it standing, and the sixth confirms
    // it.
    for (int pid : {42, 42, 42, 43, 0, 43}) fake.foreground.push(platform::ActiveWindow{pid, ""});
    fake.events.fail_at = 0;  // a failed emit is not retried
    // The deleter does nothing because the sink is a member of fake, which stays its owner; a
    // normal shared_ptr would try to delete it.
    auto sink = std::shared_ptr<platform::EventSink>(&fake.events, [](platform::EventSink*) {});
    // Declared after fake and sink, so it is destroyed before them, while the objects its
    // coroutine works with still exist.
    Runtime rt(1);
    asio::co_spawn(
        rt.executor(),
        run_foreground_monitor(ForegroundMonitorDeps{sink, fake.foreground, fake.processes, fake.clock}),
        asio::detached);

    // A sleep precedes the first poll and another follows each poll, hence one sleep more than
    // polls: after poll 6 there are 7. Requiring a current sleeper as well means the next advance
    // finds the monitor parked instead of racing with its thread.
    const auto polls_done = [&](std::size_t polls) {
        return eventually(
            [&] { return fake.clock.calls().size() == polls + 1 && fake.clock.sleeping() == 1; });
    };
    ASSERT_TRUE(polls_done(0));  // the first lookup waits one period
    EXPECT_TRUE(fake.calls().empty());
    for (std::size_t poll = 1; poll <= 6; ++poll) {
        fake.clock.advance(800ms);
        ASSERT_TRUE(polls_done(poll));
    }
    rt.stop();
    Log events;
    for (const auto& call : fake.events.calls()) events.push_back(call);
    // The failed emit of "gedit" is in the log once: the attempt counts, and the third poll does
    // not repeat it.
    EXPECT_EQ(events, (Log{"foreground-app-changed \"gedit\"", "foreground-app-changed \"Code – OSS\""}));
    EXPECT_EQ(fake.clock.calls(), Log(7, "sleep 800ms"));
}

TEST(RunForegroundMonitor, OnceNothingIsLeftToConfirmOnlyAChangeOfTheWindowInFrontBringsALookup) {
    platform::FakePlatform fake;
    fake.processes.set_processes({{42, "gedit", ""}, {43, "vlc", ""}});
    // Makes the fake able to announce window changes, so the monitor can wait for one instead of
    // polling on.
    fake.foreground.hear_changes();
    for (int pid : {42, 42}) fake.foreground.push(platform::ActiveWindow{pid, ""});
    auto sink = std::shared_ptr<platform::EventSink>(&fake.events, [](platform::EventSink*) {});
    Runtime rt(1);
    asio::co_spawn(
        rt.executor(),
        run_foreground_monitor(ForegroundMonitorDeps{sink, fake.foreground, fake.processes, fake.clock}),
        asio::detached);
    const auto lookups = [&] { return fake.foreground.calls().size(); };
    const auto asleep_after = [&](std::size_t sleeps) {
        return eventually([&] { return fake.clock.calls().size() == sleeps && fake.clock.sleeping() == 1; });
    };

    ASSERT_TRUE(asleep_after(1));
    fake.clock.advance(800ms);
    ASSERT_TRUE(asleep_after(2));
    fake.clock.advance(800ms);  // the second sighting: reported
    ASSERT_TRUE(asleep_after(3));
    // This period ends without a lookup: the name is already confirmed, so the monitor goes from
    // sleeping to waiting for a change.
    fake.clock.advance(800ms);
    ASSERT_TRUE(eventually([&] { return fake.foreground.waiting(); }));
    // Nobody sleeps on the clock now, so ten periods pass without a lookup and the count stays at
    // the two that confirmed "gedit".
    for (int period = 0; period < 10; ++period) fake.clock.advance(800ms);
    EXPECT_EQ(lookups(), 2u);
    EXPECT_EQ(fake.clock.sleeping(), 0u);

    // Another window in front: looked at at once, confirmed one period later, then quiet again.
    for (int pid : {43, 43}) fake.foreground.push(platform::ActiveWindow{pid, ""});
    // The windows are pushed before the change is announced, because the lookup follows at once,
    // without a sleep in front of it. It is the third lookup, and the fourth sleep begins after
    // it.
    fake.foreground.change();
    ASSERT_TRUE(asleep_after(4));
    EXPECT_EQ(lookups(), 3u);
    fake.clock.advance(800ms);
    ASSERT_TRUE(asleep_after(5));
    fake.clock.advance(800ms);
    // waits() separates this second wait from the first, which waiting() alone could not do.
    ASSERT_TRUE(eventually([&] { return fake.foreground.waiting() && fake.foreground.waits() == 2; }));
    rt.stop();
    EXPECT_EQ(lookups(), 4u);
    EXPECT_EQ(fake.events.calls(),
              (Log{"foreground-app-changed \"gedit\"", "foreground-app-changed \"vlc\""}));
}

}  // namespace
}  // namespace qv::monitors
