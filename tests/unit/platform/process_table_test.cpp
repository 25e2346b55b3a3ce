/*
 * Checks how processes are listed and named, how a table of them is kept up to date, and how a
 * watched name is compared with a running one. The reader is run against a made-up folder in the
 * shape of /proc, where processes can be added, replaced and removed between listings, and once
 * against the real one. The table is tested over a fake reader that records its calls, which shows
 * what was read as well as what was kept. The name rules are tested as plain functions.
 */
#include "platform/process_table.hpp"

#include <gtest/gtest.h>

#include "platform/fake/process_reader.hpp"
#include "platform/linux/proc_process_reader.hpp"
#include "support/os_helpers.hpp"

namespace qv::platform {
namespace {

using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// A folder laid out like /proc: one entry per process with its stat line, command name and executable
// link (absent when the link is not readable, as for another user's process).
struct FakeProc {
    TempDir dir;
    // Flags are the ninth field of the stat line, written in decimal although the tests pass them
    // in hexadecimal. The exe target need not exist, because a symbolic link is just text here.
    // Adding a pid again fails if its exe link is still there, so tests remove the old folder or
    // link first.
    void add(int pid, const std::string& state, unsigned long flags, std::optional<std::string> exe,
             const std::string& comm) {
        const auto folder = dir.path() / std::to_string(pid);
        fs::create_directory(folder);
        write_file(folder / "stat", std::to_string(pid) + " (" + comm + ") " + state + " 1 " +
                                        std::to_string(pid) + " " + std::to_string(pid) + " 0 -1 " +
                                        std::to_string(flags) + " 0 0 0 0 0 0 0 0 20 0 1 0\n");
        write_file(folder / "comm", comm + "\n");
        if (exe) fs::create_symlink(*exe, folder / "exe");
    }
};

std::vector<std::pair<int, std::string>> names(const std::vector<ProcessEntry>& entries) {
    std::vector<std::pair<int, std::string>> result;
    for (const auto& entry : entries) result.emplace_back(entry.pid, entry.name);
    return result;
}

TEST(ProcProcessReader, NamesEveryLiveProcessByItsExecutableAndSkipsTheRest) {
    FakeProc proc;
    proc.add(100, "S", 0x400100, "/usr/bin/gedit", "gedit");
    proc.add(7, "R", 0x400000, "/opt/Spotify/Spotify.exe", "Spotify.exe");
    proc.add(101, "Z", 0x400104, std::nullopt, "muerto");              // ended, not reaped
    proc.add(102, "I", 0x208040, std::nullopt, "kworker/0:1-events");  // a kernel thread
    proc.add(103, "S", 0x400100, std::nullopt, "ajeno con blancos");   // another user's: no exe link
    proc.add(104, "S", 0x400100, "/opt/app/App (deleted)", "App");     // replaced on disk while running
    proc.add(105, "S", 0x400100, "/tmp/bad\xff\xfe-name", "bad");
    // The first closing parenthesis is followed by X, which would be taken for the state; the real
    // S comes after the last one.
    proc.add(106, "S", 0x400100, "/usr/bin/python3.11", "sh (wrapped) X");  // parentheses in comm
    fs::create_directory(proc.dir.path() / "self");                         // not a pid
    fs::create_directory(proc.dir.path() / "12a");

    ProcProcessReader reader(proc.dir.path());
    const auto listed = reader.list_processes();
    ASSERT_TRUE(listed.ok()) << listed.error();
    // Ordered by pid although 100 was added before 7. For 104 the deleted mark is gone from name
    // and path, and for 105 the two invalid bytes become one replacement character each.
    const std::vector<std::pair<int, std::string>> expected = {
        {7, "Spotify.exe"},
        {100, "gedit"},
        {103, "ajeno con blancos"},
        {104, "App"},
        {105, "bad\uFFFD\uFFFD-name"},
        {106, "python3.11"},
    };
    EXPECT_EQ(names(*listed), expected);
    EXPECT_EQ((*listed)[1].exe, "/usr/bin/gedit");
    EXPECT_EQ((*listed)[2].exe, "");
    EXPECT_EQ((*listed)[3].exe, "/opt/app/App");

    struct Case {
        int pid;
        std::optional<std::string> name;
    };
    // A zombie, a kernel thread and a pid that does not exist give the same answer when read
    // singly: no entry.
    const Case one_by_one[] = {{100, "gedit"}, {101, std::nullopt}, {102, std::nullopt}, {999, std::nullopt}};
    for (const auto& c : one_by_one) {
        SCOPED_TRACE(c.pid);
        const auto entry = reader.read_process(c.pid);
        EXPECT_EQ(entry ? std::optional(entry->name) : std::nullopt, c.name);
    }
}

TEST(ProcProcessReader, ALaterListingSeesEveryChangeItCouldNotTakeOver) {
    FakeProc proc;
    proc.add(7, "S", 0x400100, "/usr/bin/gedit", "gedit");
    proc.add(8, "S", 0x400100, "/usr/bin/sh", "sh");
    proc.add(9, "S", 0x400100, std::nullopt, "ajeno");
    proc.add(10, "S", 0x400100, "/usr/bin/vlc", "vlc");
    proc.add(11, "I", 0x208040, std::nullopt, "kworker/0:1");
    ProcProcessReader reader(proc.dir.path());
    // This first listing gives the reader something to carry over; without it the second would be
    // a plain full read.
    ASSERT_TRUE(reader.list_processes().ok());

    const auto folder = [&](int pid) { return proc.dir.path() / std::to_string(pid); };
    // The pid's folder stays and just the link changes, unlike pid 9 below, whose whole folder is
    // replaced while its exe link is missing both times.
    fs::remove(folder(8) / "exe");  // the launcher replaced itself with the program it starts
    fs::create_symlink("/opt/Spotify/spotify", folder(8) / "exe");
    fs::remove_all(folder(9));  // another user's process, and a new one at its pid
    proc.add(9, "S", 0x400100, std::nullopt, "otro");
    fs::remove_all(folder(10));  // ended and reaped
    proc.add(12, "R", 0x400000, "/usr/bin/nuevo", "nuevo");
    const auto listed = reader.list_processes();
    ASSERT_TRUE(listed.ok()) << listed.error();
    const std::vector<std::pair<int, std::string>> expected = {
        {7, "gedit"}, {8, "spotify"}, {9, "otro"}, {12, "nuevo"}};
    EXPECT_EQ(names(*listed), expected);
    EXPECT_EQ((*listed)[1].exe, "/opt/Spotify/spotify");

    // A kernel thread's pid is not looked at again while it is listed, yet never for longer than the
    // listings between full reads.
    fs::remove_all(folder(11));
    proc.add(11, "S", 0x400100, "/usr/bin/reciclado", "reciclado");
    std::uint64_t listings = 0;
    // The counter also rises after the successful round, so it ends as the number of listings
    // made. Four processes were known, so a size of 5 means that the reused pid 11 has appeared.
    // If it never does, the loop ends at one above the limit and the check below fails.
    for (bool seen = false; !seen && listings <= ProcProcessReader::kListingsBetweenFullReads; ++listings) {
        const auto again = reader.list_processes();
        ASSERT_TRUE(again.ok());
        seen = again->size() == 5;
    }
    EXPECT_LE(listings, ProcProcessReader::kListingsBetweenFullReads);
}

TEST(ProcProcessReader, FailsWithTheSystemTextWhenTheListCannotBeRead) {
    TempDir dir;
    ProcProcessReader reader(dir.path() / "missing");
    const auto listed = reader.list_processes();
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), "no se pudo leer la lista de procesos: No such file or directory (os error 2)");
}

