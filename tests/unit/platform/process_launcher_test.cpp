/*
 * Starts real programs through the launcher and checks what they leave in /proc, in files and in
 * the returned results. Detached starts are judged from outside, by process table, /proc and
 * files; waited runs by exit code, signal, time-out flag and captured text. The default-handler
 * tests put a script named gio first on PATH, which records its arguments and pid for the test to
 * read back. Signal settings, PATH and the subreaper flag belong to the whole test process, so
 * they are put back after use.
 */
#include "platform/linux/process_launcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "platform/linux/proc_process_reader.hpp"
#include "platform/process_table.hpp"
#include "support/os_helpers.hpp"

namespace qv::platform {
namespace {

using test_support::PathPrefix;
using test_support::read_file;
using test_support::stat_fields;
using test_support::TempDir;
using test_support::wait_for_content;
using test_support::wait_until_gone;
using test_support::write_file;
namespace fs = std::filesystem;
constexpr auto kExecutable = fs::perms::owner_all;

// The names are descriptor numbers as text. A process that is gone gives an end iterator through
// the error_code overload, hence an empty set.
std::set<std::string> open_fds(int pid) {
    std::set<std::string> fds;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored))
        fds.insert(entry.path().filename().string());
    return fds;
}

// The program's own start-up (the dynamic loader, locale files) opens and closes descriptors of its own;
// an inherited one never goes away. So wait (bounded) for the set to settle on `expected`.
std::set<std::string> settled_fds(int pid, const std::set<std::string>& expected) {
    auto fds = open_fds(pid);
    // 6000 rounds of 10 ms make about a minute. The last set seen is returned even without a
    // match, so the caller's comparison shows the difference.
    for (int i = 0; i < 6000 && fds != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fds = open_fds(pid);
    }
    return fds;
}

std::string status_line(int pid, const std::string& key) {
    auto status = read_file("/proc/" + std::to_string(pid) + "/status").value_or("");
    // The newline ties the key to the start of a line. For SigIgn the match is 8 characters with
    // newline and colon, and the value starts at the first non-blank after it.
    const auto at = status.find("\n" + key + ":");
    if (at == std::string::npos) return "";
    const auto start = status.find_first_not_of(" \t", at + key.size() + 2);
    return status.substr(start, status.find('\n', start) - start);
}

TEST(SpawnDetached, RunsTheProgramOnItsOwnWithNothingOfOursAndLeavesNoZombie) {
    TempDir dir;
    // A copy, not a link: the process is then known by the copy's name.
    const std::string name = "qvwatch" + std::to_string(::getpid());
    fs::copy_file("/bin/sleep", dir / name);

    // The hub ignores SIGPIPE and may block signals on its threads; a launched program must not inherit
    // either, nor a descriptor that lacks close-on-exec.
    const int stray = ::open("/dev/null", O_RDONLY);
    // Above the standard streams, so an inherited copy would show as an extra entry in the set
    // compared below.
    ASSERT_GE(stray, 3);
    // An ignored signal stays ignored across exec and a blocked one stays blocked, so without a
    // reset both would show in the new process's status.
    auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

    LinuxProcessLauncher launcher;
    const auto started = launcher.spawn_detached(dir / name, {"300"});

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::signal(SIGPIPE, old_pipe);
    ::close(stray);
    // Checked after the restoring calls: a failed ASSERT returns at once and would leave the
    // changed signal state to later tests.
    ASSERT_TRUE(started.ok()) << started.error();

    ProcProcessReader reader;
    ProcessTable table(reader);
    ASSERT_TRUE(table.refresh().ok());
    std::vector<int> found;
    for (const auto& process : table.entries())
        if (process.name == name) found.push_back(process.pid);
    ASSERT_EQ(found.size(), 1u);
    const int pid = found[0];
    EXPECT_EQ(table.find(pid)->exe, (dir / name));

    // Its standard streams are /dev/null, whatever ours are: what it prints stays out of the hub's output.
    const std::set<std::string> streams = {"0", "1", "2"};
    EXPECT_EQ(settled_fds(pid, streams), streams);
    for (const auto& fd : streams) {
        std::error_code error;
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd, error), "/dev/null") << fd;
    }
    // glibc's posix_spawn leaves its two internal signals (32, 33) ignored; every glibc program installs
    // its own handlers for them at start, and no other program relies on them.
    const auto glibc_internal = (1ULL << 31) | (1ULL << 32);
    // Bit n-1 of the hexadecimal mask stands for signal n, so 32 and 33 are bits 31 and 32. An
    // inherited ignore of SIGPIPE, signal 13, would leave 0x1000.
    EXPECT_EQ(std::stoull(status_line(pid, "SigIgn"), nullptr, 16) & ~glibc_internal, 0u);
    EXPECT_EQ(status_line(pid, "SigBlk"), "0000000000000000");
    // The fields count from the state at 0, then parent, process group and session at 3.
    EXPECT_EQ(stat_fields(pid)->at(3), std::to_string(pid));  // leads a session of its own

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(wait_until_gone(pid), "");  // reaped: not even a zombie is left
    ASSERT_TRUE(table.refresh().ok());
    EXPECT_EQ(table.find(pid), nullptr);
}

