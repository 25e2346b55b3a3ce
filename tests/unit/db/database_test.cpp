/*
 * Checks how the local database file is opened, migrated and, when it cannot be used, set aside
 * for a new one. Most tests put a file into some state, run a coroutine through capture to get its
 * result with all it printed, and then inspect the directory to see what happened to the files.
 * Printed lines are compared exactly, silence included. Failure kinds are tested on message text
 * alone, since that is all classify_open_failure receives.
 */
#include "db/database.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <regex>
#include <set>

#include "db/errors.hpp"
#include "unit/db/support.hpp"

namespace qv::db {
namespace {

using testing::read_file;
using testing::run;
using testing::show;
using testing::TempDir;
using testing::write_file;

// End of the line printed on recovery; the cause of the failure comes before it.
const char* const kRecreated = "; se recrea la base de datos local desde cero\n";

// The order of a directory listing is unspecified, so names are sorted to be comparable.
std::vector<std::string> names_in(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Opens (or recovers) the database and reports what a later user of the pool would find.
asio::awaitable<std::string> open_and_describe(std::string path, bool recover) {
    // Only a placeholder until one of the branches below assigns the real outcome.
    Result<DbPool> pool = fail("not opened");
    if (recover)
        pool = co_await init_database(path);
    else
        pool = co_await open_database(path);
    // The prefix tells a failed open from a failed query, whose error is returned bare.
    if (!pool) co_return "error: " + pool.error();
    auto versions = co_await pool->fetch_all("SELECT version, description, success FROM _schema_migrations");
    if (!versions) co_return versions.error();
    std::string text;
    // Each migration becomes one piece of text, such as "1|init|1;" for version, description and
    // success.
    for (const auto& line : show(*versions)) text += line + ";";
    co_return text;
}

struct Captured {
    std::string result;
    std::string out;
    std::string err;
};

// An awaitable does not start until it is run, so all that the task prints falls inside the
// capture. Both streams must be fetched before the next capture, because GoogleTest allows one at
// a time for each stream.
Captured capture(Runtime& rt, asio::awaitable<std::string> task) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Captured captured;
    captured.result = run(rt, std::move(task));
    captured.out = ::testing::internal::GetCapturedStdout();
    captured.err = ::testing::internal::GetCapturedStderr();
    return captured;
}

TEST(OpenDatabase, CreatesAPrivateFileAndSaysWhereOnEveryStart) {
    TempDir dir;
    const auto path = dir / "velmoran.db";
    Runtime rt(2);
    // The second start finds the file already migrated: the same three rows must come back, with
    // none added, and the location is printed again.
    for (const char* start : {"first", "second"}) {
        SCOPED_TRACE(start);
        const auto captured = capture(rt, open_and_describe(path, false));
        EXPECT_EQ(captured.result, "1|init|1;2|states|1;3|position order|1;");
        EXPECT_EQ(captured.out, "[db] base de datos lista en " + path + "\n");
        EXPECT_EQ(captured.err, "");
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No -wal or -shm companion may remain once the pools are gone.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"velmoran.db"});
}

TEST(OpenDatabase, AFailedMigrationClosesThePoolAndPrintsNothing) {
    TempDir dir;
    const auto path = dir / "velmoran.db";
    // These bytes lack the header of an SQLite file, which is what brings code 26.
    write_file(path, std::string(4096, 'x'));
    Runtime rt(2);
    const auto captured = capture(rt, open_and_describe(path, false));
    EXPECT_EQ(
        captured.result,
        "error: while executing migrations: error returned from database: (code: 26) file is not a database");
    EXPECT_EQ(captured.out, "");
    EXPECT_EQ(captured.err, "");
    // Plain opening must not touch a file it cannot read; moving it aside is left to
    // init_database.
    EXPECT_EQ(read_file(path), std::string(4096, 'x'));
}

TEST(InitDatabase, MovesAnUnreadableFileAsideAndStartsAfresh) {
    TempDir dir;
    const auto path = dir / "velmoran.db";
    // The text is recognisable so that the end of the test can show that the user's bytes were
    // moved and not lost.
    const std::string garbage = "not a database, but maybe someone's pages" + std::string(4000, '!');
    write_file(path, garbage);
    Runtime rt(2);
    const auto captured = capture(rt, open_and_describe(path, true));
    EXPECT_EQ(captured.result, "1|init|1;2|states|1;3|position order|1;");
    EXPECT_EQ(captured.out, "[db] base de datos lista en " + path + "\n");
    EXPECT_EQ(captured.err,
              std::string("[db] fallo aplicando migraciones (while executing migrations: error returned from "
                          "database: (code: 26) file is not a database)") +
                  kRecreated);

    // SQLite itself drops the companions of a file it cannot read, so only the file is left to move.
    const auto names = names_in(dir);
    ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0], "velmoran.db");
    // The time of the move is not known here, so the name is matched by its shape. It sorts second
    // because the plain name is its prefix.
    EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(velmoran\.db\.broken-\d{8}T\d{6}Z)"))) << names[1];
    EXPECT_EQ(read_file(dir / names[1]), garbage);
}

