/*
 * Runs the migration runner against real SQLite files and pins the embedded migrations themselves.
 * The first test seeds a new file with SQL, runs a list of migrations over it and compares the
 * message, the bookkeeping rows, the tables and the columns of buttons that are left. The second
 * holds each embedded text to a fixed SHA-384. The third builds the schema from nothing and
 * compares a line-by-line description of it. Coroutines do the database work and return plain
 * strings, so an error text appears in the comparison where data was expected.
 */
#include "db/migrations.hpp"

#include <gtest/gtest.h>

#include "unit/db/support.hpp"
#include "util/ids.hpp"

namespace qv::db {
namespace {

using testing::run;
using testing::show;
using testing::TempDir;

// Seeds a file that already has a history. installed_on has a default, which lets recorded() leave
// that column out of its INSERT. The schema test below expects the same columns from the table the
// runner makes itself, so the two must change together.
const std::string kBookkeeping = R"(CREATE TABLE _schema_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
);
)";

// The digits serve both as the body of an SQL blob literal and for comparison with the lower-case
// digests pinned below.
std::string hex(const std::vector<unsigned char>& bytes) {
    return ids::to_hex(bytes.data(), bytes.size());
}

// Builds one bookkeeping row as SQL text. The description goes between the quotes as it is, so it
// must not contain a single quote, and checksum_hex needs an even number of digits to be a valid
// x'' literal. The closing newline lets several rows be chained with +.
std::string recorded(int version, const char* description, int success, const std::string& checksum_hex,
                     int execution_time) {
    return "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) VALUES "
           "(" +
           std::to_string(version) + ", '" + description + "', " + std::to_string(success) + ", x'" +
           checksum_hex + "', " + std::to_string(execution_time) + ");\n";
}

// What a run left in the file, in the order in which the early returns of migrate() fill it by
// position. A failed migration still fills all four fields.
struct MigrationRun {
    std::string outcome;
    std::vector<std::string> bookkeeping;  // version|description|success|checksum|time
    std::vector<std::string> tables;
    std::string buttons;  // column names in order
};

