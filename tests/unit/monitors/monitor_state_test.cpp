/*
 * Checks the store of run states: how launch marks, watched processes and externally published
 * values decide a key's state, and what phones and pages are told about it. Most tests are
 * scenarios: they set up targets and marks in a LiveStateHarness, then run_steps() moves the fake
 * clock, evaluates one pass and compares the reported changes, the stored states and the remaining
 * marks. Passes return their changes without sending them; the tests of the mark and publish
 * functions read the harness log to check messages and their order.
 */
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
    // Relative to the previous step, so the times in a scenario add up.
    std::chrono::nanoseconds advance;
    std::set<std::string> up;
    Changes changes;
    // The complete set of stored states. A key missing here must have no entry at all, which is
    // not the same as being off.
    States after;
    std::set<std::string> marked;  // keys that still have a launch mark
};

void run_steps(LiveStateHarness& hub, const std::vector<Step>& steps) {
    for (const auto& step : steps) {
        SCOPED_TRACE(step.note);
        // Time moves before the pass, so a mark that runs out within this advance is already
        // expired when it is evaluated.
        hub.clock.advance(step.advance);
        EXPECT_EQ(pass(hub, step.up), step.changes);
        EXPECT_EQ(hub.state->run_states(), step.after);
        // Marks are checked for the keys in "after" only; a key named in "marked" has to appear
        // there too, or it is not looked at.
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
    // The value in "before" is used as a switch: a case that is not external gets to running
    // through a real pass, and the external one is set directly.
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
            // A target and a pass with its process up produce the running state. The extra second
            // then keeps the time of that pass apart from the time of the mark checked below.
            hub.targets->replace_desktop_targets({{"k", "K", "app"}});
            pass(hub, {"app"});
            hub.clock.advance(1s);
        }
        (void)hub.take_log();

        mark_launching(*hub.state, *hub.devices, *hub.sink, "k");
        EXPECT_EQ(hub.state->run_state("k"), launching);
        // Exact equality works because the fake clock stands still between the call and this
        // check.
        EXPECT_EQ(hub.state->launch_time("k"), hub.clock.now());
        EXPECT_EQ(hub.state->is_external("k"), c.external);  // untouched
        // The setup was drained from the log before, so these two lines come from mark_launching()
        // alone, also when the emit reports failure.
        EXPECT_EQ(hub.take_log(), change_lines("k", "launching"));
    }
}