// A regular file stands where a folder is needed, so there is no database to move aside. Empty
// stderr shows that no recovery was announced.
TEST(InitDatabase, LeavesAFileItCannotOpenAloneAndDoesNotRetry) {
    TempDir dir;
    write_file(dir / "not-a-folder", "x");
    const auto path = dir / "not-a-folder" + "/velmoran.db";
    Runtime rt(2);
    const auto captured = capture(rt, open_and_describe(path, true));
    const std::string cause = "error returned from database: (code: 14) unable to open database file";
    EXPECT_EQ(captured.result, "error: " + cause);
    EXPECT_EQ(captured.out, "");
    EXPECT_EQ(captured.err, "");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"not-a-folder"});
    EXPECT_EQ(read_file(dir / "not-a-folder"), "x");
}

// A wait of zero spares the test the default one; the lock is then reported instead of waited out.
asio::awaitable<std::string> init_without_waiting(std::string path) {
    auto pool = co_await init_database(path, std::chrono::milliseconds(0));
    co_return pool ? std::string("opened") : pool.error();
}

TEST(InitDatabase, ALockThatOutlastsTheWaitFailsAndLeavesTheFileAsItIs) {
    TempDir dir;
    const auto path = dir / "velmoran.db";
    Runtime rt(2);
    ::testing::internal::CaptureStdout();
    // Creates a whole, migrated database first, so the lock is the only thing wrong later. The
    // capture around it just keeps its output out of the test log.
    ASSERT_EQ(run(rt, open_and_describe(path, false)), "1|init|1;2|states|1;3|position order|1;");
    ::testing::internal::GetCapturedStdout();
    // Read before the lock is taken: under POSIX, closing any descriptor of a file drops the locks
    // the process holds on it, so reading it in between could release the holder's lock.
    const std::string before = read_file(path);

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    // EXCLUSIVE takes the lock at once, where a plain BEGIN would wait for the first statement
    // that needs it.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto captured = capture(rt, init_without_waiting(path));
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    EXPECT_EQ(captured.result,
              "la base de datos " + path +
                  " sigue bloqueada por otro proceso; se deja como está (cierra el programa que la "
                  "usa y vuelve a abrir Quorvane) (while executing migrations: error returned "
                  "from database: (code: 5) database is locked)");
    EXPECT_EQ(captured.out, "");
    EXPECT_EQ(captured.err, "");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"velmoran.db"});
    // A locked file may be in use and whole, so it must be neither moved nor changed.
    EXPECT_EQ(read_file(path), before);
}