// Opens the file, seeds it, migrates, then reads the result back over the same connection. The
// arguments are taken by value so that the coroutine owns them across its suspensions.
asio::awaitable<MigrationRun> migrate(std::string path, std::string seed, std::vector<Migration> migrations) {
    MigrationRun result;
    PoolOptions pool_options{path};
    auto pool = co_await DbPool::open(pool_options);
    // The prefix names the step that failed before the runner was reached. No case expects one, so
    // a broken setup cannot pass for a refusal by the runner.
    if (!pool) co_return MigrationRun{"open: " + pool.error(), {}, {}, {}};
    auto connection = co_await pool->acquire();
    if (!connection) co_return MigrationRun{"acquire: " + connection.error(), {}, {}, {}};
    if (auto seeded = co_await connection->execute_script(seed); !seeded)
        co_return MigrationRun{"seed: " + seeded.error(), {}, {}, {}};
    // An error is kept rather than returned at once, because the queries below must also show what
    // a refused or failed run left behind.
    auto outcome = co_await run_migrations(*connection, migrations);
    result.outcome = outcome ? "ok" : outcome.error();

    auto rows = co_await connection->fetch_all(
        "SELECT version, description, success, checksum, execution_time FROM _schema_migrations ORDER BY "
        "version");
    // A failed read counts as no rows. Each case expects at least one row, so that still fails the
    // comparison.
    for (const auto& row : rows ? *rows : std::vector<Row>{}) {
        const auto version = std::get<std::int64_t>(row.at(0));
        // The checksum is compared with the migration of the same version, not with any migration.
        // The seeded version 9 carries the checksum of version 1 and still reads "other", as no
        // migration in the list has version 9.
        std::string checksum = "other";
        for (const auto& migration : migrations)
            if (migration.version == version && row.at(3) == Value(Blob{migration.checksum}))
                checksum = "same";
        const auto time = std::get<std::int64_t>(row.at(4));
        // The seeds write only 123 and -1, and these are shown as they are to prove that old rows
        // stay untouched. A time the runner measured differs from run to run, so it is reduced to
        // a word.
        const std::string shown_time = time == -1 || time == 123 ? std::to_string(time)
                                       : time >= 0               ? "measured"
                                                                 : "?";
        result.bookkeeping.push_back(show(row.at(0)) + "|" + show(row.at(1)) + "|" + show(row.at(2)) + "|" +
                                     checksum + "|" + shown_time);
    }
    // SQLite compares names by byte here, so the underscore of _schema_migrations sorts before the
    // lower-case letters.
    auto tables =
        co_await connection->fetch_all("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    result.tables = tables ? show(*tables) : std::vector<std::string>{tables.error()};
    auto columns =
        co_await connection->fetch_all("SELECT name FROM pragma_table_info('buttons') ORDER BY cid");
    for (const auto& column : columns ? show(*columns) : std::vector<std::string>{columns.error()})
        result.buttons += (result.buttons.empty() ? "" : ",") + column;
    co_return result;
}

// Each case pairs a seeded history with the state expected afterwards. Refusals must leave the
// file as it was seeded, while a migration that fails midway keeps the versions completed before
// it.
TEST(RunMigrations, AppliesWhatIsMissingAndRefusesAHistoryItDoesNotKnow) {
    const auto& embedded = embedded_migrations();
    const std::string v1(embedded[0].sql), v2(embedded[1].sql);
    const std::string sum1 = hex(embedded[0].checksum), sum2 = hex(embedded[1].checksum);
    std::string sum1_changed = sum1;
    // Swaps one digit for a different one: a '0' becomes '1', anything else becomes '0'. The
    // length stays at 96 digits, so the seeded blob is still 48 bytes long and only its content
    // differs.
    sum1_changed[40] = sum1_changed[40] == '0' ? '1' : '0';
    const std::vector<std::string> all_tables{"_schema_migrations", "buttons", "devices", "macros", "pages"};
    const std::string base_columns = "id,page_id,label,icon,color,position,action_type,action_data";
    // state_key comes from migration 2, so this list tells a file where that migration took effect
    // from one that stopped at version 1.
    const std::string with_state = base_columns + ",state_key";

    // The first statement succeeds and the second fails for want of a table. Table t would
    // therefore show up among the tables if the migration were not undone as a whole.
    Migration broken{2, "broken", "CREATE TABLE t (x);\nINSERT INTO nope VALUES (1);\n", {}};
    // Computed from the finished text, as the embedded migrations have it, so that the failure
    // comes from the SQL.
    broken.checksum = ids::sha384(broken.sql);

    struct Case {
        const char* name;
        std::string seed;
        std::vector<Migration> migrations;
        std::string outcome;
        std::vector<std::string> bookkeeping;
        std::vector<std::string> tables;
        std::string buttons;
    };
    // In "tables without bookkeeping" version 1 passes over its existing tables and is recorded,
    // but version 2 adds a column that is already there. The run stops with that error, so version
    // 3 has no row.
    const Case cases[] = {
        {"empty file",
         "",
         embedded,
         "ok",
         {"1|init|1|same|measured", "2|states|1|same|measured", "3|position order|1|same|measured"},
         all_tables,
         with_state},
        {"only version 1 recorded",
         kBookkeeping + v1 + recorded(1, "init", 1, sum1, 123),
         embedded,
         "ok",
         {"1|init|1|same|123", "2|states|1|same|measured", "3|position order|1|same|measured"},
         all_tables,
         with_state},
        {"tables without bookkeeping",
         v1 + v2,
         embedded,
         "while executing migration 2: error returned from database: (code: 1) duplicate column name: "
         "state_key",
         {"1|init|1|same|measured"},
         all_tables,
         with_state},
        // Version 9 is refused before version 1's changed checksum is looked at.
        {"unknown version recorded",
         kBookkeeping + recorded(1, "init", 1, sum1_changed, 123) + recorded(9, "future", 1, sum1, 123),
         embedded,
         "migration 9 was previously applied but is missing in the resolved migrations",
         {"1|init|1|other|123", "9|future|1|other|123"},
         {"_schema_migrations"},
         ""},
        {"changed checksum stops before the pending version",
         kBookkeeping + v1 + recorded(1, "init", 1, sum1_changed, 123),
         embedded,
         "migration 1 was previously applied but has been modified",
         {"1|init|1|other|123"},
         all_tables,
         base_columns},
        // The partial row is reported before the unknown version 9.
        {"partially applied",
         kBookkeeping + recorded(1, "init", 0, sum1, 123) + recorded(9, "future", 1, sum1, 123),
         embedded,
         "migration 1 is partially applied; fix and remove row from `_schema_migrations` table",
         {"1|init|0|same|123", "9|future|1|other|123"},
         {"_schema_migrations"},
         ""},
        {"time never measured",
         kBookkeeping + v1 + v2 + recorded(1, "init", 1, sum1, -1) + recorded(2, "states", 1, sum2, -1),
         embedded,
         "ok",
         {"1|init|1|same|-1", "2|states|1|same|-1", "3|position order|1|same|measured"},
         all_tables,
         with_state},
        {"up to date",
         kBookkeeping + v1 + v2 + recorded(1, "init", 1, sum1, 123) + recorded(2, "states", 1, sum2, 123),
         embedded,
         "ok",
         {"1|init|1|same|123", "2|states|1|same|123", "3|position order|1|same|measured"},
         all_tables,
         with_state},
        // Neither the failed migration's table nor its row remains.
        {"failing migration rolls back",
         "",
         {embedded[0], broken},
         "while executing migration 2: error returned from database: (code: 1) no such table: nope",
         {"1|init|1|same|measured"},
         all_tables,
         base_columns},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own folder and file, so no history carries over. The folder is
        // declared before the runtime and is therefore destroyed after it.
        TempDir dir;
        Runtime rt(2);
        const auto result = run(rt, migrate(dir / "velmoran.db", c.seed, c.migrations));
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.bookkeeping, c.bookkeeping);
        EXPECT_EQ(result.tables, c.tables);
        EXPECT_EQ(result.buttons, c.buttons);
    }
}

