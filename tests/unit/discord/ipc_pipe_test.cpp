/*
 * Checks how a client socket is chosen among candidate directories, using real Unix sockets in
 * temporary folders. Candidates are tried by number first and by directory second; one that
 * refuses, is no socket or belongs to another user is passed over, and a search that finds none
 * ends in one fixed text. The ownership check and the default directory list, which supply the
 * conditions for that search, are also tested by themselves.
 */
#include "discord/ipc_pipe.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "unit/discord/fake_discord_peer.hpp"
#include "util/runtime.hpp"

namespace qv::discord {
namespace {

namespace fs = std::filesystem;
using testing::FakeDiscordPeer;
using testing::make_temp_dir;

// A socket file that nobody listens on any more (a client that crashed): connecting is refused.
void make_stale_socket(const fs::path& path) {
    // Closing a bound Unix socket does not delete its file, which is what leaves the stale entry
    // behind.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the last byte is never written, so the path stays terminated
    // even if it has to be cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // There is no listen after this, so a connection attempt is refused. Binding also fails if the
    // path already exists, so a caller must not use the same name twice without removing the file.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

class IpcPipeTest : public ::testing::Test {
  protected:
    // The error-code form of remove_all is used because an exception leaving a destructor would
    // end the whole test program.
    ~IpcPipeTest() override {
        std::error_code ignored;
        fs::remove_all(first_, ignored);
        fs::remove_all(second_, ignored);
    }
    Result<IpcSocket> open(const PipeLocations& where) {
        return open_discord_pipe(runtime_.executor(), where);
    }

    Runtime runtime_{1};
    fs::path first_ = make_temp_dir("qv-pa-");
    fs::path second_ = make_temp_dir("qv-pb-");
};

TEST_F(IpcPipeTest, TakesTheFirstSocketThatAcceptsByNumberThenDirectory) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> listening;  // (directory 0 or 1, number)
        std::vector<std::pair<int, int>> stale;
        std::pair<int, int> expected;
    };
    // In "number before directory" the first directory offers 4 and the second offers 2, and 2
    // wins: each number is tried in all the directories before the next one. The directory order
    // decides only between equal numbers, as in the last row, where the listeners are created in
    // reverse so that creation order cannot explain the result.
    const Case cases[] = {
        {"only number 3", {{0, 3}}, {}, {0, 3}},
        {"0 to 2 stale", {{0, 3}}, {{0, 0}, {0, 1}, {0, 2}}, {0, 3}},
        {"lowest number wins", {{0, 5}, {0, 0}}, {}, {0, 0}},
        {"number before directory", {{0, 4}, {1, 2}}, {}, {1, 2}},
        {"directory order for one number", {{1, 1}, {0, 1}}, {}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dirs[] = {first_, second_};
        // Declared inside the loop, so each case ends with its listeners destroyed.
        std::map<std::pair<int, int>, std::unique_ptr<FakeDiscordPeer>> peers;
        for (const auto& [dir, number] : c.listening)
            peers[{dir, number}] =
                std::make_unique<FakeDiscordPeer>(dirs[dir] / ("discord-ipc-" + std::to_string(number)));
        for (const auto& [dir, number] : c.stale)
            make_stale_socket(dirs[dir] / ("discord-ipc-" + std::to_string(number)));

        // The result keeps the opened socket alive while the peers are asked below.
        const auto opened = open(PipeLocations{{first_, second_}, ::getuid()});
        ASSERT_TRUE(opened.ok()) << opened.error();
        // Every listener is asked, so a stray connection to a losing socket fails the test just as
        // a missing one at the expected socket does.
        for (auto& [where, peer] : peers) EXPECT_EQ(peer->accept(false), where == c.expected);
        // The cases share both directories. The second row leaves a stale number 0 where the third
        // row needs a listener, so the file has to go first.
        for (const auto& [dir, number] : c.stale)
            fs::remove(dirs[dir] / ("discord-ipc-" + std::to_string(number)));
    }
}

TEST_F(IpcPipeTest, WithoutAnyClientTheTextSaysSo) {
    make_stale_socket(first_ / "discord-ipc-0");
    fs::create_directory(first_ / "discord-ipc-1");  // not a socket
    // Covers three ways of finding nothing: directories whose entries cannot be used, an empty
    // list, and a directory that does not exist. The last must not surface as a file system error.
    const PipeLocations wheres[] = {
        {{first_, second_}, ::getuid()}, {{}, ::getuid()}, {{first_ / "missing"}, ::getuid()}};
    for (const auto& where : wheres) {
        const auto opened = open(where);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), "Discord no parece estar abierto (no se encontró el pipe de IPC)");
    }
}

