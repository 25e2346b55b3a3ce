// The live-state and foreground monitors over the real system: processes read from /proc, programs started
// by the real launcher, and the window in front read from an X server of the test's own (Xvfb).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "monitors/foreground.hpp"
#include "monitors/monitor_state.hpp"
#include "monitors/state_monitor.hpp"
#include "platform/clock.hpp"
#include "platform/event_sink.hpp"
#include "platform/linux/proc_process_reader.hpp"
#include "platform/linux/process_launcher.hpp"
#include "platform/linux/x11_foreground_window.hpp"
#include "support/eventually.hpp"
#include "support/xvfb.hpp"
#include "transport/connected_devices.hpp"
#include "unit/content/temp_database.hpp"
#include "util/runtime.hpp"

// Last, and its short macro names taken back, as they collide with the test framework's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Bool
#undef None
#undef Status
#undef True
#undef False
#undef Always
#undef Success

namespace qv::monitors {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The bound only keeps a broken build from hanging; nothing here measures time.
constexpr auto kPatience = 60s;

// Events as "name payload", waited for from the test thread.
class WaitableSink final : public platform::EventSink {
  public:
    Outcome emit(const std::string& event, const std::string& json_payload) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(event + " " + json_payload);
        changed_.notify_all();
        return success();
    }
    bool wait_for_count(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return lines_.size() >= count; });
    }
    Lines lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Lines lines_;
};

template <class Condition>
bool eventually(Condition condition) {
    return test_support::eventually(std::move(condition), kPatience, 10ms);
}

// Every /proc entry whose command name is `name`, zombies included.
std::vector<int> pids_named(const std::string& name) {
    std::vector<int> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        if (line.find("(" + name + ")") != std::string::npos) pids.push_back(std::stoi(pid));
    }
    return pids;
}

// A copy, not a link: the process is named after the file it runs.
fs::path copy_of_sleep(const fs::path& dir, const std::string& name) {
    const fs::path path = dir / name;
    fs::copy_file("/bin/sleep", path);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(StateMonitorOverProc, ReportsAStartedProgramRunningAndThenOffWithoutZombie) {
    // What the task uses is declared before the database, whose run time ends the task when it goes.
    platform::ProcProcessReader processes;
    auto sink = std::make_shared<WaitableSink>();
    auto state = std::make_shared<MonitorState>();
    auto targets = std::make_shared<MonitorTargets>();
    auto devices = transport::new_connected_devices();
    test_support::TempDatabase db;
    db::DbPool& pool = db.open();
    // At most 15 characters, so the name is the same whichever way /proc is read.
    const std::string name = "qvmon" + std::to_string(::getpid());
    const fs::path program = copy_of_sleep(db.dir(), name);
    db.exec("INSERT INTO pages (id, name, rows, cols, position) VALUES ('p', 'Principal', 3, 3, 0)");
    db.exec(
        "INSERT INTO buttons (id, page_id, label, position, action_type, action_data, state_key) "
        "VALUES ('b', 'p', 'Durmiente', 0, 'open_app', ?1, 'app')",
        {json{{"target", program.string()}}.dump()});

    StateMonitorOptions options;
    options.pass_pause = 20ms;
    asio::co_spawn(
        db.runtime().executor(),
        run_state_monitor(StateMonitorDeps{sink, state, targets, pool, devices, processes}, options),
        asio::detached);
    ASSERT_TRUE(eventually([&] { return !targets->button_targets().empty(); }));
    EXPECT_EQ(targets->button_targets(), (std::vector<MonitorTarget>{{"app", "Durmiente", name}}));

    // As a press of the button does it: the mark first, then the start.
    mark_launching(*state, *devices, *sink, "app");
    platform::LinuxProcessLauncher launcher;
    ASSERT_TRUE(launcher.spawn_detached(program.string(), {"600"}).ok());
    ASSERT_TRUE(sink->wait_for_count(2));

    const auto pids = pids_named(name);
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(::kill(pids[0], SIGTERM), 0);
    ASSERT_TRUE(sink->wait_for_count(3));
    EXPECT_EQ(sink->lines(), (Lines{R"(state-changed {"key":"app","value":"launching"})",
                                    R"(state-changed {"key":"app","value":"running"})",
                                    R"(state-changed {"key":"app","value":"off"})"}));
    EXPECT_TRUE(eventually([&] { return pids_named(name).empty(); })) << "the ended program was not reaped";
}

// A window of our own made "active" the way a window manager would announce it.
class ActiveWindowSetter {
  public:
    explicit ActiveWindowSetter(const std::string& display) {
        // The server may still be starting to accept clients.
        eventually([&] { return (display_ = XOpenDisplay(display.c_str())) != nullptr; });
        if (display_ == nullptr) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
    }
    ~ActiveWindowSetter() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    void show_process(pid_t pid) {
        const long owner = pid;
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", 0), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&owner), 1);
        const long active = static_cast<long>(window_);
        XChangeProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_ACTIVE_WINDOW", 0),
                        XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&active), 1);
        XSync(display_, 0);
    }

  private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

// A copied program run as our own child, so we know its pid and reap it ourselves.
class SleepingChild {
  public:
    explicit SleepingChild(const fs::path& program) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(program.c_str(), program.c_str(), "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~SleepingChild() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
};

TEST(ForegroundOverX11, NamesTheProcessOfTheActiveWindowAndReportsChanges) {
    test_x::XServer server;
    ASSERT_FALSE(server.name().empty());
    ActiveWindowSetter windows(server.name());
    ASSERT_TRUE(windows.ok());
    const auto temp = test_support::make_temp_dir();
    const std::string name = "qvfg" + std::to_string(::getpid());
    SleepingChild child(copy_of_sleep(temp, name));
    const std::string own_name = fs::read_symlink("/proc/self/exe").filename().string();

    platform::X11ForegroundWindow window(server.name());
    platform::ProcProcessReader processes;
    platform::ProcessTable table(processes);
    EXPECT_EQ(foreground_app_name(window, table), std::nullopt);  // nothing announced yet
    windows.show_process(::getpid());
    EXPECT_EQ(foreground_app_name(window, table), own_name);
    EXPECT_EQ(table.entries().size(), 1u);  // only the foreground process was read

    auto sink = std::make_shared<WaitableSink>();
    platform::SteadyClock clock;
    {
        Runtime rt(1);
        asio::co_spawn(rt.executor(), run_foreground_monitor({sink, window, processes, clock}, 20ms),
                       asio::detached);
        ASSERT_TRUE(sink->wait_for_count(1));
        windows.show_process(child.pid());
        ASSERT_TRUE(sink->wait_for_count(2));
        rt.stop();
    }
    EXPECT_EQ(sink->lines(), (Lines{"foreground-app-changed \"" + own_name + "\"",
                                    "foreground-app-changed \"" + name + "\""}));
    fs::remove_all(temp);
}

}  // namespace
}  // namespace qv::monitors