// Every database file records these checksums: a changed byte in a released migration makes every
// existing file be rebuilt, so the texts are pinned here.
TEST(EmbeddedMigrations, AreFrozenTextsWithTheirSha384) {
    const auto& migrations = embedded_migrations();
    // An assertion that stops the test, because the loop indexes expected by the same i and the
    // end of the test reads migrations[1].
    ASSERT_EQ(migrations.size(), 3u);
    struct Expected {
        std::int64_t version;
        const char* description;
        const char* sha384_hex;
        const char* first_line_start;
    };
    const Expected expected[] = {
        {1, "init",
         "a15bdfd6349c94adbc408a155e5ebba28a22695ecae00ce8077681bc24d234a4f0bca967b216664d622cb118537650d7",
         "-- Initial migration"},
        {2, "states",
         "a88d45a26c72a02725eef403e4d01da6345363e471ba0ccda1b22f30ccb1bb6847b70b44f84de18c73f7ad273632cbe9",
         "-- "},
        {3, "position order",
         "aedd1eb0387a206277f23e2cb762d2bea5a8961874f55d9ecb918ff1e810366abb57337ab9cb37cde21f6fbe2ef1afa1",
         "-- The deck is always read in position order"},
    };
    for (std::size_t i = 0; i < migrations.size(); ++i) {
        SCOPED_TRACE(expected[i].description);
        const auto& migration = migrations[i];
        EXPECT_EQ(migration.version, expected[i].version);
        EXPECT_EQ(migration.description, expected[i].description);
        // This check ties the stored checksum to the pinned digest and the next ties it to the
        // text. Together they fix the text, which neither does alone.
        EXPECT_EQ(hex(migration.checksum), expected[i].sha384_hex);
        EXPECT_EQ(migration.checksum, ids::sha384(migration.sql));
        // SHA-384 gives 384 / 8 = 48 bytes.
        EXPECT_EQ(migration.checksum.size(), 48u);
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix.
        EXPECT_EQ(migration.sql.rfind(expected[i].first_line_start, 0), 0u);
        EXPECT_EQ(migration.sql.back(), '\n');
    }
    // The second migration's two comment lines come before its only statement.
    const std::string v2(migrations[1].sql);
    // The second line starts just after the first newline, and its first three characters must
    // open a comment as well.
    EXPECT_EQ(v2.substr(v2.find('\n') + 1, 3), "-- ");
    // The newlines around the statement require it to stand on lines of its own, not inside a
    // comment.
    EXPECT_NE(v2.find("\nALTER TABLE buttons ADD COLUMN state_key TEXT;\n"), std::string::npos);
}

// Appends each row of the query, prefixed, or the query's error.
asio::awaitable<void> append_rows(PooledConnection& connection, std::string sql, std::string prefix,
                                  std::vector<std::string>* lines) {
    auto rows = co_await connection.fetch_all(std::move(sql));
    // The error goes in without the prefix and the coroutine ends normally, so the caller
    // continues with its next query.
    if (!rows) {
        lines->push_back(rows.error());
        co_return;
    }
    for (const auto& line : show(*rows)) lines->push_back(prefix + line);
}

