/*
 * Runs the state monitor against a temporary database, a fake process list and a clock that moves
 * only when told to. A pass reloads the button targets if that is due, reads the processes if
 * there is something to watch, then updates the run states and reports changes to the sink. Most
 * tests call pass by hand: they change the database, the processes or the clock, run a pass, then
 * take the log, which also empties it for the next step. The last test starts the endless task
 * instead and follows it through its sleeps.
 */
#include "monitors/state_monitor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "platform/fake/process_reader.hpp"
#include "support/eventually.hpp"
#include "unit/content/temp_database.hpp"
#include "unit/monitors/live_state_harness.hpp"

namespace qv::monitors {
namespace {

using test_support::eventually;

using namespace std::chrono_literals;
using testing::change_lines;
using testing::concat;
using testing::LiveStateHarness;
using Log = std::vector<std::string>;

constexpr auto off = AppRunState::off;
constexpr auto launching = AppRunState::launching;
constexpr auto running = AppRunState::running;

class StateMonitorPasses : public ::testing::Test {
  protected:
    // Declared before the database, whose run time must stop before these go.
    LiveStateHarness hub;
    platform::FakeProcessReader processes;
    test_support::TempDatabase db;
    // Opened while the fixture is being built, so it must stay declared after db; SetUp then finds
    // the database ready.
    db::DbPool& pool = db.open();

    // The monitor works on the same state, targets and process reader that the test holds, so its
    // effects can be read back from the hub.
    StateMonitorDeps deps() {
        return StateMonitorDeps{hub.sink, hub.state, hub.targets, pool, hub.devices, processes};
    }

    // Creates the page "p" that the rows of add_button refer to.
    void SetUp() override {
        db.exec("INSERT INTO pages (id, name, rows, cols, position) VALUES ('p', 'Principal', 3, 3, 0)");
    }

    // A state key of nullopt is stored as NULL, not as an empty string. The position, not the
    // order of the calls, decides where the button stands in the loaded list.
    void add_button(const std::string& id, const std::string& type, const std::string& data,
                    std::optional<std::string> state_key, const std::string& label, std::int64_t position) {
        db.exec(
            "INSERT INTO buttons (id, page_id, label, position, action_type, action_data, state_key) "
            "VALUES (?1, 'p', ?2, ?3, ?4, ?5, ?6)",
            {id, label, position, type, data, db::null_or(state_key)});
    }