TEST_F(IpcPipeTest, APeerOfAnotherUserIsPassedOver) {
    FakeDiscordPeer first(first_ / "discord-ipc-0");
    FakeDiscordPeer second(first_ / "discord-ipc-1");
    // Every peer here runs as this process's user; asking for another user refuses them all.
    const auto refused = open(PipeLocations{{first_}, ::getuid() + 1});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Discord no parece estar abierto (no se encontró el pipe de IPC)");
    // The same sockets now open with the right uid, which shows that the uid alone caused the
    // refusal above.
    const auto opened = open(PipeLocations{{first_}, ::getuid()});
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(first.accept(false));
}

// With root's rights a real peer of another user can be made: a child that binds, drops to
// "nobody" and only then listens, which is when the kernel takes the peer's credentials.
TEST_F(IpcPipeTest, ARealPeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    // Built before the fork, so the child only reads the finished path and does not allocate
    // memory.
    const fs::path foreign = first_ / "discord-ipc-0";
    // The child sends one byte through ready once it is listening, and hold keeps it alive until
    // the parent has done its checks.
    int ready[2], hold[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Each step that can fail has its own exit code, so the status tells which one did.
    if (child == 0) {
        // Only async-signal-safe calls between fork and _exit. The parent's ends are closed here
        // too, so that the parent closing its end is seen.
        ::close(ready[0]);
        ::close(hold[1]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, foreign.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
        // The group has to change first: once the user is no longer root, the process has lost the
        // right to change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        if (::listen(fd, 4) != 0) ::_exit(3);
        const char byte = 'r';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
        char ignored;
        (void)!::read(hold[0], &ignored, 1);  // until the parent closes its end
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char byte = 0;
    // Waits until the child is listening. If the child fails earlier, its end of the pipe closes
    // and the read returns 0, so the test fails here and does not hang; this depends on the parent
    // having closed its own write end.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    FakeDiscordPeer own(first_ / "discord-ipc-1");

    const auto opened = open(PipeLocations{{first_}, ::getuid()});
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(own.accept(false));  // number 0 was skipped although it accepted

    ::close(hold[1]);
    ::close(ready[0]);
    // Closing the hold pipe has ended the child's read, so the wait returns; status 0 then
    // confirms that every step in the child succeeded.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(CheckPeerUid, ComparesTheKernelsCredentialsOfThePeer) {
    // Both ends are made by this process, so the credentials seen from either end are its own.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EXPECT_TRUE(check_peer_uid(fds[0], ::getuid()).ok());
    // The text names the uid found at the other end, not the one asked for, hence the process's
    // own uid in the expected message.
    const auto other = check_peer_uid(fds[0], ::getuid() + 1);
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(),
              "el socket de Discord es de otro usuario (uid " + std::to_string(::getuid()) + ")");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(DefaultPipeLocations, RuntimeDirectoryFirstThenTheTemporaryOnesEachWithItsSandboxFolders) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<std::string> bases;
    };
    // Repeats are dropped after trailing slashes are removed, and the first appearance fixes the
    // position. In the third row "/run/user/7/" and "/run/user/7" become one entry, and TMPDIR
    // already supplies the "/tmp" that would otherwise be added at the end.
    const Case cases[] = {
        {"nothing set", {}, {"/tmp"}},
        {"all set",
         {{"XDG_RUNTIME_DIR", "/run/user/7"}, {"TMPDIR", "/var/t"}, {"TMP", "/t2"}, {"TEMP", "/t3"}},
         {"/run/user/7", "/var/t", "/t2", "/t3", "/tmp"}},
        {"repeats and trailing slashes once",
         {{"XDG_RUNTIME_DIR", "/run/user/7/"}, {"TMPDIR", "/tmp"}, {"TMP", "/run/user/7"}},
         {"/run/user/7", "/tmp"}},
        {"relative and empty left out", {{"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", ""}}, {"/tmp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup is passed in, so the real environment plays no part. An unset name gives no
        // value while an empty one gives an empty text, and both have to be left out.
        const auto where = default_pipe_locations([&](const char* name) -> std::optional<std::string> {
            const auto found = c.env.find(name);
            if (found == c.env.end()) return std::nullopt;
            return found->second;
        });
        std::vector<std::string> expected;
        // Each base is followed at once by its two sandbox folders, so two bases give six
        // directories in an order that the comparison checks too.
        for (const auto& base : c.bases) {
            expected.push_back(base);
            expected.push_back(base + "/app/com.discordapp.Discord");
            expected.push_back(base + "/snap.discord");
        }
        std::vector<std::string> dirs;
        for (const auto& dir : where.dirs) dirs.push_back(dir.string());
        EXPECT_EQ(dirs, expected);
        EXPECT_EQ(where.peer_uid, ::getuid());
    }
}

}  // namespace
}  // namespace qv::discord
