// Start-up of the whole program: data directory, database preparation and recovery, and their lines.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "program.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

// Returns the file's bytes unchanged; binary mode matters because the tests compare databases byte
// for byte. A file that cannot be opened gives an empty string and no error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Rows of a query as "a|b|c" lines, read with the SQLite shell's conventions.
std::vector<std::string> query(const fs::path& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    std::vector<std::string> rows;
    // Opening without the create flag makes a missing database an error; with it, SQLite would
    // create an empty file and hide the absence. The error comes back as a marker row, which
    // matches none of the expected rows. SQLite can hand out a handle even when opening fails, so
    // this path closes it too.
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        return {"<no se pudo abrir>"};
    }
    sqlite3_stmt* stmt = nullptr;
    // If the SQL does not compile, for example because a table is missing, stmt stays null, the
    // loop is skipped and the result is empty. Finalizing a null statement does nothing, so the
    // clean-up below serves both cases.
    sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            // The separator goes before each column but the first, so four columns give
            // "Principal|3|3|0" with no trailing bar. An SQL NULL comes back as a null pointer and
            // is spelled out as text.
            if (i) row += "|";
            const auto* text = sqlite3_column_text(stmt, i);
            row += text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    return rows;
}

// Searching backwards from position 0 can only match at the start, so this is a prefix test:
// "velmoran.db" itself is not counted, only names that go on with ".broken-". The directory must
// exist, or the iterator throws.
std::vector<fs::path> set_aside_files(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("velmoran.db.broken-", 0) == 0)
            files.push_back(entry.path());
    return files;
}

// One row per migration in the order of the query below: version, description, success flag and
// checksum length. Only the length, 48, is pinned, not the checksum itself. A new migration needs
// a row here, since the tests compare the whole list.
const std::vector<std::string> kFreshMigrations = {"1|init|1|48", "2|states|1|48", "3|position order|1|48"};
const char* kMigrationsQuery =
    "SELECT version, description, success, length(checksum) FROM _schema_migrations ORDER BY version";
// There is no ORDER BY, so this suits only checks that expect a single page; the lock test, which
// expects two, orders by position itself.
const char* kPagesQuery = "SELECT name, rows, cols, position FROM pages";