TEST(ProcProcessReader, SeesThisVeryProcess) {
    ProcProcessReader reader;
    const auto self = reader.read_process(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->name, fs::read_symlink("/proc/self/exe").filename().string());
}

TEST(ProcessTable, RefreshesWholeOrOnePidAtATime) {
    FakeProcessReader reader;
    reader.set_processes({{30, "c", ""}, {10, "a", ""}, {20, "b", ""}});
    ProcessTable table(reader);
    ASSERT_TRUE(table.refresh().ok());
    EXPECT_EQ(names(table.entries()),
              (std::vector<std::pair<int, std::string>>{{10, "a"}, {20, "b"}, {30, "c"}}));

    // The system changes; only the pid asked for is read again.
    reader.set_processes({{15, "nuevo", ""}, {20, "b2", ""}});
    struct Case {
        int pid;
        std::vector<std::pair<int, std::string>> after;
    };
    // The rows build on one another, since the table is shared. Pid 10 has also left the system,
    // yet it stays in each result because nobody asks for it.
    const Case cases[] = {
        {20, {{10, "a"}, {20, "b2"}, {30, "c"}}},      // updated in place
        {30, {{10, "a"}, {20, "b2"}}},                 // ended: dropped
        {15, {{10, "a"}, {15, "nuevo"}, {20, "b2"}}},  // new: added in pid order
        {99, {{10, "a"}, {15, "nuevo"}, {20, "b2"}}},  // never there: nothing changes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        table.refresh_pid(c.pid);
        EXPECT_EQ(names(table.entries()), c.after);
    }
    EXPECT_EQ(table.find(15)->name, "nuevo");
    EXPECT_EQ(table.find(30), nullptr);
    // One full listing and then a single read per pid, even for 99, which is in neither the table
    // nor the system.
    EXPECT_EQ(reader.calls(),
              (std::vector<std::string>{"list processes", "read process 20", "read process 30",
                                        "read process 15", "read process 99"}));
}