TEST(ClassifyOpenFailure, OnlyAForeignFileIsBrokenAndALockIsWaitedFor) {
    struct Case {
        std::string error;
        OpenFailure kind;
    };
    const std::string db = "error returned from database: ";
    // SQLite's extended codes keep the basic code in the low byte: 517 is 2 * 256 + 5 and 261 is
    // 256 + 5, so both count as code 5, a lock. The wrapping text matters too: code 1 is broken
    // when a numbered migration failed, but other when it comes from the surrounding work. A full
    // disk stays other even inside a migration, because setting the file aside would not help.
    const Case cases[] = {
        {texts::migrations_failed(db + "(code: 5) database is locked"), OpenFailure::locked},
        {texts::migrations_failed(db + "(code: 6) database table is locked"), OpenFailure::locked},
        {texts::migrations_failed(db + "(code: 517) database is locked"),
         OpenFailure::locked},  // busy snapshot
        {texts::migration_failed(1, db + "(code: 261) database is locked"), OpenFailure::locked},
        {texts::migrations_failed(db + "(code: 26) file is not a database"), OpenFailure::broken},
        {texts::migrations_failed(db + "(code: 11) database disk image is malformed"), OpenFailure::broken},
        {texts::migration_partially_applied(2), OpenFailure::broken},
        {texts::migration_missing(3), OpenFailure::broken},
        {texts::migration_modified(1), OpenFailure::broken},
        {texts::migrations_failed(texts::column_decode("version", "mismatched types")), OpenFailure::broken},
        {texts::migrations_failed(texts::column_not_found("checksum")), OpenFailure::broken},
        {texts::migration_failed(1, db + "(code: 1) table pages already exists"), OpenFailure::broken},
        {texts::migration_failed(2, db + "(code: 2067) UNIQUE constraint failed: x.y"), OpenFailure::broken},
        // The file may be whole: the disk, the folder or the machine is at fault.
        {db + "(code: 14) unable to open database file", OpenFailure::other},
        {texts::migration_failed(1, db + "(code: 13) database or disk is full"), OpenFailure::other},
        {texts::migrations_failed(db + "(code: 10) disk I/O error"), OpenFailure::other},
        {texts::migrations_failed(db + "(code: 8) attempt to write a readonly database"), OpenFailure::other},
        {texts::migrations_failed(db + "(code: 1) no such table: x"),
         OpenFailure::other},  // not a migration's
        {texts::pool_timed_out(), OpenFailure::other},
        {texts::io_error("Broken pipe"), OpenFailure::other},
        {"", OpenFailure::other},
        {db + "(code: x) odd", OpenFailure::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(classify_open_failure(c.error), c.kind);
    }
}

// Builds the ending a set-aside file gets for a given second, in UTC: a time of 0 gives
// ".broken-19700101T000000Z". The stamp takes 16 characters, so the buffer has room to spare.
std::string broken_mark(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    return std::string(".broken-") + stamp;
}

TEST(RemoveDatabaseFiles, MovesTheFileAndItsCompanionsAsideUnderOneName) {
    struct Case {
        const char* name;
        std::vector<std::string> present;  // suffixes of velmoran.db that exist
        bool earlier_recovery;             // a journal set aside in this same second already
        std::string extra;                 // expected after the time stamp
    };
    // In the last case only the journal's name is taken, yet the main file gets "-2" as well,
    // because the set must keep one common ending to be recognised as belonging together.
    const Case cases[] = {
        {"file alone", {""}, false, ""},
        {"file with companions", {"", "-wal", "-shm", "-journal"}, false, ""},
        {"companion only", {"-wal"}, false, ""},
        {"nothing there", {}, false, ""},
        {"an earlier recovery in the same second", {"", "-journal"}, true, "-2"},
    };
    // Group 1 is the companion's suffix, group 2 the whole ending and group 3 the counter. For a
    // journal moved on a second try they hold "-journal", the ending from ".broken-" through "-2",
    // and "-2".
    const std::regex aside(R"(velmoran\.db(-wal|-shm|-journal)?(\.broken-\d{8}T\d{6}Z(-\d+)?))");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "velmoran.db";
        // Each file contains its own suffix, so contents that ended up under the wrong name would
        // show.
        for (const auto& suffix : c.present) write_file(path + suffix, "content" + suffix);
        std::vector<std::string> earlier;
        if (c.earlier_recovery) {
            const std::time_t now = std::time(nullptr);
            for (std::time_t when : {now, now + 1}) {  // the clock may tick before the call
                earlier.push_back("velmoran.db-journal" + broken_mark(when));
                write_file(dir / earlier.back(), "earlier");
            }
        }

        remove_database_files(path);

        std::set<std::string> marks;
        std::vector<std::string> moved;
        for (const auto& name : names_in(dir)) {
            if (std::find(earlier.begin(), earlier.end(), name) != earlier.end()) {
                EXPECT_EQ(read_file(dir / name), "earlier");  // never overwritten
                continue;
            }
            std::smatch match;
            ASSERT_TRUE(std::regex_match(name, match, aside)) << name;
            // For the main file group 1 does not take part in the match and gives an empty text,
            // the same "" that stands for it in present.
            moved.push_back(match[1].str());
            marks.insert(match[2].str());
            EXPECT_EQ(read_file(dir / name), "content" + match[1].str());
            EXPECT_EQ(match[3].str(), c.extra);
        }
        std::sort(moved.begin(), moved.end());
        auto present = c.present;
        std::sort(present.begin(), present.end());
        // Every file that existed was moved exactly once, and nothing was made up for those that
        // did not exist.
        EXPECT_EQ(moved, present);
        // At most one and not exactly one, because the case without files leaves no ending at all.
        EXPECT_LE(marks.size(), 1u);  // one name for the whole set
    }
}

}  // namespace
}  // namespace qv::db