TEST(SpawnDetached, StartsInTheWorkingFolderWhenOneIsGiven) {
    TempDir dir;
    fs::create_directory(dir / "work");
    LinuxProcessLauncher launcher;
    // The relative ../where resolves against the new folder, so from dir/work the output lands in
    // dir/where.
    ASSERT_TRUE(launcher.spawn_detached("sh", {"-c", "pwd > ../where"}, dir / "work").ok());
    EXPECT_EQ(wait_for_content(dir / "where"), (dir / "work") + "\n");
}

TEST(StartFailure, IsTheSystemMessageAndErrorNumberForEveryWayToStart) {
    TempDir dir;
    write_file(dir / "plain.txt", "hola\n");  // not executable
    // The length of 22 counts 3 control bytes, 18 characters and the closing NUL. Being
    // executable, the file gets past the permission check and fails on its format.
    write_file(dir / "garbage", std::string("\x01\x02\x03 no es un programa", 22), kExecutable);
    struct Case {
        std::string program;
        std::optional<std::string> working_dir;
        const char* error;
    };
    // The last row names a program that does exist, so its error can come only from the missing
    // folder.
    const Case cases[] = {
        {"/nonexistent/qv-program", std::nullopt, "No such file or directory (os error 2)"},
        {"qv-no-such-program-anywhere", std::nullopt,
         "No such file or directory (os error 2)"},                              // PATH search
        {dir.path().string(), std::nullopt, "Permission denied (os error 13)"},  // a folder
        {dir / "plain.txt", std::nullopt, "Permission denied (os error 13)"},
        {dir / "garbage", std::nullopt, "Exec format error (os error 8)"},  // never retried through a shell
        {"true", dir / "missing-folder", "No such file or directory (os error 2)"},
    };
    LinuxProcessLauncher launcher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const auto spawned = launcher.spawn_detached(c.program, {"x"}, c.working_dir);
        ASSERT_FALSE(spawned.ok());
        EXPECT_EQ(spawned.error(), c.error);
        if (c.working_dir) continue;  // waited runs have no working folder
        const auto ran = launcher.run_and_wait(c.program, {"x"}, std::chrono::seconds(30));
        ASSERT_FALSE(ran.ok());
        EXPECT_EQ(ran.error(), c.error);
    }
}