TEST(ProcessTable, KeepsItsEntriesWhenTheListCannotBeRead) {
    FakeProcessReader reader;
    reader.set_processes({{10, "a", ""}});
    ProcessTable table(reader);
    ASSERT_TRUE(table.refresh().ok());
    // The new list is empty, so a table that took it over despite the failure would lose pid 10.
    reader.set_processes({});
    reader.fail_at = 1;
    const auto refreshed = table.refresh();
    ASSERT_FALSE(refreshed.ok());
    EXPECT_EQ(refreshed.error(), "fallo simulado");
    EXPECT_EQ(names(table.entries()), (std::vector<std::pair<int, std::string>>{{10, "a"}}));
}

TEST(ProcessNames, TrimOnlyLowerCaseExeSuffixes) {
    // Trimming repeats until no suffix is left: App.exe.exe becomes App.exe and then App. A name
    // that is nothing but the suffix becomes empty.
    const std::pair<const char*, const char*> cases[] = {
        {"App.exe", "App"}, {"App.exe.exe", "App"}, {"App.EXE", "App.EXE"},
        {".exe", ""},       {"exe", "exe"},         {"", ""},
    };
    for (const auto& [name, trimmed] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(trim_exe_suffix(name), trimmed);
    }
}

TEST(ProcessNames, MatchIgnoringAsciiCaseWholeOrWithoutExe) {
    struct Case {
        const char* watched;
        const char* process;
        bool matches;
    };
    // Whole names are compared as well as trimmed ones. DISCORD.EXE keeps its suffix, so it equals
    // Discord.exe as a whole but not discord. Trimming applies to both sides, which lets
    // spotify.exe match spotify, and a shared beginning such as gedit in gedit-bin is not enough.
    const Case cases[] = {
        {"discord", "Discord.exe", true},
        {"Discord.exe", "discord.exe", true},
        {"Discord.exe", "DISCORD.EXE", true},  // whole names equal
        {"discord", "DISCORD.EXE", false},     // an upper-case suffix is not trimmed
        {"spotify.exe", "spotify", true},      // a deck made on Windows watching a Linux process
        {"Spotify.exe", "spotify", true},
        {"gedit", "gedit-bin", false},
        {"ÉDIT", "édit", false},  // only A to Z fold
        {"", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.watched) + " / " + c.process);
        EXPECT_EQ(process_name_matches(c.watched, c.process), c.matches);
    }
}

}  // namespace
}  // namespace qv::platform
