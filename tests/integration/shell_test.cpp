// The desktop shell on a real X server (Xvfb) with real WebKit web views, driven through a small program
// (tests/support/shell_probe.cpp) that serves test pages and answers test commands: the bridge, events,
// the navigation check, foreign pages, closing, quitting and the single instance.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Far beyond any normal run; only a hung program reaches it.
constexpr auto kDeadline = std::chrono::seconds(90);

// Private folders for one run: web storage, caches, settings and the single-instance socket.
class Home {
  public:
    Home() {
        root_ = test_support::make_temp_dir("qv-shell-it-");
        // The runtime folder is narrowed to its owner afterwards, as the XDG rules demand of
        // XDG_RUNTIME_DIR.
        for (const char* dir : {"runtime", "data", "cache", "config", "home"})
            fs::create_directories(root_ / dir);
        ::chmod((root_ / "runtime").c_str(), 0700);
    }
    ~Home() {
        // Errors while deleting are dropped, because an exception from a destructor would end the
        // test program.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // Two launches that get this same environment share the runtime folder and the display, which
    // the single-instance test depends on.
    std::map<std::string, std::string> env(const std::string& display) const {
        return {{"DISPLAY", display},
                {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
                {"XDG_DATA_HOME", (root_ / "data").string()},
                {"XDG_CACHE_HOME", (root_ / "cache").string()},
                {"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"HOME", (root_ / "home").string()},
                {"NO_AT_BRIDGE", "1"}};  // no accessibility bus to look for
    }

  private:
    fs::path root_;
};

// One run of the probe: its output lines as they come, its standard error, its exit code.
class Probe {
  public:
    // Starts the program with its standard output and error on two pipes. The given variables are
    // laid over the inherited environment, and the session bus address is removed from it.
    Probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
        int out[2], err[2];
        // Close-on-exec keeps the pipe ends out of the new program. The copies that dup2 puts on 1
        // and 2 do not inherit the flag, so those two stay open.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
            // Owns the text that argv points into, so it has to be complete before the first
            // pointer is taken; growing it later could move the strings.
            std::vector<std::string> argv_text = {SHELL_PROBE};
            argv_text.insert(argv_text.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& arg : argv_text) argv.push_back(arg.data());
            // The list must end with a null pointer. If the program cannot be started, the child
            // leaves with 127, which wait_exit then returns.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // This process has just closed its write ends. With one still open, read would never
        // report the end of the output, and read_some would go on until the deadline.
        out_ = out[0];
        err_ = err[0];
    }
    ~Probe() {
        // Reached with a live program when a failed ASSERT leaves the test early. A program
        // already collected is left alone, since its process number may belong to another by now.
        if (pid_ > 0 && exit_code_ == kRunning) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_, err_})
            if (fd >= 0) ::close(fd);
    }

    // Reads output until a line starting with `prefix` arrives (true) or the output ends.
    bool wait_for_line(const std::string& prefix) {
        // Starts with the lines already collected, so one that arrived before the call counts too.
        // The index then moves on, and no line is examined twice.
        for (size_t seen = 0;;) {
            for (; seen < lines_.size(); ++seen)
                if (lines_[seen].rfind(prefix, 0) == 0) return true;
            if (!read_some()) return false;
        }
    }