TEST(RunAndWait, CapturesOutputAndHowTheProgramEnded) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::optional<int> exit_code;
        std::optional<int> signal;
        const char* out;
        const char* err;
    };
    // In the second row $$ is the shell's own pid, so it dies by signal and has no exit code. In
    // the third, printf reuses its format for each argument: five arguments give five bars, the
    // last after an empty string.
    const Case cases[] = {
        {"sh", {"-c", "printf out; printf err >&2; exit 3"}, 3, std::nullopt, "out", "err"},
        {"sh", {"-c", "kill -KILL $$"}, std::nullopt, SIGKILL, "", ""},
        // Arguments are never read by a shell: blanks, $(…), ; and * arrive as written.
        {"printf", {"%s|", "a b", "$(id)", ";", "*", ""}, 0, std::nullopt, "a b|$(id)|;|*||", ""},
        {"cat", {}, 0, std::nullopt, "", ""},  // standard input is empty, not ours
    };
    LinuxProcessLauncher launcher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? c.program : c.args.back());
        const auto ran = launcher.run_and_wait(c.program, c.args, std::chrono::seconds(60));
        ASSERT_TRUE(ran.ok()) << ran.error();
        EXPECT_EQ(ran->exit_code, c.exit_code);
        EXPECT_EQ(ran->signal, c.signal);
        EXPECT_FALSE(ran->timed_out);
        EXPECT_EQ(ran->out, c.out);
        EXPECT_EQ(ran->err, c.err);
    }
}

TEST(RunAndWait, KeepsOnlyTheFirstMegabyteOfALongOutput) {
    LinuxProcessLauncher launcher;
    // 3,000,000 bytes exceed both the capture limit and what a pipe holds, so if reading stopped
    // at the limit head could not finish with exit code 0.
    const auto ran = launcher.run_and_wait("head", {"-c", "3000000", "/dev/zero"}, std::chrono::seconds(60));
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(ran->exit_code, 0);  // it was read to the end, never blocked
    EXPECT_EQ(ran->out.size(), kMaxCapturedBytes);
}

TEST(RunAndWait, ReturnsWhenTheProgramEndsEvenIfAProgramItStartedHoldsTheOutput) {
    TempDir dir;
    // The background sleep becomes our child when its parent ends, so the test can collect it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    LinuxProcessLauncher launcher;
    // The background sleep inherits the output pipe and holds it open for 300 seconds. Waiting for
    // end of file would therefore hit the 120-second limit and set timed_out; the shell's own exit
    // has to be enough.
    const auto ran = launcher.run_and_wait(
        "sh", {"-c", "sleep 300 & echo $! > " + (dir / "pid") + "; echo hecho"}, std::chrono::seconds(120));
    const int held_by = std::stoi(wait_for_content(dir / "pid"));
    ::kill(held_by, SIGKILL);
    ::waitpid(held_by, nullptr, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // Checked after the sleep is collected and the subreaper flag cleared, so a failure here
    // leaves neither behind.
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_FALSE(ran->timed_out);
    EXPECT_EQ(ran->exit_code, 0);
    EXPECT_EQ(ran->out, "hecho\n");
}

TEST(RunAndWait, LeavesAProgramStillRunningAtTheLimitAndReapsItLater) {
    TempDir dir;
    LinuxProcessLauncher launcher;
    // exec keeps the pid, so the number the shell writes is also that of the sleep killed below.
    const auto ran = launcher.run_and_wait("sh", {"-c", "echo $$ > " + (dir / "pid") + "; exec sleep 300"},
                                           std::chrono::milliseconds(50));
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_TRUE(ran->timed_out);
    EXPECT_EQ(ran->exit_code, std::nullopt);
    EXPECT_EQ(describe_end(*ran), "sin terminar al agotarse el tiempo");

    const int pid = std::stoi(wait_for_content(dir / "pid"));
    EXPECT_NE(stat_fields(pid), std::nullopt);  // not killed at the limit
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(wait_until_gone(pid), "");
}

// A stand-in for gio, first on PATH: writes its arguments (NUL-separated) and answers with the exit status
// found in a file.
class DefaultHandler : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(dir_ / "bin");
        // Arguments and pid are written before the script looks for the hang file, so a test can
        // read them even when the script turns into sleep, and exec keeps that pid valid.
        // Otherwise it exits with the number in the exit file, read anew on each run.
        write_file(dir_ / "bin/gio",
                   "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + (dir_ / "args") + "'\necho $$ > '" +
                       (dir_ / "pid") + "'\n[ -f '" + (dir_ / "hang") +
                       "' ] && exec sleep 300\nexit $(cat '" + (dir_ / "exit") + "')\n",
                   kExecutable);
        exit_with(0);
    }
    void exit_with(int code) { write_file(dir_ / "exit", std::to_string(code)); }
    std::vector<std::string> received() {
        std::vector<std::string> args;
        const auto text = read_file(dir_ / "args").value_or("");
        // Splits after each NUL and drops an unterminated rest, so an empty argument still counts,
        // being closed by its own NUL. A file holding open, NUL, ./-rf, NUL gives two strings.
        for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(text.substr(start, end - start));
        return args;
    }

    TempDir dir_;
    // Declared after dir_, whose path it needs. Being destroyed first, it restores PATH while the
    // folder still exists.
    PathPrefix path_{dir_ / "bin"};
};