    // Replaces the whole process list: a name left out has stopped running, and an empty list
    // means that nothing runs.
    void up(std::vector<std::string> names) {
        std::vector<platform::ProcessEntry> entries;
        int pid = 100;
        for (auto& name : names) entries.push_back({pid++, std::move(name), ""});
        processes.set_processes(std::move(entries));
    }
};

// Button "b1" comes first although it is inserted second, because its position is 0. The other
// action type and the broken JSON are skipped without spoiling the rest of the load. The editor is
// not running, and this is neither reported nor stored: the snapshot shows it as off simply
// because it has no stored state.
TEST_F(StateMonitorPasses, FirstPassLoadsButtonsAndReportsApplicationsAlreadyUp) {
    add_button("b2", "open_app", R"({"target":"/usr/bin/gedit"})", std::nullopt, "Editor", 1);
    add_button("b1", "open_app", R"({"target":"C:\\Apps\\Spotify.exe"})", "spotify", "Spotify", 0);
    add_button("b3", "none", "{}", "otro", "Nada", 2);
    add_button("b4", "open_app", "{roto", "roto", "Roto", 3);
    up({"bash", "spotify"});
    StateMonitor monitor(deps());

    db.run(monitor.pass());
    EXPECT_EQ(hub.take_log(), change_lines("spotify", "running"));
    EXPECT_EQ(hub.targets->button_targets(),
              (std::vector<MonitorTarget>{{"spotify", "Spotify", "Spotify.exe"}, {"b2", "Editor", "gedit"}}));
    EXPECT_EQ(state_snapshot(*hub.targets, *hub.state),
              (std::vector<StateEntry>{{"spotify", "Spotify", running}, {"b2", "Editor", off}}));
    EXPECT_EQ(hub.state->run_states(), (std::map<std::string, AppRunState>{{"spotify", running}}));
    EXPECT_EQ(processes.calls(), (Log{"list processes"}));  // the whole table, once a pass
}

// A reload needs more than five seconds since the last one. At exactly 5 s the deleted button is
// still watched and the new one unknown; one nanosecond later the lists change over.
TEST_F(StateMonitorPasses, ReloadsButtonsOnlyWhenMoreThanTheIntervalHasPassed) {
    add_button("old", "open_app", R"({"target":"old"})", std::nullopt, "Viejo", 0);
    up({"old", "new"});
    StateMonitor monitor(deps());
    db.run(monitor.pass());
    EXPECT_EQ(hub.take_log(), change_lines("old", "running"));

    db.exec("DELETE FROM buttons WHERE id = 'old'");
    add_button("new", "open_app", R"({"target":"new"})", std::nullopt, "Nuevo", 1);
    hub.clock.advance(5s);  // exactly the interval: the old list stays
    db.run(monitor.pass());
    EXPECT_TRUE(hub.take_log().empty());
    EXPECT_EQ(hub.state->run_states(), (std::map<std::string, AppRunState>{{"old", running}}));

    hub.clock.advance(1ns);
    db.run(monitor.pass());
    // The deleted button's key goes without a message; phones keep their last value.
    EXPECT_EQ(hub.take_log(), change_lines("new", "running"));
    EXPECT_EQ(hub.state->run_states(), (std::map<std::string, AppRunState>{{"new", running}}));

    hub.clock.advance(5s);  // measured from the last reload, not from the start
    db.run(monitor.pass());
    EXPECT_EQ(hub.targets->button_targets(), (std::vector<MonitorTarget>{{"new", "Nuevo", "new"}}));
}

// A failed load empties the button list instead of keeping the old one, although "app" is still
// running. The desktop list is held apart and remains watched.
TEST_F(StateMonitorPasses, AFailedLoadCountsAsNoButtonsWhileDesktopTargetsGoOn) {
    add_button("b", "open_app", R"({"target":"app"})", std::nullopt, "B", 0);
    hub.targets->replace_desktop_targets({{"d", "D", "desk"}});
    up({"app", "desk"});
    StateMonitor monitor(deps());
    db.run(monitor.pass());
    // Messages follow the merged order, desktop targets before buttons.
    EXPECT_EQ(hub.take_log(), concat({change_lines("d", "running"), change_lines("b", "running")}));

    db.exec("DROP TABLE buttons");
    up({"app"});
    // The extra nanosecond makes the reload due; without it the missing table would go unnoticed.
    hub.clock.advance(5s + 1ns);
    db.run(monitor.pass());
    EXPECT_EQ(hub.take_log(), change_lines("d", "off"));  // b is pruned silently
    EXPECT_TRUE(hub.targets->button_targets().empty());
    EXPECT_EQ(hub.targets->desktop_targets(), (std::vector<MonitorTarget>{{"d", "D", "desk"}}));
    // A target that stops keeps a stored off state, while a key that is no longer a target is
    // removed altogether.
    EXPECT_EQ(hub.state->run_states(), (std::map<std::string, AppRunState>{{"d", off}}));
}

TEST_F(StateMonitorPasses, AFailedProcessReadKeepsThePreviousTable) {
    hub.targets->replace_desktop_targets({{"d", "D", "desk"}});
    up({"desk"});
    StateMonitor monitor(deps());
    db.run(monitor.pass());
    EXPECT_EQ(hub.take_log(), change_lines("d", "running"));

    processes.fail_at = 1;  // the second read
    // The application is already gone when the read fails, so the old table still shows it
    // running. The change is reported one pass later, when reading works again.
    up({});
    hub.clock.advance(1s);
    db.run(monitor.pass());
    EXPECT_TRUE(hub.take_log().empty());  // no application is reported off because of a failed read
    hub.clock.advance(1s);
    db.run(monitor.pass());
    EXPECT_EQ(hub.take_log(), change_lines("d", "off"));
}

// A key that is no target normally loses its state in a pass, but a launch mark protects it until
// the button list catches up. The application never appears among the processes, so the mark can
// end only by its age.
TEST_F(StateMonitorPasses, ALaunchMarkForAButtonTooNewForTheListExpires) {
    StateMonitor monitor(deps());
    // This pass loads an empty list and starts the reload interval, which is why the button added
    // next is not seen at 4 s but is at 6 s.
    db.run(monitor.pass());
    EXPECT_TRUE(processes.calls().empty());  // no target: no process is read
    add_button("b", "open_app", R"({"target":"app"})", std::nullopt, "B", 0);
    // Reports the launch at once, without waiting for a pass.
    mark_launching(*hub.state, *hub.devices, *hub.sink, "b");
    EXPECT_EQ(hub.take_log(), change_lines("b", "launching"));

    hub.clock.advance(4s);
    db.run(monitor.pass());  // not reloaded yet: b is no target, its mark keeps it
    EXPECT_EQ(hub.state->run_state("b"), launching);
    hub.clock.advance(2s);
    db.run(monitor.pass());  // reloaded: b is a target, still launching
    EXPECT_EQ(hub.state->run_state("b"), launching);
    EXPECT_EQ(processes.calls(), (Log{"list processes"}));  // from the pass that found b a target
    // The mark is now 4 + 2 + 14 s and one nanosecond old, past its limit, so the state falls back
    // to off and the launch time is dropped with it.
    hub.clock.advance(14s + 1ns);
    db.run(monitor.pass());
    EXPECT_EQ(hub.take_log(), change_lines("b", "off"));
    EXPECT_FALSE(hub.state->launch_time("b").has_value());
}

TEST_F(StateMonitorPasses, TheTaskPausesBetweenPassesAndKeepsGoing) {
    hub.targets->replace_desktop_targets({{"d", "D", "desk"}});
    up({"desk"});
    const auto sleeps = [&] { return hub.clock.calls().size(); };
    asio::co_spawn(db.runtime().executor(), run_state_monitor(deps()), asio::detached);

    // Both conditions are needed: the first says that the pass is over and the sleep was
    // requested, the second that the task is really waiting, so that the next advance can wake it.
    ASSERT_TRUE(eventually([&] { return sleeps() == 1 && hub.clock.sleeping() == 1; }));
    EXPECT_EQ(hub.take_log(), change_lines("d", "running"));

    // Changed while the task sleeps, so the next pass sees the new list as a whole.
    up({});
    hub.clock.advance(1500ms);
    ASSERT_TRUE(eventually([&] { return sleeps() == 2 && hub.clock.sleeping() == 1; }));
    EXPECT_EQ(hub.take_log(), change_lines("d", "off"));
    EXPECT_EQ(hub.clock.calls(), (Log{"sleep 1500ms", "sleep 1500ms"}));
    EXPECT_EQ(processes.calls(), (Log{"list processes", "list processes"}));
}

}  // namespace
}  // namespace qv::monitors