    // Reads everything and waits for the end; a run past the deadline is killed and counts as -1.
    int wait_exit() {
        // Draining comes first: a program blocked on a full pipe would never end.
        while (read_some()) {
        }
        // A process can be collected only once, so later calls return the stored code.
        if (exit_code_ != kRunning) return exit_code_;
        int status = 0;
        // The streams may close a little before the process ends, and a hung one may not end at
        // all. So this asks every 20 ms without blocking until the deadline has passed.
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (Clock::now() > until_) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                return exit_code_ = -1;
            }
            ::usleep(20000);
        }
        // Death by a signal becomes 128 plus its number, as shells do: SIGKILL, 9, gives 137.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
    }

    const std::vector<std::string>& lines() const { return lines_; }
    const std::string& err() const { return err_text_; }
    bool has_line(const std::string& line) const {
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    // The search is pinned to position 0, so the text further inside a line does not count.
    bool has_line_starting(const std::string& prefix) const {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const auto& l) { return l.rfind(prefix, 0) == 0; });
    }
    // Holds what has been read so far; it does not fetch more output.
    std::string transcript() const {
        std::string text = "stdout:\n";
        for (const auto& line : lines_) text += "  " + line + "\n";
        return text + "stderr:\n" + err_text_;
    }

  private:
    // Differs from the codes a program can end with and from the -1 of a run past the deadline.
    static constexpr int kRunning = -2;

    // One batch of output; false once both streams have ended or the deadline has passed.
    bool read_some() {
        if (out_ < 0 && err_ < 0) return false;
        // An ended stream has -1 here, which poll ignores, so the other one can still be waited
        // for.
        pollfd entries[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        while (Clock::now() < until_) {
            // Wakes at least every 200 ms to look at the deadline. An interrupted poll is simply
            // repeated.
            if (::poll(entries, 2, 200) <= 0) continue;
            bool got = false;
            for (auto& entry : entries) {
                if (entry.fd < 0 || entry.revents == 0) continue;
                char buffer[8192];
                const ssize_t n = ::read(entry.fd, buffer, sizeof buffer);
                // The end of the stream or an error retires it. The entry must keep its number
                // until the line that compares it with out_ has chosen which member to clear.
                if (n <= 0) {
                    ::close(entry.fd);
                    (entry.fd == out_ ? out_ : err_) = -1;
                    entry.fd = -1;
                } else if (entry.fd == out_) {
                    // A read can end in the middle of a line. "rea" followed by "dy\nrep" gives
                    // the line "ready" and keeps "rep" for the next read. Text never ended by a
                    // newline stays out of lines_.
                    partial_.append(buffer, static_cast<size_t>(n));
                    for (auto end = partial_.find('\n'); end != std::string::npos;
                         end = partial_.find('\n')) {
                        lines_.push_back(partial_.substr(0, end));
                        partial_.erase(0, end + 1);
                    }
                } else {
                    err_text_.append(buffer, static_cast<size_t>(n));
                }
                // The end of a stream counts as progress too, so true does not promise a new line;
                // callers look again and call again.
                got = true;
            }
            if (got) return true;
            if (out_ < 0 && err_ < 0) return false;
        }
        return false;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int exit_code_ = kRunning;
    // Fixed when the probe is created and shared by all its waits, so several waits together
    // cannot exceed it.
    Clock::time_point until_ = Clock::now() + kDeadline;
    std::string partial_;
    std::vector<std::string> lines_;
    std::string err_text_;
};

// The X server is shared by the suite, while each test gets its own home folders and so starts
// without another test's storage or running instance.
class ShellOnDisplay : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { display_ = new test_x::XServer(1280, 1024); }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }
    // A failed ASSERT here keeps the test body from running, so no probe is started without a
    // display.
    void SetUp() override { ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start"; }
    std::map<std::string, std::string> env() const { return home_.env(display_->name()); }

    static test_x::XServer* display_;
    // A member, so it outlives the probes in the test body: they are stopped before their folders
    // are deleted.
    Home home_;
};
test_x::XServer* ShellOnDisplay::display_ = nullptr;

TEST_F(ShellOnDisplay, PageOfOursRoundTripsCommandsAndEvents) {
    Probe probe({"bridge"}, env());
    ASSERT_EQ(probe.wait_exit(), 0) << probe.transcript();
    // Each line must appear whole, but in no fixed order. The texts with a closing script tag and
    // with ñ show that such characters reach the page and come back unchanged.
    const std::string expected[] = {
        R"(report main echo {"n":[1,2],"text":"hola </script> ñ"})",
        R"(report main fail "fallo de prueba")",
        R"(report main unknown "Command List_devices not found")",
        "report main port \"invalid args `port` for command `set_port`: invalid value: integer `70000`, "
        "expected an "
        "integer from 0 to 65535\"",
        R"(report main open true)",  // window.open gives nothing, and the program lives on
        R"(report main context {"inShell":true,"origin":"quorvane://localhost","secure":true,"uuid":true})",
        R"(report main fetch {"status":200,"text":"body { color: red; }","type":"text/css; charset=utf-8"})",
        R"(report main event {"event":"ping","payload":{"n":1,"s":"ñ </script>"}})",
    };
    for (const auto& line : expected) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(probe.has_line(line)) << probe.transcript();
    }
    EXPECT_FALSE(probe.has_line_starting("vetoed")) << probe.transcript();
}