TEST_F(DefaultHandler, GetsTheTargetAsOneArgumentAndNoShellRunsIt) {
    struct Case {
        std::string target;
        std::string passed;
    };
    const Case cases[] = {
        {"a; touch " + (dir_ / "pwned") + " $(id) | b", "a; touch " + (dir_ / "pwned") + " $(id) | b"},
        {"https://example.invalid/a?b=1&c=2", "https://example.invalid/a?b=1&c=2"},
        {"https://x/\" & calc & \"", "https://x/\" & calc & \""},
        {"/home/ana/Mis documentos/informe final.pdf", "/home/ana/Mis documentos/informe final.pdf"},
        {"-rf", "./-rf"},  // would be an option; the same relative path
        {"--", "./--"},
    };
    LinuxProcessLauncher launcher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto opened = launcher.open_with_default_handler(c.target);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(received(), (std::vector<std::string>{"open", c.passed}));
    }
    // A shell would have run the touch inside the first target and left this file.
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(DefaultHandler, RefusalNamesTheCommandAndItsExitStatus) {
    struct Case {
        std::string target;
        int exit_code;
        const char* error;
    };
    // The message quotes each word and puts a backslash before inner quotes and backslashes, while
    // accented letters stay as they are.
    const Case cases[] = {
        {"/tmp/qv-missing", 2, R"(Launcher "gio" "open" "/tmp/qv-missing" failed with exit status: 2)"},
        {R"(di "hola" \ adiós)", 1,
         R"(Launcher "gio" "open" "di \"hola\" \\ adiós" failed with exit status: 1)"},
    };
    LinuxProcessLauncher launcher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        exit_with(c.exit_code);
        const auto opened = launcher.open_with_default_handler(c.target);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), c.error);
    }
}

TEST_F(DefaultHandler, WithoutAnOpenerTheStartFailureIsTheText) {
    // A prefix alone would leave a real gio reachable through the rest of PATH, so setenv then
    // replaces the whole value with a folder that is never created.
    PathPrefix only_empty_folder(dir_ / "nothing-here");
    ::setenv("PATH", (dir_ / "nothing-here").c_str(), 1);  // restored by the two PathPrefix objects
    LinuxProcessLauncher launcher;
    const auto opened = launcher.open_with_default_handler("https://example.invalid/");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
}

TEST_F(DefaultHandler, AnOpenerStillBusyAtTheLimitCountsAsOpenedAndIsReapedLater) {
    // Created before the call, since the script looks for it right after writing its pid.
    write_file(dir_ / "hang", "");
    LinuxProcessLauncher launcher(
        LinuxProcessLauncher::Options{.open_timeout = std::chrono::milliseconds(50)});
    ASSERT_TRUE(launcher.open_with_default_handler("https://example.invalid/").ok());
    const int pid = std::stoi(wait_for_content(dir_ / "pid"));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(wait_until_gone(pid), "");
}

}  // namespace
}  // namespace qv::platform