// Migrates an empty file and describes the result as text. A failure before the description
// returns its message as the only line, which the comparison then prints.
asio::awaitable<std::vector<std::string>> describe_schema(std::string path) {
    std::vector<std::string> lines;
    PoolOptions pool_options{path};
    auto pool = co_await DbPool::open(pool_options);
    if (!pool) co_return std::vector<std::string>{pool.error()};
    auto connection = co_await pool->acquire();
    if (!connection) co_return std::vector<std::string>{connection.error()};
    if (auto outcome = co_await run_migrations(*connection, embedded_migrations()); !outcome)
        co_return std::vector<std::string>{outcome.error()};
    // The order is fixed by hand and must match the order of the expected list below.
    static constexpr const char* kTables[] = {"devices", "pages", "buttons", "macros", "_schema_migrations"};
    for (const char* table : kTables) {
        lines.push_back(table);
        // notnull is quoted because it is an SQLite keyword. pk is 0 outside the primary key and
        // otherwise the column's place in it, counted from 1. dflt_value is the text of the
        // expression, so an empty-string default reads as two quotes and a missing one as NULL.
        co_await append_rows(
            *connection,
            std::string("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('") + table +
                "') ORDER BY cid",
            "  ", &lines);
    }
    co_await append_rows(
        *connection, "SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('buttons')",
        "fk ", &lines);
    // SQLite gives its own indexes for PRIMARY KEY and UNIQUE constraints names of the form
    // sqlite_autoindex_devices_1, so this list reveals the constraints, which the column listing
    // does not show.
    co_await append_rows(
        *connection,
        "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'devices' ORDER BY name",
        "index ", &lines);
    // Automatic indexes have no SQL text in sqlite_master, so only those made by CREATE INDEX are
    // counted.
    co_await append_rows(*connection,
                         "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL",
                         "own indexes ", &lines);
    co_await append_rows(
        *connection,
        "SELECT m.name, m.tbl_name, i.name FROM sqlite_master AS m, pragma_index_info(m.name) AS i "
        "WHERE m.type = 'index' AND m.sql IS NOT NULL ORDER BY m.name, i.seqno",
        "own index ", &lines);
    co_return lines;
}

TEST(EmbeddedMigrations, BuildExactlyTheTablesTheRestOfTheHubReads) {
    TempDir dir;
    Runtime rt(2);
    const auto described = run(rt, describe_schema(dir / "velmoran.db"));
    // A text primary key shows 0 for notnull, because SQLite does not imply NOT NULL for it.
    const std::vector<std::string> expected{
        "devices",
        "  id|TEXT|0|NULL|1",
        "  name|TEXT|1|NULL|0",
        "  token|TEXT|1|NULL|0",
        "  trusted|INTEGER|1|0|0",
        "  created_at|TEXT|1|datetime('now')|0",
        "  last_seen_at|TEXT|0|NULL|0",
        "pages",
        "  id|TEXT|0|NULL|1",
        "  name|TEXT|1|NULL|0",
        "  rows|INTEGER|1|NULL|0",
        "  cols|INTEGER|1|NULL|0",
        "  position|INTEGER|1|0|0",
        "buttons",
        "  id|TEXT|0|NULL|1",
        "  page_id|TEXT|1|NULL|0",
        "  label|TEXT|1|''|0",
        "  icon|TEXT|0|NULL|0",
        "  color|TEXT|0|NULL|0",
        "  position|INTEGER|1|NULL|0",
        "  action_type|TEXT|1|'none'|0",
        "  action_data|TEXT|1|'{}'|0",
        "  state_key|TEXT|0|NULL|0",
        "macros",
        "  id|TEXT|0|NULL|1",
        "  name|TEXT|1|NULL|0",
        "  steps|TEXT|1|'[]'|0",
        "_schema_migrations",
        "  version|BIGINT|0|NULL|1",
        "  description|TEXT|1|NULL|0",
        "  installed_on|TIMESTAMP|1|CURRENT_TIMESTAMP|0",
        "  success|BOOLEAN|1|NULL|0",
        "  checksum|BLOB|1|NULL|0",
        "  execution_time|BIGINT|1|NULL|0",
        "fk pages|page_id|id|CASCADE",
        "index sqlite_autoindex_devices_1",
        "index sqlite_autoindex_devices_2",
        "own indexes 2",
        "own index buttons_by_position|buttons|position",
        "own index pages_by_position|pages|position",
    };
    EXPECT_EQ(described, expected);
}

}  // namespace
}  // namespace qv::db