TEST_F(ShellOnDisplay, NavigationOutsideOurOriginIsRefusedForWindowAndFrames) {
    Probe probe({"veto"}, env());
    ASSERT_EQ(probe.wait_exit(), 0) << probe.transcript();
    EXPECT_TRUE(probe.has_line("report main loaded null")) << probe.transcript();
    // The port differs from run to run, so only its digits are matched; the path must be /top or
    // /frame.
    const std::regex foreign(R"(vetoed main http://127\.0\.0\.1:\d+/(top|frame))");
    const auto refused = std::count_if(probe.lines().begin(), probe.lines().end(),
                                       [&](const auto& line) { return std::regex_match(line, foreign); });
    EXPECT_EQ(refused, 2) << probe.transcript();
    EXPECT_TRUE(probe.has_line("vetoed main data:text/html,<p>data</p>")) << probe.transcript();
    // The page stayed where it was, its frames empty, and the foreign server never heard a request.
    EXPECT_TRUE(probe.has_line(
        R"(report main after {"frames":["about:blank","about:blank"],"href":"quorvane://localhost/veto.html"})"))
        << probe.transcript();
    EXPECT_FALSE(probe.has_line_starting("http-request")) << probe.transcript();
}

TEST_F(ShellOnDisplay, PageOfAnotherOriginCannotCallCommands) {
    Probe probe({"foreign"}, env());
    ASSERT_EQ(probe.wait_exit(), 0) << probe.transcript();
    // Proves that the foreign page was really loaded, so the missing reports below come from
    // refused commands and not from a blocked navigation.
    EXPECT_TRUE(probe.has_line("http-request /foreign")) << probe.transcript();
    EXPECT_TRUE(probe.has_line("http-request /note?shim=false"))
        << probe.transcript();  // not told it is in the shell
    EXPECT_FALSE(probe.has_line_starting("report main foreign")) << probe.transcript();
    // The same window's own page, loaded afterwards, is answered again.
    EXPECT_TRUE(probe.has_line(R"(report main back "quorvane://localhost/back.html")")) << probe.transcript();
    // The text stops before the port, which changes with each run.
    EXPECT_NE(probe.err().find("[shell] llamada rechazada: ventana main, origen ajeno http://127.0.0.1:"),
              std::string::npos)
        << probe.transcript();
}

TEST_F(ShellOnDisplay, ClosingMainHidesItAndQuitEndsWithZero) {
    Probe probe({"close"}, env());
    EXPECT_EQ(probe.wait_exit(), 0) << probe.transcript();
    // The window is gone from view but still exists, so closing it is not what ends the program.
    EXPECT_TRUE(probe.has_line("after-close visible=0 exists=1")) << probe.transcript();
}

TEST_F(ShellOnDisplay, ASecondLaunchEndsWithZeroAndBringsUpTheRunningMainWindow) {
    Probe first({"single", "--minimized"}, env());
    // The second launch must wait for this: started earlier, it could become the running instance
    // itself.
    ASSERT_TRUE(first.wait_for_line("ready")) << first.transcript();
    EXPECT_TRUE(first.has_line("ready visible=0")) << first.transcript();

    Probe second({"single", "--minimized"}, env());  // its --minimized changes nothing
    EXPECT_EQ(second.wait_exit(), 0) << second.transcript();
    EXPECT_TRUE(second.lines().empty()) << second.transcript();  // no window, no setup

    // The first program ends by itself after it has heard of the second launch; otherwise this
    // wait would run to the deadline and give -1.
    EXPECT_EQ(first.wait_exit(), 0) << first.transcript();
    // The arguments are those of the second launch, program path first. The window was hidden at
    // "ready" and is visible now.
    EXPECT_TRUE(first.has_line(std::string("second-launch args=[\"") + SHELL_PROBE +
                               R"(","single","--minimized"] visible=1 minimized=0)"))
        << first.transcript();
}

// Threads that keep posting to the UI thread while it ends: posts that arrive too late are dropped, and the
// end neither waits for them for ever nor uses the ended loop.
TEST_F(ShellOnDisplay, PostsFromOtherThreadsRunUntilTheEndAndAreDroppedAfter) {
    Probe probe({"posters"}, env());
    // An end that hangs would be killed at the deadline and show up as -1, and a crash as 128 or
    // more.
    EXPECT_EQ(probe.wait_exit(), 0) << probe.transcript();
    EXPECT_TRUE(probe.has_line("posters ran=1000")) << probe.transcript();
}

TEST_F(ShellOnDisplay, AWebProcessThatDiesIsReplacedAndItsPageLoadedAgain) {
    Probe probe({"crash"}, env());
    ASSERT_EQ(probe.wait_exit(), 0) << probe.transcript();
    EXPECT_TRUE(probe.has_line("killed 1")) << probe.transcript();
    // The page reports each time it has loaded: once at the start and once in the new web process.
    const auto loads = std::count(probe.lines().begin(), probe.lines().end(), "report main loaded null");
    EXPECT_EQ(loads, 2) << probe.transcript();
    EXPECT_NE(
        probe.err().find("[shell] el proceso web de la ventana main terminó (fallo); se vuelve a cargar "
                         "la página\n"),
        std::string::npos)
        << probe.transcript();
}

TEST_F(ShellOnDisplay, StartUpFailuresEndWith101) {
    struct Case {
        const char* mode;
        bool display;
        const char* error_line;
    };
    // The first case fails during setup with a working display, the second before that because
    // there is no display at all.
    const Case cases[] = {
        {"no-icon", true, "Failed to setup app: icono por defecto no disponible"},
        {"plain", false,
         "error al ejecutar la aplicación wxWidgets: no se pudo iniciar la interfaz gráfica (DISPLAY=)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto environment = env();
        // Set to empty and not erased: an erased entry would let the DISPLAY inherited from the
        // test run through.
        if (!c.display) environment["DISPLAY"] = "";
        Probe probe({c.mode}, environment);
        EXPECT_EQ(probe.wait_exit(), 101) << probe.transcript();
        EXPECT_NE(probe.err().find(std::string(c.error_line) + "\n"), std::string::npos)
            << probe.transcript();
        // Nothing on standard output, so the failure comes before the program has anything to
        // report.
        EXPECT_TRUE(probe.lines().empty()) << probe.transcript();
    }
}

}  // namespace
}  // namespace qv::shell
