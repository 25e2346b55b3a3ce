/*
 * Exercises the claim that decides which process of an app runs. The first claim on a folder and
 * app name gets `primary`, which listens on a Unix socket beside a lock file; a later one sends
 * its arguments and working directory there and returns `handed_over`, or the text `unreachable`
 * when nobody answers. The callback given to listen feeds Launches, where the test waits. The last
 * tests cover the one-line JSON form of a launch and the choice of the folder.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "unit/shell/temp_dir.hpp"
#include "util/texts.hpp"

namespace qv::shell {
namespace {

using testing::lookup;
using testing::TempDir;

// Collects the launches the running instance hears about.
struct Launches {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LaunchRequest> seen;

    void add(LaunchRequest request) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(request));
        changed.notify_all();
    }
    // Blocks without a time limit until at least `count` launches have come in, then returns a
    // copy taken under the lock. The result may hold more than `count`, so tests check its size as
    // well.
    std::vector<LaunchRequest> wait_for(size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return seen.size() >= count; });
        return seen;
    }
};

TEST(SingleInstance, ALaterLaunchHandsOverItsArgumentsAndDoesNotRun) {
    TempDir dir;
    auto first = claim_single_instance(dir.path(), "test.app", {{"prog"}, "/"});
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(first->primary);
    EXPECT_FALSE(first->handed_over);
    Launches launches;
    first->primary->listen([&](LaunchRequest request) { launches.add(std::move(request)); });

    // Blanks, quotes, a backslash and a non-ASCII letter must not change where one argument ends
    // and the next starts.
    const std::vector<LaunchRequest> later = {
        {{"prog", "--minimized"}, "/home/u"},
        {{"prog", "arg with spaces", "ñ\"\\"}, "/tmp/x y"},
    };
    for (const auto& request : later) {
        auto claim = claim_single_instance(dir.path(), "test.app", request);
        ASSERT_TRUE(claim.ok()) << claim.error();
        EXPECT_TRUE(claim->handed_over);
        EXPECT_FALSE(claim->primary);
    }
    const auto seen = launches.wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].args, later[i].args);
        EXPECT_EQ(seen[i].cwd, later[i].cwd);
    }
}

TEST(SingleInstance, ALaunchBeforeListeningWaitsInTheQueue) {
    TempDir dir;
    auto first = claim_single_instance(dir.path(), "test.app", {{"prog"}, "/"});
    ASSERT_TRUE(first.ok() && first->primary);
    Launches launches;
    // The claim has its own thread because it needs an answer that comes only once listen is
    // called below. Nothing orders the two, so the launch may arrive before or after listen
    // starts.
    std::thread later([&] {
        auto claim = claim_single_instance(dir.path(), "test.app", {{"prog", "2"}, "/"});
        EXPECT_TRUE(claim.ok() && claim->handed_over);
    });
    // The running process starts answering only once its loop is up; the launch is not lost meanwhile.
    first->primary->listen([&](LaunchRequest request) { launches.add(std::move(request)); });
    later.join();
    EXPECT_EQ(launches.wait_for(1)[0].args, (std::vector<std::string>{"prog", "2"}));
}

TEST(SingleInstance, TheLockIsFreeAgainOnceTheFirstEndsAndAStaleSocketIsReplaced) {
    TempDir dir;
    {
        auto first = claim_single_instance(dir.path(), "test.app", {{"prog"}, "/"});
        ASSERT_TRUE(first.ok() && first->primary);
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "test.app.sock"));
    }
    // Leaving the scope destroyed `first`, which must remove its socket file as well as give up
    // the lock.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "test.app.sock"));
    // A socket file left by a process that crashed.
    { std::ofstream stale(dir.path() / "test.app.sock"); }
    // Binding a Unix socket fails on a path that already exists, so this claim can become primary
    // only if the leftover file is removed first.
    auto again = claim_single_instance(dir.path(), "test.app", {{"prog"}, "/"});
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(again->primary);
}

TEST(SingleInstance, GarbageOnTheSocketIsIgnored) {
    TempDir dir;
    auto first = claim_single_instance(dir.path(), "test.app", {{"prog"}, "/"});
    ASSERT_TRUE(first.ok() && first->primary);
    Launches launches;
    first->primary->listen([&](LaunchRequest request) { launches.add(std::move(request)); });
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, first->primary->socket_path().c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string junk = "{\"args\":\"no\"}\n";
        ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
        char answer[8];
        EXPECT_EQ(::read(fd, answer, sizeof answer), 0);  // closed without an acknowledgement
        ::close(fd);
    }
    auto claim = claim_single_instance(dir.path(), "test.app", {{"prog", "ok"}, "/"});
    ASSERT_TRUE(claim.ok() && claim->handed_over);
    const auto seen = launches.wait_for(1);
    // The junk was sent first, so a single launch with the later arguments shows that it did not
    // reach the callback.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].args, (std::vector<std::string>{"prog", "ok"}));
}

TEST(SingleInstance, AHolderThatNeverAnswersKeepsALaterLaunchFromRunning) {
    TempDir dir;
    // Another process's lock, as one that hangs before it listens would hold it.
    const int holder = ::open((dir.path() / "test.app.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock ties the lock to the open file description, so a lock taken through this descriptor
    // also blocks a claim made in the same process.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    auto claim =
        claim_single_instance(dir.path(), "test.app", {{"prog"}, "/"}, std::chrono::milliseconds(300));
    ::close(holder);
    ASSERT_TRUE(claim.ok()) << claim.error();
    EXPECT_FALSE(claim->primary);
    EXPECT_FALSE(claim->handed_over);
    // The holder made only the lock file, so the reason given is ENOENT, for the absent socket.
    EXPECT_EQ(claim->unreachable,
              "no se pudo avisar a la instancia que ya está abierta: " + texts::os_error(ENOENT));
}

TEST(LaunchRequestLine, RoundTripsAndRefusesOtherShapes) {
    const LaunchRequest request{{"a", "b c", "\n"}, "/d"};
    const auto line = encode_launch_request(request);
    // The line break inside the argument is written as a backslash and an n, so the encoded launch
    // stays on one line and a real line break can end it.
    EXPECT_EQ(line, R"({"args":["a","b c","\n"],"cwd":"/d"})");
    const auto decoded = decode_launch_request(line + "\n");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->args, request.args);
    EXPECT_EQ(decoded->cwd, request.cwd);
    for (const char* bad : {"", "[]", R"({"args":[1],"cwd":"/"})", R"({"args":[]})", R"({"cwd":"/"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decode_launch_request(bad).ok());
    }
}

TEST(InstanceDir, RuntimeDirElseAPrivateFolderInTmp) {
    EXPECT_EQ(*instance_dir("x.app", lookup({{"XDG_RUNTIME_DIR", "/run/user/7"}})), "/run/user/7");
    // A relative path in the variable is passed over, and the folder under /tmp with the user's id
    // in its name is made instead.
    const auto fallback = instance_dir("qv-test.app", lookup({{"XDG_RUNTIME_DIR", "relative"}}));
    ASSERT_TRUE(fallback.ok()) << fallback.error();
    const auto expected = "/tmp/qv-test.app-" + std::to_string(::getuid());
    EXPECT_EQ(fallback->string(), expected);
    struct stat info {};
    ASSERT_EQ(::stat(expected.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A folder that others may enter is refused: the handover could be intercepted there.
    ::chmod(expected.c_str(), 0755);
    // The mode is now 0755, so the folder that was accepted above is refused with EPERM instead of
    // being narrowed again.
    const auto open = instance_dir("qv-test.app", lookup({}));
    ASSERT_FALSE(open.ok());
    EXPECT_EQ(open.error(), "carpeta de ejecución no utilizable " + expected + ": " + texts::os_error(EPERM));
    ::rmdir(expected.c_str());
}

}  // namespace
}  // namespace qv::shell
