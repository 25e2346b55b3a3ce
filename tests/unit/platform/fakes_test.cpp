/*
 * Exercises the in-memory platform fakes, along with the event fan-out and the real steady clock.
 * Calls on a fake are noted as text lines, which the tests compare with the expected ones; answers
 * and failures are set on the fake before the call that should meet them. The clock tests run
 * coroutines on an io_context: fake time moves only through advance(), and the context is polled
 * afterwards so that woken sleepers can go on.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>

#include "platform/fake/platform.hpp"

namespace qv::platform {
namespace {

namespace asio = boost::asio;

// An argument stays bare if plain and is quoted when it is empty or holds a space; inside the
// quotes, backslashes and quotes gain a backslash. The event payload is logged as it came, and the
// run timeout leaves no trace in the line.
TEST(FakePlatform, RecordsEachCallAsOneLineInOneSharedLog) {
    FakePlatform fake;
    Platform& platform = fake;
    struct Case {
        std::function<bool(Platform&)> call;  // whether it succeeded
        const char* line;
    };
    const Case cases[] = {
        {[](Platform& p) {
             return p.launcher.spawn_detached("notepad", {"a.txt", "b.txt"}).ok();
         },
         "spawn notepad a.txt b.txt"},
        {[](Platform& p) {
             return p.launcher.spawn_detached("sh", {"-c", "exit 3", ""}, "/tmp").ok();
         },
         R"(spawn sh -c "exit 3" "" in /tmp)"},
        {[](Platform& p) {
             return p.launcher.run_and_wait("systemctl", {"suspend"}, std::chrono::seconds(10)).ok();
         },
         "run systemctl suspend"},
        {[](Platform& p) { return p.launcher.open_with_default_handler(R"(C:\a "b".txt)").ok(); },
         R"(open "C:\\a \"b\".txt")"},
        {[](Platform& p) { return p.processes.list_processes().ok(); }, "list processes"},
        {[](Platform& p) { return !p.processes.read_process(42); }, "read process 42"},
        {[](Platform& p) { return p.foreground.active_window().ok(); }, "active window"},
        {[](Platform& p) { return p.events.emit("state-changed", R"({"key":"k","value":"running"})").ok(); },
         R"(state-changed {"key":"k","value":"running"})"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_TRUE(c.call(platform));
        expected.push_back(c.line);
    }
    EXPECT_EQ(fake.calls(), expected);
    EXPECT_EQ(fake.events.calls(), std::vector<std::string>{expected.back()});  // and each fake its own
}

// fail_at counts from zero: with fail_at 1, calls 0 and 2 succeed and call 1 gives the simulated
// error. The log still holds three lines, since the failing call is noted as well.
TEST(FakePlatform, FailsExactlyTheChosenCallAfterRecordingIt) {
    struct Case {
        const char* what;
        std::function<Recorder&(FakePlatform&)> fake;
        std::function<std::optional<std::string>(Platform&)> call;  // the error, if any
    };
    auto error_of = [](const auto& result) -> std::optional<std::string> {
        return result.ok() ? std::nullopt : std::optional(result.error());
    };
    // The explicit Recorder& return type is needed: a deduced one would drop the reference, and
    // fail_at could not be set on the fake inside f.
    const Case cases[] = {
        {"spawn", [](FakePlatform& f) -> Recorder& { return f.launcher; },
         [&](Platform& p) { return error_of(p.launcher.spawn_detached("x", {})); }},
        {"run", [](FakePlatform& f) -> Recorder& { return f.launcher; },
         [&](Platform& p) { return error_of(p.launcher.run_and_wait("x", {}, std::chrono::seconds(1))); }},
        {"open", [](FakePlatform& f) -> Recorder& { return f.launcher; },
         [&](Platform& p) { return error_of(p.launcher.open_with_default_handler("x")); }},
        {"list", [](FakePlatform& f) -> Recorder& { return f.processes; },
         [&](Platform& p) { return error_of(p.processes.list_processes()); }},
        {"active", [](FakePlatform& f) -> Recorder& { return f.foreground; },
         [&](Platform& p) { return error_of(p.foreground.active_window()); }},
        {"emit", [](FakePlatform& f) -> Recorder& { return f.events; },
         [&](Platform& p) { return error_of(p.events.emit("e", "null")); }},
    };
    for (const auto& c : cases) {
        for (int fail_at = 0; fail_at < 3; ++fail_at) {
            SCOPED_TRACE(std::string(c.what) + " failing call " + std::to_string(fail_at));
            // A fresh platform each round, so that the call count fail_at refers to starts at
            // zero.
            FakePlatform fake;
            c.fake(fake).fail_at = fail_at;
            for (int call = 0; call < 3; ++call) {
                const auto error = c.call(fake);
                EXPECT_EQ(error,
                          call == fail_at ? std::optional<std::string>("fallo simulado") : std::nullopt);
            }
            EXPECT_EQ(fake.calls().size(), 3u);
        }
    }
}

// start_failures is keyed by program and hits both spawn_detached and run_and_wait; open_failures
// is keyed by target and is separate, so opening notepad succeeds while starting it fails.
TEST(FakeProcessLauncher, AnswersWhatTheTestProgrammed) {
    FakeProcessLauncher launcher;
    launcher.start_failures["notepad"] = "No such file or directory (os error 2)";
    launcher.open_failures["ms-settings:display"] = "Launcher \"gio\" failed with exit status: 2";
    RunOutput refused;
    refused.exit_code = 1;
    refused.err = "denegado\n";
    // The refused start of notepad below does not use up this output: the first loginctl run gets
    // exit code 1, and the second, with nothing left in the queue, gets the default 0 and no error
    // text.
    launcher.run_outputs.push_back(refused);

    EXPECT_EQ(launcher.spawn_detached("notepad", {}).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(launcher.run_and_wait("notepad", {}, std::chrono::seconds(1)).error(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(launcher.open_with_default_handler("ms-settings:display").error(),
              "Launcher \"gio\" failed with exit status: 2");
    EXPECT_TRUE(launcher.open_with_default_handler("notepad").ok());
    const auto first = launcher.run_and_wait("loginctl", {"lock-session"}, std::chrono::seconds(1));
    const auto second = launcher.run_and_wait("loginctl", {"lock-session"}, std::chrono::seconds(1));
    EXPECT_EQ(first->exit_code, 1);
    EXPECT_EQ(first->err, "denegado\n");
    EXPECT_EQ(second->exit_code, 0);
    EXPECT_EQ(second->err, "");
    EXPECT_EQ(launcher.calls().size(), 6u);  // failed starts are recorded too
}

// The answer has two layers: the call itself succeeds, and the value inside may be no window at
// all. A window with pid 0 and an empty title is still a window, distinct from nullopt; the fourth
// call finds the script used up.
TEST(FakeForegroundWindow, AnswersItsScriptThenNothing) {
    FakeForegroundWindow foreground;
    foreground.push(ActiveWindow{12, "Editor"});
    foreground.push(std::nullopt);
    foreground.push(ActiveWindow{0, ""});
    const std::optional<ActiveWindow> expected[] = {ActiveWindow{12, "Editor"}, std::nullopt,
                                                    ActiveWindow{0, ""}, std::nullopt};
    for (const auto& answer : expected) EXPECT_EQ(*foreground.active_window(), answer);
}

TEST(FanOutEventSink, GivesEveryEventToEverySinkAndReportsTheFirstFailure) {
    auto first = std::make_shared<FakeEventSink>();
    auto second = std::make_shared<FakeEventSink>();
    auto third = std::make_shared<FakeEventSink>();
    // Both fail on their second event, b. The third sink still logs it after the second has
    // failed, so a failure does not end the round.
    second->fail_at = 1;
    third->fail_at = 1;
    FanOutEventSink fan_out;
    EXPECT_TRUE(fan_out.emit("nadie", "1").ok());  // no sinks yet
    fan_out.add(first);
    fan_out.add(std::make_shared<NullEventSink>());
    fan_out.add(second);
    fan_out.add(third);
    EXPECT_TRUE(fan_out.emit("a", "1").ok());
    EXPECT_EQ(fan_out.emit("b", "\"dos\"").error(), "fallo simulado");
    for (const auto& sink : {first, second, third})
        EXPECT_EQ(sink->calls(), (std::vector<std::string>{"a 1", "b \"dos\""}));
}

// Notes the name on waking, or the name with a suffix if the sleep ends in a system_error. The
// name is taken by value so that it lives in the coroutine frame; clock and woke are references
// and must outlive the coroutine.
asio::awaitable<void> sleep_then_note(Clock& clock, Clock::duration d, std::vector<std::string>& woke,
                                      std::string name) {
    try {
        co_await clock.sleep_for(d);
        woke.push_back(name);
    } catch (const boost::system::system_error&) {
        woke.push_back(name + " cancelado");
    }
}

TEST(FakeClock, WakesSleepersOnlyWhenTheTimeIsAdvancedToTheirDeadline) {
    using namespace std::chrono_literals;
    asio::io_context io;
    FakeClock clock;
    const auto start = clock.now();
    std::vector<std::string> woke;
    asio::co_spawn(io, sleep_then_note(clock, 1500ms, woke, "monitor"), asio::detached);
    asio::co_spawn(io, sleep_then_note(clock, 800ms, woke, "foreground"), asio::detached);
    asio::co_spawn(io, sleep_then_note(clock, 0ms, woke, "now"), asio::detached);
    // The coroutines first run here, up to their sleeps. The zero sleep does not wait for
    // advance(), so two of the three remain asleep.
    io.poll();
    EXPECT_EQ(woke, std::vector<std::string>{"now"});
    EXPECT_EQ(clock.sleeping(), 2u);

    struct Step {
        std::chrono::milliseconds advance;
        std::vector<std::string> woke;
    };
    // The time reached after each step is 799, 800, 1499 and 1500 ms, so both deadlines, 800 and
    // 1500, are tried one millisecond early and then exactly.
    const Step steps[] = {
        {799ms, {"now"}},
        {1ms, {"now", "foreground"}},  // exactly at the deadline
        {699ms, {"now", "foreground"}},
        {1ms, {"now", "foreground", "monitor"}},
    };
    for (const auto& step : steps) {
        clock.advance(step.advance);
        io.poll();
        EXPECT_EQ(woke, step.woke);
    }
    EXPECT_EQ(clock.now() - start, 1500ms);
    EXPECT_EQ(clock.sleeping(), 0u);
    EXPECT_EQ(clock.calls(), (std::vector<std::string>{"sleep 1500ms", "sleep 800ms", "sleep 0ms"}));
}

// woke and clock are declared before io because the coroutine holds references to both. Destroying
// its frame runs neither the note nor the catch, hence the empty list.
TEST(FakeClock, ASleepStoppedWithItsExecutorEndsWithoutWaking) {
    std::vector<std::string> woke;
    FakeClock clock;
    {
        asio::io_context io;
        asio::co_spawn(io, sleep_then_note(clock, std::chrono::seconds(1), woke, "a"), asio::detached);
        io.poll();
        EXPECT_EQ(clock.sleeping(), 1u);
    }  // the coroutine is destroyed with its io_context
    EXPECT_EQ(clock.sleeping(), 0u);
    clock.advance(std::chrono::seconds(2));  // touches nothing that is gone
    EXPECT_TRUE(woke.empty());
}

TEST(SteadyClock, SleepsOnTheCallersExecutor) {
    asio::io_context io;
    SteadyClock clock;
    std::vector<std::string> woke;
    const auto before = clock.now();
    asio::co_spawn(io, sleep_then_note(clock, std::chrono::milliseconds(5), woke, "despierto"),
                   asio::detached);
    io.run();
    EXPECT_EQ(woke, std::vector<std::string>{"despierto"});
    // Only a lower bound: a timer may fire late on a busy machine, but not early.
    EXPECT_GE(clock.now() - before, std::chrono::milliseconds(5));
}

}  // namespace
}  // namespace qv::platform
