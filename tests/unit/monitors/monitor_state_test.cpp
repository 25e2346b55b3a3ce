#include "monitors/monitor_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "unit/monitors/live_state_harness.hpp"

namespace qv::monitors {
namespace {

using namespace std::chrono_literals;
using testing::change_lines;
using testing::concat;
using testing::LiveStateHarness;
using States = std::map<std::string, AppRunState>;
using Changes = std::vector<StateChange>;

constexpr auto off = AppRunState::off;
constexpr auto launching = AppRunState::launching;
constexpr auto running = AppRunState::running;

// One monitor evaluation with the given processes up.
Changes pass(LiveStateHarness& hub, const std::set<std::string>& up) {
    return hub.state->apply_pass(hub.targets->merged(),
                                 [&](const std::string& process) { return up.contains(process); });
}

// One step of a scenario: time moves, then the pass runs with these processes up.
struct Step {
    const char* note;
    std::chrono::nanoseconds advance;
    std::set<std::string> up;
    Changes changes;
    States after;
    std::set<std::string> marked;  // keys that still have a launch mark
};

void run_steps(LiveStateHarness& hub, const std::vector<Step>& steps) {
    for (const auto& step : steps) {
        SCOPED_TRACE(step.note);
        hub.clock.advance(step.advance);
        EXPECT_EQ(pass(hub, step.up), step.changes);
        EXPECT_EQ(hub.state->run_states(), step.after);
        for (const auto& [key, value] : step.after) {
            EXPECT_EQ(hub.state->launch_time(key).has_value(), step.marked.contains(key)) << key;
        }
    }
}

TEST(MarkLaunching, MarksNowAndTellsPhonesBeforePages) {
    struct Case {
        const char* note;
        States before;
        bool external;
        bool emit_fails;
    };
    const Case cases[] = {
        {"no entry", {}, false, false},
        {"already running", {{"k", running}}, false, false},
        {"published by an integration", {{"k", off}}, true, false},
        {"failed emit", {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        LiveStateHarness hub;
        hub.sink->fail_emits = c.emit_fails;
        if (c.external) hub.state->set_external("k", off);
        if (c.before.contains("k") && !c.external) {
            hub.targets->replace_desktop_targets({{"k", "K", "app"}});
            pass(hub, {"app"});
            hub.clock.advance(1s);
        }
        (void)hub.take_log();

        mark_launching(*hub.state, *hub.devices, *hub.sink, "k");
        EXPECT_EQ(hub.state->run_state("k"), launching);
        EXPECT_EQ(hub.state->launch_time("k"), hub.clock.now());
        EXPECT_EQ(hub.state->is_external("k"), c.external);  // untouched
        EXPECT_EQ(hub.take_log(), change_lines("k", "launching"));
    }
}

TEST(MarkLaunching, RenewsTheMark) {
    LiveStateHarness hub;
    mark_launching(*hub.state, *hub.devices, *hub.sink, "k");
    hub.clock.advance(15s);
    mark_launching(*hub.state, *hub.devices, *hub.sink, "k");
    run_steps(hub,
              {
                  {"20 s after the first mark, 5 s after the second", 5s, {}, {}, {{"k", launching}}, {"k"}},
                  {"20 s after the second", 15s, {}, {}, {{"k", launching}}, {"k"}},
                  {"just past it", 1ns, {}, {{"k", off}}, {}, {}},  // off, then pruned: no target
              });
}

TEST(PublishExternalState, StoresTheValueAndKeepsTheKeyAcrossPasses) {
    struct Case {
        AppRunState value;
        const char* text;
    };
    for (const auto& c : {Case{off, "off"}, Case{running, "running"}}) {
        SCOPED_TRACE(c.text);
        LiveStateHarness hub;
        mark_launching(*hub.state, *hub.devices, *hub.sink, "discord_mute");
        (void)hub.take_log();

        publish_external_state(*hub.state, *hub.devices, *hub.sink, "discord_mute", c.value);
        EXPECT_EQ(hub.take_log(), change_lines("discord_mute", c.text));
        EXPECT_TRUE(hub.state->is_external("discord_mute"));
        run_steps(hub, {
                           {"first pass", 0s, {}, {}, {{"discord_mute", c.value}}, {}},
                           {"long after", 1h, {"discord_mute"}, {}, {{"discord_mute", c.value}}, {}},
                       });
        EXPECT_TRUE(state_snapshot(*hub.targets, *hub.state).empty());  // no target carries the key
    }
}

TEST(ApplyPass, LaunchingKeyWithoutProcessEndsOffJustAfterTheWindow) {
    LiveStateHarness hub;
    hub.targets->replace_desktop_targets({{"k", "K", "app"}});
    mark_launching(*hub.state, *hub.devices, *hub.sink, "k");
    run_steps(hub, {
                       {"at once", 0s, {}, {}, {{"k", launching}}, {"k"}},
                       {"19 s", 19s, {"other"}, {}, {{"k", launching}}, {"k"}},
                       {"exactly 20 s", 1s, {}, {}, {{"k", launching}}, {"k"}},
                       {"past 20 s", 1ns, {}, {{"k", off}}, {{"k", off}}, {}},
                       {"stays off quietly", 1h, {}, {}, {{"k", off}}, {}},
                       {"started by hand", 0s, {"app"}, {{"k", running}}, {{"k", running}}, {}},
                   });
}

TEST(ApplyPass, LaunchingKeyTurnsRunningOnceAndOffWhenTheProcessEnds) {
    LiveStateHarness hub;
    hub.targets->replace_desktop_targets({{"k", "K", "app"}});
    mark_launching(*hub.state, *hub.devices, *hub.sink, "k");
    run_steps(hub, {
                       {"seen after 3 s", 3s, {"app"}, {{"k", running}}, {{"k", running}}, {}},
                       {"still up", 1s, {"app"}, {}, {{"k", running}}, {}},
                       {"gone", 1s, {}, {{"k", off}}, {{"k", off}}, {}},
                   });
    // Pressing the button again while the application runs reports launching, then running again.
    mark_launching(*hub.state, *hub.devices, *hub.sink, "k");
    run_steps(hub, {
                       {"up", 0s, {"app"}, {{"k", running}}, {{"k", running}}, {}},
                       {"stays up", 1s, {"app"}, {}, {{"k", running}}, {}},
                   });
}

TEST(ApplyPass, TargetsWithoutValueStaySilentUntilTheirProcessRuns) {
    LiveStateHarness hub;
    hub.targets->replace_desktop_targets({{"a", "A", "app-a"}, {"b", "B", "app-b"}});
    run_steps(hub,
              {
                  {"nothing up", 0s, {}, {}, {}, {}},
                  {"b up", 1s, {"app-b"}, {{"b", running}}, {{"b", running}}, {}},
                  {"both up", 1s, {"app-a", "app-b"}, {{"a", running}}, {{"a", running}, {"b", running}}, {}},
              });
    EXPECT_EQ(state_snapshot(*hub.targets, *hub.state),
              (std::vector<StateEntry>{{"a", "A", running}, {"b", "B", running}}));
}

TEST(ApplyPass, MarksWithoutTargetExpireAndAreThenPruned) {
    LiveStateHarness hub;
    mark_launching(*hub.state, *hub.devices, *hub.sink, "nuevo");
    run_steps(hub, {
                       {"within", 20s, {"nuevo"}, {}, {{"nuevo", launching}}, {"nuevo"}},
                       {"past", 1ns, {}, {{"nuevo", off}}, {}, {}},
                   });
    EXPECT_FALSE(hub.state->run_state("nuevo").has_value());
}

TEST(ApplyPass, PrunesKeysNobodyWatchesWithoutMessages) {
    LiveStateHarness hub;
    hub.targets->replace_desktop_targets({{"gone", "G", "app"}, {"kept", "K", "app"}});
    hub.state->set_external("discord_deaf", running);
    EXPECT_EQ(pass(hub, {"app"}), (Changes{{"gone", running}, {"kept", running}}));
    hub.targets->replace_desktop_targets({{"kept", "K", "app"}});
    run_steps(hub,
              {
                  {"target removed", 1s, {"app"}, {}, {{"kept", running}, {"discord_deaf", running}}, {}},
              });
}

TEST(ApplyPass, TargetsSharingAKeyAreEvaluatedInOrder) {
    LiveStateHarness hub;
    hub.targets->replace_desktop_targets({{"k", "first", "up"}, {"k", "second", "down"}});
    run_steps(hub, {
                       {"first pass", 0s, {"up"}, {{"k", running}, {"k", off}}, {{"k", off}}, {}},
                       {"second pass", 1s, {"up"}, {{"k", running}, {"k", off}}, {{"k", off}}, {}},
                   });
}

TEST(StateSnapshot, ListsMergedTargetsWithTheirValuesOffByDefault) {
    LiveStateHarness hub;
    hub.targets->replace_button_targets({{"b", "Botón", "p"}, {"d", "sombra", "p"}, {"x", "X", "p"}});
    hub.targets->replace_desktop_targets({{"d", "Escritorio", "q"}, {"d", "otra", "r"}});
    hub.state->set_external("x", running);         // an integration key that a target happens to carry
    hub.state->set_external("discord_mute", off);  // one that no target carries
    mark_launching(*hub.state, *hub.devices, *hub.sink, "b");
    const std::vector<StateEntry> expected = {
        {"d", "Escritorio", off},
        {"d", "otra", off},
        {"b", "Botón", launching},
        {"x", "X", running},
    };
    EXPECT_EQ(state_snapshot(*hub.targets, *hub.state), expected);
    EXPECT_TRUE(state_snapshot(MonitorTargets{}, *hub.state).empty());
}

TEST(PublishStateChanges, SendsEachChangeToPhonesThenPagesInOrder) {
    LiveStateHarness hub;
    hub.sink->fail_emits = true;  // a failed emit stops nothing
    publish_state_changes(*hub.devices, *hub.sink, {{"a", running}, {"b", off}, {"a", launching}});
    EXPECT_EQ(hub.take_log(), concat({change_lines("a", "running"), change_lines("b", "off"),
                                      change_lines("a", "launching")}));
    publish_state_changes(*hub.devices, *hub.sink, {});
    EXPECT_TRUE(hub.take_log().empty());
}

}  // namespace
}  // namespace qv::monitors