TEST(Startup, FirstStartBuildsTheDatabaseAndASecondStartAddsNothing) {
    TempDir home;
    const fs::path db = home.path() / "com.quorvane.app" / "velmoran.db";
    const std::string ready_line = "[db] base de datos lista en " + db.string() + "\n";
    // Both rounds share one home directory and the same expectations. The second finds the
    // database left by the first, so a migration or default page applied twice would show up as an
    // extra row.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        // Data, home and runtime directories all point into the temporary directory, which keeps
        // the run away from the real user's files.
        const auto run = testing::run_program({}, {{"XDG_DATA_HOME", home.path().string()},
                                                   {"HOME", home.path().string()},
                                                   {"XDG_RUNTIME_DIR", home.path().string()}});
        EXPECT_EQ(run.exit_code, -1) << run.err;  // still running when stopped
        // The ready line must open standard output, not merely appear somewhere in it.
        EXPECT_EQ(run.out.rfind(ready_line, 0), 0u) << run.out;
        EXPECT_EQ(run.err.find("[db]"), std::string::npos) << run.err;
        EXPECT_EQ(query(db, kMigrationsQuery), kFreshMigrations);
        EXPECT_EQ(query(db, kPagesQuery), std::vector<std::string>{"Principal|3|3|0"});
        // COUNT gives one row even when nothing matches, so "0" also proves that the query ran; a
        // failed query would give an empty list.
        EXPECT_EQ(query(db, "SELECT COUNT(*) FROM _schema_migrations WHERE execution_time < 0"),
                  std::vector<std::string>{"0"});
    }
    // The mask keeps the nine read, write and execute bits, and the result must be 0700: the owner
    // may do everything, group and others nothing.
    EXPECT_EQ(fs::status(db.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(set_aside_files(db.parent_path()).empty());
}

TEST(Startup, AnUnusableDatabaseIsMovedAsideAndRebuilt) {
    struct Case {
        const char* name;
        const char* sql;         // applied to a good database before the start; null for a garbage file
        const char* error_part;  // inside the standard-error line
    };
    // Three ways for a database to be refused: the file is not SQLite at all, its history names a
    // version outside the known 1 to 3, or a known version carries a different checksum (one zero
    // byte in place of 48 bytes).
    const Case cases[] = {
        {"not a database", nullptr, "(code: 26) file is not a database"},
        {"unknown migration",
         "INSERT INTO _schema_migrations VALUES (9, 'x', CURRENT_TIMESTAMP, 1, X'00', 0)",
         "migration 9 was previously applied but is missing in the resolved migrations"},
        {"modified migration", "UPDATE _schema_migrations SET checksum = X'00' WHERE version = 1",
         "migration 1 was previously applied but has been modified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const fs::path dir = home.path() / "com.quorvane.app";
        const fs::path db = dir / "velmoran.db";
        const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", home.path().string()},
                                                        {"HOME", home.path().string()},
                                                        {"XDG_RUNTIME_DIR", home.path().string()}};
        // The SQL cases start from a real database, so the program runs once to create it and its
        // directory. The garbage case has had no such run and must create the directory itself.
        if (c.sql) {
            ASSERT_EQ(testing::run_program({}, env).exit_code, -1);
            sqlite3* handle = nullptr;
            ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
            // An extra page marks the old database. It must be gone from the rebuilt one, which
            // tells a rebuild from a repair in place.
            ASSERT_EQ(sqlite3_exec(handle, "INSERT INTO pages VALUES ('p', 'Mía', 1, 1, 4)", nullptr, nullptr,
                                   nullptr),
                      SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(handle, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
            // The test's connection is closed before the file is read and the program started, so
            // it holds no lock during the run.
            sqlite3_close(handle);
        } else {
            fs::create_directories(dir);
            // The temporary stream is flushed and closed at the end of this statement, so the file
            // is complete when it is read just below.
            std::ofstream(db, std::ios::binary) << std::string(4096, 'x') << "no es una base de datos";
        }
        // Taken after all tampering, as this is the state that the set-aside copy has to match.
        const std::string original = read_file(db);

        const auto run = testing::run_program({}, env);
        EXPECT_EQ(run.exit_code, -1) << run.err;
        EXPECT_EQ(run.out.rfind("[db] base de datos lista en " + db.string() + "\n", 0), 0u) << run.out;
        // The error line is checked in three pieces, the opening, the cause in parentheses and the
        // announcement of the rebuild, because only the cause differs between cases.
        EXPECT_NE(run.err.find("[db] fallo aplicando migraciones ("), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.error_part), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("); se recrea la base de datos local desde cero\n"), std::string::npos)
            << run.err;
        // The second search starts one character after the first hit, so finding nothing means
        // that there is no second "[db]". With no hit at all, npos + 1 wraps to 0 and this check
        // passes as well; the checks above cover that case.
        EXPECT_EQ(run.err.find("[db]", run.err.find("[db]") + 1), std::string::npos) << run.err;  // one line

        // The rebuilt database holds only the default page; the old one is kept byte for byte.
        EXPECT_EQ(query(db, kMigrationsQuery), kFreshMigrations);
        EXPECT_EQ(query(db, kPagesQuery), std::vector<std::string>{"Principal|3|3|0"});
        const auto aside = set_aside_files(dir);
        // Fatal on a mismatch, because the next line indexes the first element.
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_file(aside[0]), original);
    }
}

TEST(Startup, ADatabaseThatCannotBeCreatedEndsStartUp) {
    TempDir home;
    // A path below a regular file cannot be created by anyone, root included, so the failure does
    // not depend on who runs the test, as one based on permissions would.
    const fs::path blocker = home.path() / "file";
    std::ofstream(blocker) << "x";  // the data directory's parent is a regular file
    const auto run = testing::run_program({}, {{"XDG_DATA_HOME", blocker.string()},
                                               {"HOME", home.path().string()},
                                               {"XDG_RUNTIME_DIR", home.path().string()}});
    // The program ends by itself with 101 here, unlike the -1 of a run that was still going when
    // stopped.
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.out.find("[db]"), std::string::npos) << run.out;
    // Nothing is there to rebuild, so no rebuild is announced.
    EXPECT_EQ(run.err.find("[db] fallo aplicando migraciones ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("fallo inicializando la base de datos: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(code: 14) unable to open database file"), std::string::npos) << run.err;
}

// Another program holding the file (a backup, a second copy of the hub, the SQLite shell) is no reason to
// throw the user's pages and phones away.
TEST(Startup, ADatabaseLockedByAnotherProcessIsWaitedForAndNeverSetAside) {
    struct Case {
        const char* name;
        std::optional<std::chrono::seconds> release_after;  // absent: held until the hub gives up
    };
    const Case cases[] = {
        {"lock released while the hub waits", std::chrono::seconds(8)},
        {"lock held throughout", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const fs::path dir = home.path() / "com.quorvane.app";
        const fs::path db = dir / "velmoran.db";
        const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", home.path().string()},
                                                        {"HOME", home.path().string()},
                                                        {"XDG_RUNTIME_DIR", home.path().string()}};
        ASSERT_EQ(testing::run_program({}, env).exit_code, -1);
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(holder, "INSERT INTO pages VALUES ('p', 'Mía', 1, 1, 4)", nullptr, nullptr, nullptr),
            SQLITE_OK);
        // Read before the lock is taken. SQLite's locks on Unix belong to the process, and closing
        // any descriptor of the file drops them, so reading it after BEGIN EXCLUSIVE would
        // silently release the lock.
        const std::string original = read_file(db);
        // Takes the exclusive lock at once, without waiting for a first write. Nothing is changed
        // inside the transaction, so rolling it back leaves the file as it was.
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

        // Stays without a thread when the lock is held throughout, which is why joining is
        // conditional.
        std::thread releaser;
        if (c.release_after)
            releaser = std::thread([holder, after = *c.release_after] {
                std::this_thread::sleep_for(after);
                sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
            });
        const auto run = testing::run_program({}, env);
        // The join comes before any further use of the connection: the thread works on the same
        // handle and must be done with it before it is closed. If the thread has already rolled
        // back, the ROLLBACK below finds no transaction and its error is ignored.
        if (releaser.joinable()) releaser.join();
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);

        EXPECT_TRUE(set_aside_files(dir).empty());
        EXPECT_EQ(run.err.find("se recrea"), std::string::npos) << run.err;
        if (c.release_after) {
            EXPECT_EQ(run.exit_code, -1) << run.err;
            EXPECT_EQ(run.out.rfind("[db] base de datos lista en " + db.string() + "\n", 0), 0u) << run.out;
            // The page added by the test survives the wait: "Principal" has position 0 and "Mía"
            // position 4, hence this order.
            EXPECT_EQ(query(db, "SELECT name FROM pages ORDER BY position"),
                      (std::vector<std::string>{"Principal", "Mía"}));
            continue;
        }
        EXPECT_EQ(run.exit_code, 101) << run.err;
        EXPECT_EQ(run.out.find("[db]"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("fallo inicializando la base de datos: la base de datos " + db.string() +
                               " sigue bloqueada por otro proceso; se deja como está"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("(code: 5) database is locked"), std::string::npos) << run.err;
        // Read only after the holder is closed. Equal bytes show that the failed start wrote
        // nothing to the database.
        EXPECT_EQ(read_file(db), original);
    }
}

}  // namespace
}  // namespace qv