TEST(MarkLaunching, RenewsTheMark) {
    LiveStateHarness hub;
    mark_launching(*hub.state, *hub.devices, *hub.sink, "k");
    hub.clock.advance(15s);
    mark_launching(*hub.state, *hub.devices, *hub.sink, "k");
    // The marks are set at 0 s and 15 s. The first step is at 20 s, where the old mark would be at
    // its limit, and the second at 35 s, exactly 20 s after the new one. The limit itself still
    // counts as launching, so only the extra nanosecond ends it.
    run_steps(hub, {
                       {.note = "20 s after the first mark, 5 s after the second",
                        .advance = 5s,
                        .up = {},
                        .changes = {},
                        .after = {{"k", launching}},
                        .marked = {"k"}},
                       {.note = "20 s after the second",
                        .advance = 15s,
                        .up = {},
                        .changes = {},
                        .after = {{"k", launching}},
                        .marked = {"k"}},
                       {.note = "just past it",
                        .advance = 1ns,
                        .up = {},
                        .changes = {{"k", off}},
                        .after = {},
                        .marked = {}},  // off, then pruned: no target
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
        // Starts from a launch mark to show that a published value replaces it. A mark left behind
        // could expire during the hour below and turn the running case off.
        mark_launching(*hub.state, *hub.devices, *hub.sink, "discord_mute");
        (void)hub.take_log();

        publish_external_state(*hub.state, *hub.devices, *hub.sink, "discord_mute", c.value);
        EXPECT_EQ(hub.take_log(), change_lines("discord_mute", c.text));
        EXPECT_TRUE(hub.state->is_external("discord_mute"));
        // The second step has a process with the same name as the key. It changes nothing, because
        // passes leave external keys alone, whatever their value.
        run_steps(hub, {
                           {.note = "first pass",
                            .advance = 0s,
                            .up = {},
                            .changes = {},
                            .after = {{"discord_mute", c.value}},
                            .marked = {}},
                           {.note = "long after",
                            .advance = 1h,
                            .up = {"discord_mute"},
                            .changes = {},
                            .after = {{"discord_mute", c.value}},
                            .marked = {}},
                       });
        // The snapshot goes through the targets, not the stored states, so a stored key without a
        // target is not listed.
        EXPECT_TRUE(state_snapshot(*hub.targets, *hub.state).empty());  // no target carries the key
    }
}

TEST(ApplyPass, LaunchingKeyWithoutProcessEndsOffJustAfterTheWindow) {
    LiveStateHarness hub;
    // A target is a key, the name to show and the process to look for. Passes ask for "app", not
    // for "k".
    hub.targets->replace_desktop_targets({{"k", "K", "app"}});
    mark_launching(*hub.state, *hub.devices, *hub.sink, "k");
    // The passes fall at 0 s, 19 s, 20 s and one nanosecond later, which pins the limit from both
    // sides. The process "other" at 19 s belongs to no target and does not count. Once off, the
    // key needs no new mark to become running: seeing its process is enough.
    run_steps(hub, {
                       {.note = "at once",
                        .advance = 0s,
                        .up = {},
                        .changes = {},
                        .after = {{"k", launching}},
                        .marked = {"k"}},
                       {.note = "19 s",
                        .advance = 19s,
                        .up = {"other"},
                        .changes = {},
                        .after = {{"k", launching}},
                        .marked = {"k"}},
                       {.note = "exactly 20 s",
                        .advance = 1s,
                        .up = {},
                        .changes = {},
                        .after = {{"k", launching}},
                        .marked = {"k"}},
                       {.note = "past 20 s",
                        .advance = 1ns,
                        .up = {},
                        .changes = {{"k", off}},
                        .after = {{"k", off}},
                        .marked = {}},
                       {.note = "stays off quietly",
                        .advance = 1h,
                        .up = {},
                        .changes = {},
                        .after = {{"k", off}},
                        .marked = {}},
                       {.note = "started by hand",
                        .advance = 0s,
                        .up = {"app"},
                        .changes = {{"k", running}},
                        .after = {{"k", running}},
                        .marked = {}},
                   });
}

TEST(ApplyPass, LaunchingKeyTurnsRunningOnceAndOffWhenTheProcessEnds) {
    LiveStateHarness hub;
    hub.targets->replace_desktop_targets({{"k", "K", "app"}});
    mark_launching(*hub.state, *hub.devices, *hub.sink, "k");
    // Seeing the process removes the mark, not just the launching state. This shows in the last
    // step: it comes 5 s after the mark, well within the 20 s, and still the key goes off at once.
    // With the mark in place it could be taken for an application that is yet to start.
    run_steps(hub, {
                       {.note = "seen after 3 s",
                        .advance = 3s,
                        .up = {"app"},
                        .changes = {{"k", running}},
                        .after = {{"k", running}},
                        .marked = {}},
                       {.note = "still up",
                        .advance = 1s,
                        .up = {"app"},
                        .changes = {},
                        .after = {{"k", running}},
                        .marked = {}},
                       {.note = "gone",
                        .advance = 1s,
                        .up = {},
                        .changes = {{"k", off}},
                        .after = {{"k", off}},
                        .marked = {}},
                   });
    // Pressing the button again while the application runs reports launching, then running again.
    mark_launching(*hub.state, *hub.devices, *hub.sink, "k");
    // The mark overwrites the running state, so the first pass reports running again although the
    // process never stopped. The second pass finds no difference and stays silent.
    run_steps(hub, {
                       {.note = "up",
                        .advance = 0s,
                        .up = {"app"},
                        .changes = {{"k", running}},
                        .after = {{"k", running}},
                        .marked = {}},
                       {.note = "stays up",
                        .advance = 1s,
                        .up = {"app"},
                        .changes = {},
                        .after = {{"k", running}},
                        .marked = {}},
                   });
}

TEST(ApplyPass, TargetsWithoutValueStaySilentUntilTheirProcessRuns) {
    LiveStateHarness hub;
    hub.targets->replace_desktop_targets({{"a", "A", "app-a"}, {"b", "B", "app-b"}});
    // A target whose process is down and which has no stored value gets neither a change nor an
    // entry. So "b" alone appears after the second step, and "a" goes straight to running in the
    // third without ever being reported off.
    run_steps(hub,
              {
                  {.note = "nothing up", .advance = 0s, .up = {}, .changes = {}, .after = {}, .marked = {}},
                  {.note = "b up",
                   .advance = 1s,
                   .up = {"app-b"},
                   .changes = {{"b", running}},
                   .after = {{"b", running}},
                   .marked = {}},
                  {.note = "both up",
                   .advance = 1s,
                   .up = {"app-a", "app-b"},
                   .changes = {{"a", running}},
                   .after = {{"a", running}, {"b", running}},
                   .marked = {}},
              });
    EXPECT_EQ(state_snapshot(*hub.targets, *hub.state),
              (std::vector<StateEntry>{{"a", "A", running}, {"b", "B", running}}));
}

TEST(ApplyPass, MarksWithoutTargetExpireAndAreThenPruned) {
    LiveStateHarness hub;
    mark_launching(*hub.state, *hub.devices, *hub.sink, "nuevo");
    // A process called "nuevo" is up in the first step, but no target links it to the key, so the
    // key stays launching. When the mark expires, the pass reports off and drops the entry at
    // once: the change is returned while the stored states are already empty.
    run_steps(hub, {
                       {.note = "within",
                        .advance = 20s,
                        .up = {"nuevo"},
                        .changes = {},
                        .after = {{"nuevo", launching}},
                        .marked = {"nuevo"}},
                       {.note = "past",
                        .advance = 1ns,
                        .up = {},
                        .changes = {{"nuevo", off}},
                        .after = {},
                        .marked = {}},
                   });
    // Empty, not off: the entry itself is gone.
    EXPECT_FALSE(hub.state->run_state("nuevo").has_value());
}

TEST(ApplyPass, PrunesKeysNobodyWatchesWithoutMessages) {
    LiveStateHarness hub;
    // Both keys watch the same process, which stays up throughout. What happens to "gone" later
    // can therefore come only from the loss of its target.
    hub.targets->replace_desktop_targets({{"gone", "G", "app"}, {"kept", "K", "app"}});
    // This key has no target either, but being external protects it from pruning.
    hub.state->set_external("discord_deaf", running);
    EXPECT_EQ(pass(hub, {"app"}), (Changes{{"gone", running}, {"kept", running}}));
    hub.targets->replace_desktop_targets({{"kept", "K", "app"}});
    // "gone" disappears without a change to off, so no message would be sent for it, unlike a mark
    // that expires.
    run_steps(hub, {
                       {.note = "target removed",
                        .advance = 1s,
                        .up = {"app"},
                        .changes = {},
                        .after = {{"kept", running}, {"discord_deaf", running}},
                        .marked = {}},
                   });
}

TEST(ApplyPass, TargetsSharingAKeyAreEvaluatedInOrder) {
    LiveStateHarness hub;
    // Both targets write to the same key, but their processes disagree: one is up and the other is
    // down.
    hub.targets->replace_desktop_targets({{"k", "first", "up"}, {"k", "second", "down"}});
    // The first target sets running, and the second sees that value with its own process down and
    // sets off. The pass therefore ends at off, and the next one starts from there and reports the
    // same two changes again. The last target decides the value that stays.
    run_steps(hub, {
                       {.note = "first pass",
                        .advance = 0s,
                        .up = {"up"},
                        .changes = {{"k", running}, {"k", off}},
                        .after = {{"k", off}},
                        .marked = {}},
                       {.note = "second pass",
                        .advance = 1s,
                        .up = {"up"},
                        .changes = {{"k", running}, {"k", off}},
                        .after = {{"k", off}},
                        .marked = {}},
                   });
}

TEST(StateSnapshot, ListsMergedTargetsWithTheirValuesOffByDefault) {
    LiveStateHarness hub;
    // The key "d" is in both lists. The desktop targets win, so "sombra" must not show up in the
    // snapshot.
    hub.targets->replace_button_targets({{"b", "Botón", "p"}, {"d", "sombra", "p"}, {"x", "X", "p"}});
    // Two desktop targets with the same key are both kept, each with its own name, and they share
    // one value.
    hub.targets->replace_desktop_targets({{"d", "Escritorio", "q"}, {"d", "otra", "r"}});
    hub.state->set_external("x", running);         // an integration key that a target happens to carry
    hub.state->set_external("discord_mute", off);  // one that no target carries
    mark_launching(*hub.state, *hub.devices, *hub.sink, "b");
    // Desktop targets come first, then the button targets whose keys the desktop does not have.
    // "d" has no stored value and reads off, "b" shows its launch mark, and "x" the external
    // value.
    const std::vector<StateEntry> expected = {
        {"d", "Escritorio", off},
        {"d", "otra", off},
        {"b", "Botón", launching},
        {"x", "X", running},
    };
    EXPECT_EQ(state_snapshot(*hub.targets, *hub.state), expected);
    // Without targets the snapshot is empty, although the state still holds several keys.
    EXPECT_TRUE(state_snapshot(MonitorTargets{}, *hub.state).empty());
}

TEST(PublishStateChanges, SendsEachChangeToPhonesThenPagesInOrder) {
    LiveStateHarness hub;
    hub.sink->fail_emits = true;  // a failed emit stops nothing
    // "a" occurs twice with different values. Both are sent, in the given order, and not merged
    // into the last one.
    publish_state_changes(*hub.devices, *hub.sink, {{"a", running}, {"b", off}, {"a", launching}});
    // The phone and page lines alternate change by change, so the second change starts only after
    // the first has reached both sides.
    EXPECT_EQ(hub.take_log(), concat({change_lines("a", "running"), change_lines("b", "off"),
                                      change_lines("a", "launching")}));
    // The log was drained just above, so an empty one here means that an empty list of changes
    // sends nothing at all.
    publish_state_changes(*hub.devices, *hub.sink, {});
    EXPECT_TRUE(hub.take_log().empty());
}

}  // namespace
}  // namespace qv::monitors
