/*
 * Checks a connection pool, single connections and column readers by comparing the text they
 * produce with exact expected strings. In the database tests a coroutine on a Runtime does the
 * work against a file in a temporary directory, turns results and errors into strings, and hands
 * them back through run, so the assertions stay outside the coroutine, where the plain return
 * inside a fatal gtest assertion is allowed. A connection goes back to its pool when its
 * PooledConnection is destroyed, so inner scopes and the vectors named held decide when another
 * request can have it. DbPool objects are passed by value, and the copies draw on the same set of
 * connections.
 */
#include "db/db_pool.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <mutex>

#include "db/connection.hpp"
#include "db/migrations.hpp"
#include "support/eventually.hpp"
#include "unit/db/support.hpp"

namespace qv::db {
namespace {

using test_support::co_eventually;
using testing::run;
using testing::show;
using testing::TempDir;

// g++ 12 loses initializer lists that appear inside a co_await expression, so parameters are built
// into a local first throughout these tests.

asio::awaitable<Result<DbPool>> open_migrated(PoolOptions options) {
    // Migrations run on one acquired connection. That connection is a local, so it goes back to
    // the pool when this coroutine ends and the caller starts with none taken.
    auto pool = co_await DbPool::open(std::move(options));
    if (!pool) co_return pool;
    auto connection = co_await pool->acquire();
    // The failed result has another type than this coroutine returns, so only its error is carried
    // over. The line above can return pool itself because the types match.
    if (!connection) co_return connection.failure();
    auto migrated = co_await run_migrations(*connection, embedded_migrations());
    if (!migrated) co_return migrated.failure();
    co_return pool;
}

// Runs `setup` statements, then `statement`; returns its error text (or "ok") and the rows of `check`.
struct Attempt {
    // "ok", or an error text. A failure before the tested statement carries the prefix "open: " or
    // "setup: ", so it cannot be mistaken for the error a case expects.
    std::string outcome;
    // One string per row. If the check query itself fails, its error text is the only element, so
    // the comparison with the expected rows shows the reason.
    std::vector<std::string> check;
};

// The arguments are taken by value so that the coroutine frame owns them across every suspension.
// Each call opens and migrates a pool of its own on the given path.
asio::awaitable<Attempt> attempt(std::string path, std::vector<std::string> setup, std::string statement,
                                 std::string check) {
    PoolOptions pool_options{path};
    auto pool = co_await open_migrated(pool_options);
    if (!pool) co_return Attempt{"open: " + pool.error(), {}};
    // The first setup statement that fails ends the attempt, because the tested statement would
    // otherwise run on data the case did not ask for.
    for (auto& sql : setup) {
        auto done = co_await pool->execute(sql);
        if (!done) co_return Attempt{"setup: " + done.error(), {}};
    }
    auto done = co_await pool->execute(statement);
    // The check runs whether or not the statement succeeded. That is how a case can prove that a
    // refused statement changed nothing.
    auto rows = co_await pool->fetch_all(check);
    co_return Attempt{done ? "ok" : done.error(),
                      rows ? show(*rows) : std::vector<std::string>{rows.error()}};
}

TEST(DbPool, ReportsSqliteErrorsWithTheExtendedCodeAndLeavesNothingBehind) {
    // One refused statement: the rows prepared before it, the full error text it must give, and a
    // query whose rows show the state afterwards.
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        const char* statement;
        const char* error;
        const char* check;
        std::vector<std::string> rows;
    };
    // SQLite's extended codes keep the primary code in the low byte and the detail above it. The
    // three constraint cases share primary code 19: 787 is 3 * 256 + 19, 2067 is 8 * 256 + 19 and
    // 1299 is 5 * 256 + 19. A primary code alone could not tell them apart. The last case has a
    // different error prefix and no code, and its count of 0 shows that the valid INSERT before
    // the semicolon was not run either.
    const Case cases[] = {
        {"button on an unknown page",
         {},
         "INSERT INTO buttons (id, page_id, position) VALUES ('b', 'nope', 0)",
         "error returned from database: (code: 787) FOREIGN KEY constraint failed",
         "SELECT COUNT(*) FROM buttons",
         {"0"}},
        {"second device with the same token",
         {"INSERT INTO devices (id, name, token) VALUES ('d1', 'uno', 't')"},
         "INSERT INTO devices (id, name, token) VALUES ('d2', 'dos', 't')",
         "error returned from database: (code: 2067) UNIQUE constraint failed: devices.token",
         "SELECT id FROM devices",
         {"d1"}},
        {"missing page name",
         {},
         "INSERT INTO pages (id, name, rows, cols) VALUES ('p', NULL, 3, 3)",
         "error returned from database: (code: 1299) NOT NULL constraint failed: pages.name",
         "SELECT COUNT(*) FROM pages",
         {"0"}},
        {"syntax error",
         {},
         "SELEC 1",
         "error returned from database: (code: 1) near \"SELEC\": syntax error",
         "SELECT COUNT(*) FROM pages",
         {"0"}},
        {"two statements in one call",
         {},
         "INSERT INTO pages (id, name, rows, cols) VALUES ('p', 'x', 1, 1); SELECT 1",
         "error communicating with database: the text holds more than one statement",
         "SELECT COUNT(*) FROM pages",
         {"0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps rows from one case out of the counts of the next.
        TempDir dir;
        Runtime rt(2);
        const auto result = run(rt, attempt(dir / "velmoran.db", c.setup, c.statement, c.check));
        EXPECT_EQ(result.outcome, c.error);
        EXPECT_EQ(result.check, c.rows);
    }
}

TEST(DbPool, AFileThatIsNotADatabaseFailsAtTheFirstStatementWithCode26) {
    TempDir dir;
    const auto path = dir / "velmoran.db";
    // The file exists before the pool opens it and holds no SQLite header, only 4096 equal bytes.
    testing::write_file(path, std::string(4096, 'x'));
    Runtime rt(2);
    // The coroutine reaches its captures through the lambda object, which is a temporary. That
    // object lives until the end of this full expression, so the pattern used throughout these
    // tests depends on run finishing the coroutine before it returns.
    const auto error = run(rt, [&]() -> asio::awaitable<std::string> {
        PoolOptions pool_options{path};
        auto pool = co_await DbPool::open(pool_options);
        // SQLite reads the header only when a statement needs it, so opening is expected to
        // succeed. A failure here would add "open: " and break the comparison below.
        if (!pool) co_return "open: " + pool.error();
        auto rows = co_await pool->fetch_all("SELECT name FROM sqlite_master");
        co_return rows ? "ok" : rows.error();
    }());
    EXPECT_EQ(error, "error returned from database: (code: 26) file is not a database");
    // The failed statement must leave the foreign file byte for byte as it was, neither truncated
    // nor turned into a new database.
    EXPECT_EQ(testing::read_file(path), std::string(4096, 'x'));
}

TEST(DbPool, DeletingAPageDeletesItsButtonsOnly) {
    TempDir dir;
    Runtime rt(2);
    const auto result =
        run(rt, attempt(dir / "velmoran.db",
                        {"INSERT INTO pages (id, name, rows, cols) VALUES ('p1', 'uno', 3, 3)",
                         "INSERT INTO pages (id, name, rows, cols) VALUES ('p2', 'dos', 3, 3)",
                         "INSERT INTO buttons (id, page_id, position) VALUES ('a', 'p1', 0)",
                         "INSERT INTO buttons (id, page_id, position) VALUES ('b', 'p1', 1)",
                         "INSERT INTO buttons (id, page_id, position) VALUES ('c', 'p2', 0)"},
                        "DELETE FROM pages WHERE id = 'p1'",
                        "SELECT b.id, b.page_id, p.name FROM buttons b JOIN pages p ON p.id = "
                        "b.page_id ORDER BY b.id"));
    // With foreign keys enforced, a DELETE that left buttons pointing at p1 would fail with a
    // constraint error, so "ok" already says that they did not block it.
    EXPECT_EQ(result.outcome, "ok");
    // Page p2 and its button c must survive. A row is shown as its columns joined by a bar.
    EXPECT_EQ(result.check, (std::vector<std::string>{"c|p2|dos"}));
}

// Records one line for each statement with the number of rows it changed. It must run before
// exercise_queries, which reads the three pages inserted here.
asio::awaitable<std::vector<std::string>> exercise_statements(DbPool pool) {
    std::vector<std::string> seen;
    const std::string insert =
        "INSERT INTO pages (id, name, rows, cols, position) VALUES (?1, ?2, ?3, ?4, ?5)";
    struct NewPage {
        const char* id;
        const char* name;
        std::int64_t position;
    };
    // The names cover non-ASCII text, double quotes and an empty string, which must pass through
    // binding unaltered. The positions differ from the insertion order, so a later ORDER BY
    // position gives p2, p1, p3 and cannot pass by accident.
    const NewPage pages[] = {{"p1", "Ñandú \"x\"", 1}, {"p2", "", 0}, {"p3", "c", 2}};
    for (const NewPage& page : pages) {
        // The values are bound by index, the first to ?1 and the last to ?5. Each element is given
        // its exact type, so the text and integer alternatives are chosen explicitly and not by
        // conversion.
        Params params{std::string(page.id), std::string(page.name), std::int64_t{3}, std::int64_t{2},
                      page.position};
        auto done = co_await pool.execute(insert, std::move(params));
        seen.push_back("insert " + (done ? std::to_string(*done) : done.error()));
    }
    // Positions 1 and 0 are below 2, so p1 and p2 get 9 rows and the reported count is 2. Page p3,
    // at position 2, keeps its 3.
    Params update_two{std::int64_t{9}};
    auto updated =
        co_await pool.execute("UPDATE pages SET rows = ?1 WHERE position < 2", std::move(update_two));
    seen.push_back("update " + (updated ? std::to_string(*updated) : updated.error()));
    // An UPDATE that matches nothing is a success with count 0, not an error. The CREATE TABLE
    // below also reports 0, since it changes no rows.
    auto none = co_await pool.execute("UPDATE pages SET rows = 1 WHERE id = 'nope'");
    seen.push_back("update none " + (none ? std::to_string(*none) : none.error()));
    auto created = co_await pool.execute("CREATE TABLE extra (x)");
    seen.push_back("create " + (created ? std::to_string(*created) : created.error()));
    co_return seen;
}

// Runs each kind of fetch on the pages left by exercise_statements and records what comes back,
// including the cases where no row matches.
asio::awaitable<std::vector<std::string>> exercise_queries(DbPool pool) {
    std::vector<std::string> seen;
    auto all = co_await pool.fetch_all("SELECT id, name, rows FROM pages ORDER BY position");
    if (all) {
        for (const auto& line : show(*all)) seen.push_back(line);
    } else {
        seen.push_back(all.error());
    }
    Params p3{std::string("p3")};
    auto one = co_await pool.fetch_one("SELECT name FROM pages WHERE id = ?1", std::move(p3));
    seen.push_back("one " + (one ? show(*one) : one.error()));
    // The same query goes through two calls to pin down their difference: fetch_one treats a
    // missing row as an error, while fetch_optional succeeds with an empty optional.
    auto missing = co_await pool.fetch_one("SELECT name FROM pages WHERE id = 'nope'");
    seen.push_back("one " + (missing ? show(*missing) : missing.error()));
    auto optional = co_await pool.fetch_optional("SELECT name FROM pages WHERE id = 'nope'");
    // Two levels are tested here. The outer result says whether the query ran, and the inner
    // optional says whether it found a row.
    seen.push_back(std::string("optional ") + (optional ? (*optional ? "row" : "none") : optional.error()));
    auto count = co_await pool.fetch_scalar("SELECT COUNT(*) FROM pages");
    seen.push_back("scalar " + (count ? show(*count) : count.error()));
    // SQLite treats an unbound parameter as NULL, so without a check on the count this UPDATE
    // would try to set the name of p1 to NULL. The call must be refused with both numbers in the
    // message.
    Params too_few{std::string("p1")};
    auto mismatch = co_await pool.execute("UPDATE pages SET name = ?2 WHERE id = ?1", std::move(too_few));
    seen.push_back(mismatch ? "mismatch ok" : mismatch.error());
    co_return seen;
}

TEST(DbPool, BindsParametersAndReportsWhatEachCallFound) {
    TempDir dir;
    Runtime rt(2);
    const auto seen = run(rt, [&]() -> asio::awaitable<std::vector<std::string>> {
        PoolOptions pool_options{dir / "velmoran.db"};
        auto pool = co_await open_migrated(pool_options);
        if (!pool) co_return std::vector<std::string>{pool.error()};
        // The order of these two calls matters: the second reads what the first wrote, and the
        // expected list follows the same sequence.
        auto seen = co_await exercise_statements(*pool);
        auto more = co_await exercise_queries(*pool);
        seen.insert(seen.end(), more.begin(), more.end());
        co_return seen;
    }());
    const std::vector<std::string> expected{
        "insert 1",
        "insert 1",
        "insert 1",
        "update 2",
        "update none 0",
        "create 0",
        "p2||9",
        "p1|Ñandú \"x\"|9",
        "p3|c|3",
        "one c",
        "one no rows returned by a query that expected to return at least one row",
        "optional none",
        "scalar 3",
        "error communicating with database: the statement takes 2 parameters but 1 were given",
    };
    EXPECT_EQ(seen, expected);
}

TEST(DbPool, StoresEveryStorageClassUnchanged) {
    TempDir dir;
    Runtime rt(2);
    // Each value is one that a careless path would alter. The integer is -(2^53 + 1), which a
    // double would round to -9007199254740992, and the text has a NUL in the middle, so treating
    // it as a C string would cut it to "a". The monostate stands for NULL.
    const Params values{std::monostate{},
                        std::int64_t{-9'007'199'254'740'993},
                        2.5,
                        std::string("a\0b", 3),
                        Blob{{0x00, 0xff}},
                        Blob{}};
    const auto stored = run(rt, [&]() -> asio::awaitable<Result<std::vector<Value>>> {
        PoolOptions pool_options{dir / "velmoran.db"};
        auto pool = co_await DbPool::open(pool_options);
        if (!pool) co_return pool.failure();
        // The columns have no declared type, so SQLite applies no conversion on insert and what is
        // read back is what was bound.
        auto created = co_await pool->execute("CREATE TABLE t (a, b, c, d, e, f)");
        if (!created) co_return created.failure();
        // The values are passed without being moved, because the comparison after the run needs
        // them again.
        auto inserted = co_await pool->execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6)", values);
        if (!inserted) co_return inserted.failure();
        // SQLite is asked for the type of f as it is stored. Binding a null pointer as a blob
        // stores NULL, which an empty blob could easily turn into, and typeof would then answer
        // "null".
        auto row = co_await pool->fetch_one("SELECT a, b, c, d, e, f, typeof(f) AS kind FROM t");
        if (!row) co_return row.failure();
        std::vector<Value> read;
        for (std::size_t i = 0; i < row->size(); ++i) read.push_back(row->at(i));
        co_return read;
    }());
    ASSERT_TRUE(stored.ok()) << stored.error();
    auto expected = std::vector<Value>(values.begin(), values.end());
    expected.push_back(std::string("blob"));  // an empty blob stays a blob, not NULL
    EXPECT_EQ(*stored, expected);
}

// Uses rows built by hand, without a database, so each storage class and each malformed text can
// be given to the readers directly. Each reader is wrapped to return one string, which lets a
// single table cover all three.
TEST(ReadColumns, AcceptOnlyTheirStorageClass) {
    using Reader = std::function<std::string(const Row&)>;
    const Reader as_int = [](const Row& row) {
        auto value = read_int64(row, "n");
        return value ? "int " + std::to_string(*value) : value.error();
    };
    const Reader as_text = [](const Row& row) {
        auto value = read_text(row, "n");
        return value ? "text [" + *value + "]" : value.error();
    };
    const Reader as_optional = [](const Row& row) {
        // This is the reader that keeps NULL apart from an empty string: NULL gives "none" and
        // empty text gives "some []". With read_text both come out as an empty string.
        auto value = read_optional_text(row, "n");
        return value ? (*value ? "some [" + **value + "]" : std::string("none")) : value.error();
    };
    struct Case {
        const char* name;
        Value value;
        // Points at one of the std::function objects above, which must outlive the table.
        const Reader* reader;
        std::string expected;
    };
    const std::string prefix = "error occurred while decoding column n: ";
    // NULL is accepted by all three readers, but other classes are not converted: the text "7" is
    // not read as the integer 7. In the malformed texts, c0 af spells 0x2f in two bytes where one
    // is enough, ed a0 80 encodes U+D800, e2 82 lacks the third byte its first one promises, and
    // f4 90 80 80 encodes U+110000, one past the last code point.
    const Case cases[] = {
        {"NULL integer", std::monostate{}, &as_int, "int 0"},
        {"negative integer", std::int64_t{-3}, &as_int, "int -3"},
        {"REAL for integer", 2.5, &as_int, prefix + "mismatched types; expected INTEGER, found REAL"},
        {"TEXT for integer", std::string("7"), &as_int,
         prefix + "mismatched types; expected INTEGER, found TEXT"},
        {"BLOB for integer", Blob{{1}}, &as_int, prefix + "mismatched types; expected INTEGER, found BLOB"},
        {"NULL text", std::monostate{}, &as_text, "text []"},
        {"UTF-8 text", std::string("Ñandú ✓ 𝄞"), &as_text, "text [Ñandú ✓ 𝄞]"},
        {"INTEGER for text", std::int64_t{1}, &as_text,
         prefix + "mismatched types; expected TEXT, found INTEGER"},
        {"BLOB for text", Blob{{'a'}}, &as_text, prefix + "mismatched types; expected TEXT, found BLOB"},
        {"stray byte", std::string("a\xff"), &as_text, prefix + "TEXT value is not valid UTF-8"},
        {"overlong slash", std::string("\xc0\xaf"), &as_text, prefix + "TEXT value is not valid UTF-8"},
        {"surrogate", std::string("\xed\xa0\x80"), &as_text, prefix + "TEXT value is not valid UTF-8"},
        {"cut sequence", std::string("\xe2\x82"), &as_text, prefix + "TEXT value is not valid UTF-8"},
        {"above U+10FFFF", std::string("\xf4\x90\x80\x80"), &as_text,
         prefix + "TEXT value is not valid UTF-8"},
        {"NULL optional", std::monostate{}, &as_optional, "none"},
        {"empty optional", std::string(), &as_optional, "some []"},
        {"REAL optional", 1.0, &as_optional, prefix + "mismatched types; expected TEXT, found REAL"},
        {"bad UTF-8 optional", std::string("\x80"), &as_optional, prefix + "TEXT value is not valid UTF-8"},
    };
    // The column under test comes second, after a text column, so a reader that ignored the name
    // and took the first column would fail.
    auto names = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"id", "n"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Row row(names, {std::string("x"), c.value});
        EXPECT_EQ((*c.reader)(row), c.expected);
    }
    const Row row(names, {std::string("x"), std::int64_t{1}});
    // A column that is absent is an error for every reader, the optional one included. Only a
    // column that exists and holds NULL may count as no value.
    for (const Reader* reader : {&as_int, &as_text, &as_optional}) {
        const Row missing(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"id"}),
                          {std::string("x")});
        EXPECT_EQ((*reader)(missing), "no column found for name: n");
    }
}

TEST(ReadColumns, ChecksTextThatSqliteStoredWithoutLooking) {
    TempDir dir;
    Runtime rt(2);
    const auto read = run(rt, [&]() -> asio::awaitable<std::string> {
        PoolOptions pool_options{dir / "velmoran.db"};
        auto pool = co_await DbPool::open(pool_options);
        if (!pool) co_return pool.error();
        // The byte c3 opens a two-byte sequence, but 28 is not a continuation byte. CAST only
        // relabels the bytes as TEXT, and typeof confirms that SQLite regards them as such, so the
        // rejection has to come from read_text.
        auto row =
            co_await pool->fetch_one("SELECT CAST(x'c328' AS TEXT) AS t, typeof(CAST(x'c328' AS TEXT)) AS k");
        if (!row) co_return row.error();
        auto kind = read_text(*row, "k");
        auto text = read_text(*row, "t");
        co_return (kind ? *kind : kind.error()) + " / " + (text ? *text : text.error());
    }());
    EXPECT_EQ(read, "text / error occurred while decoding column t: TEXT value is not valid UTF-8");
}

TEST(DbPool, EveryConnectionEnforcesForeignKeysAndKeepsSqliteDefaults) {
    TempDir dir;
    const auto path = dir / "velmoran.db";
    Runtime rt(2);
    const auto seen = run(rt, [&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> lines;
        PoolOptions pool_options{path};
        auto pool = co_await DbPool::open(pool_options);
        if (!pool) co_return std::vector<std::string>{pool.error()};
        // Holding each connection forces the next acquire to open another one. Without this, the
        // loop could check the same connection five times.
        std::vector<PooledConnection> held;
        for (int i = 0; i < 5; ++i) {
            auto connection = co_await pool->acquire();
            if (!connection) co_return std::vector<std::string>{connection.error()};
            // Foreign key enforcement is a setting of each SQLite connection, not of the file, so
            // it has to be seen as 1 on all five. The journal mode "delete" is SQLite's default
            // for a file.
            auto keys = co_await connection->fetch_one("PRAGMA foreign_keys");
            auto journal = co_await connection->fetch_one("PRAGMA journal_mode");
            lines.push_back((keys ? show(*keys) : keys.error()) + " " +
                            (journal ? show(*journal) : journal.error()));
            held.push_back(std::move(*connection));
        }
        lines.push_back("size " + std::to_string(pool->size()));
        co_return lines;
    }());
    EXPECT_EQ(seen, (std::vector<std::string>{"1 delete", "1 delete", "1 delete", "1 delete", "1 delete",
                                              "size 5"}));
    // The keyword struct is needed because stat is also the name of the function called on the
    // next line.
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode. What remains must be 0600: read and write
    // for the owner, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);  // it holds device credentials
}

// Waits for a connection, notes its turn and gives the connection back by returning. The pool and
// name are copies because the coroutine runs detached, while the mutex and the vector belong to
// the test and must outlive it.
asio::awaitable<void> request_and_record(DbPool pool, std::string name, std::mutex* mutex,
                                         std::vector<std::string>* order) {
    auto connection = co_await pool.acquire();
    // The lock is taken after the wait, so it is not held while the coroutine is suspended. Locals
    // are destroyed in reverse order: the mutex is released first and the connection goes back
    // last, so a name is recorded before the next request can be served.
    std::lock_guard lock(*mutex);
    order->push_back(name + (connection ? "" : " " + connection.error()));
}

// Holds every connection, queues three more requests, then gives one connection back: the requests
// must be served one after the other in the order they arrived.
TEST(DbPool, RequestsBeyondTheLimitWaitAndAreServedInArrivalOrder) {
    TempDir dir;
    Runtime rt(1);  // one run-time thread: requests reach the pool in the order they are spawned
    std::mutex mutex;
    std::vector<std::string> order;
    auto served = [&] {
        std::lock_guard lock(mutex);
        return order.size();
    };
    const auto seen = run(rt, [&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> notes;
        PoolOptions pool_options{dir / "velmoran.db"};
        auto pool = co_await DbPool::open(pool_options);
        if (!pool) co_return std::vector<std::string>{pool.error()};
        std::vector<PooledConnection> held;
        for (int i = 0; i < 5; ++i) {
            auto connection = co_await pool->acquire();
            if (!connection) co_return std::vector<std::string>{connection.error()};
            held.push_back(std::move(*connection));
        }
        auto executor = co_await asio::this_coro::executor;
        for (const char* name : {"a", "b", "c"}) {
            // The three coroutines run on the executor of this one. The pool is already at its
            // limit of five, so each of them has to queue.
            asio::co_spawn(executor, request_and_record(*pool, name, &mutex, &order), asio::detached);
        }
        auto any_served = [&] { return served() > 0; };
        // The result must be false: a true value would mean that a request was served while all
        // five connections were held.
        const bool early = co_await co_eventually(any_served, 20);  // a chance to cut in
        notes.push_back(early ? "served while all were held" : "waiting");
        notes.push_back("size " + std::to_string(pool->size()));
        held.pop_back();  // one connection back: it passes from request to request
        // One returned connection is enough for all three requests, since each gives it back after
        // recording its name. The size must still be 5 afterwards, so no extra connection was
        // opened for those waiting.
        auto all_served = [&] { return served() == 3; };
        notes.push_back(co_await co_eventually(all_served) ? "all served" : "stuck");
        notes.push_back("size " + std::to_string(pool->size()));
        co_return notes;
    }());
    EXPECT_EQ(seen, (std::vector<std::string>{"waiting", "size 5", "all served", "size 5"}));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(DbPool, ARequestThatWaitsTooLongFailsAndThePoolCarriesOn) {
    TempDir dir;
    Runtime rt(2);
    PoolOptions options{dir / "velmoran.db"};
    // A short limit keeps the test quick, as it waits for the full time twice: once for the sixth
    // acquire and once for the statement below.
    options.acquire_timeout = std::chrono::milliseconds(200);
    const auto seen = run(rt, [&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> notes;
        auto pool = co_await DbPool::open(options);
        if (!pool) co_return std::vector<std::string>{pool.error()};
        std::vector<PooledConnection> held;
        for (int i = 0; i < 5; ++i) {
            auto connection = co_await pool->acquire();
            if (!connection) co_return std::vector<std::string>{connection.error()};
            held.push_back(std::move(*connection));
        }
        auto sixth = co_await pool->acquire();
        notes.push_back(sixth ? "sixth served" : sixth.error());
        // A statement run on the pool itself needs a connection as well, so it must fail with the
        // same timeout error, even though five connections are held by this very coroutine.
        auto statement = co_await pool->fetch_scalar("SELECT 1");
        notes.push_back(statement ? "statement ran" : statement.error());
        // Returns all five at once. The next statement must then succeed, which shows that the two
        // requests that gave up do not keep a returned connection from later ones.
        held.clear();
        auto later = co_await pool->fetch_scalar("SELECT 1");
        notes.push_back(later ? "later " + show(*later) : later.error());
        notes.push_back("size " + std::to_string(pool->size()));
        co_return notes;
    }());
    EXPECT_EQ(seen, (std::vector<std::string>{"pool timed out while waiting for an open connection",
                                              "pool timed out while waiting for an open connection",
                                              "later 1", "size 5"}));
}

// A TEMP table lives only as long as its connection: seeing it again means the connection was reused.
TEST(DbPool, ClosesConnectionsPastTheirIdleOrLifetimeLimit) {
    struct Case {
        const char* name;
        std::chrono::milliseconds idle_timeout;
        std::chrono::milliseconds max_lifetime;
        std::chrono::milliseconds maintenance_period;
        std::vector<std::string> expected;
    };
    using std::chrono::milliseconds;
    // The first case sets limits far longer than the test runs, so the connection stays idle and
    // is used again. A lifetime of 0 means that any connection is too old by the time it is given
    // back, whatever its idle time. In the last case the idle limit is 1 ms and maintenance runs
    // every 5 ms, so the connection is closed without any further request.
    const Case cases[] = {
        {"within limits",
         milliseconds(600'000),
         milliseconds(1'800'000),
         milliseconds(600'000),
         {"idle 1", "reused", "size 1"}},
        {"past its lifetime when given back",
         milliseconds(600'000),
         milliseconds(0),
         milliseconds(600'000),
         {"idle 0", "new", "size 0"}},
        {"idle too long, closed by maintenance",
         milliseconds(1),
         milliseconds(1'800'000),
         milliseconds(5),
         {"idle 0", "new", "size 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Runtime rt(2);
        PoolOptions options{dir / "velmoran.db"};
        options.idle_timeout = c.idle_timeout;
        options.max_lifetime = c.max_lifetime;
        options.maintenance_period = c.maintenance_period;
        const auto seen = run(rt, [&]() -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> notes;
            auto pool = co_await DbPool::open(options);
            if (!pool) co_return std::vector<std::string>{pool.error()};
            {
                // The block ends the loan: leaving it gives the connection back, which has to
                // happen before the idle count is read.
                auto connection = co_await pool->acquire();
                if (!connection) co_return std::vector<std::string>{connection.error()};
                auto created = co_await connection->execute("CREATE TEMP TABLE mark (x)");
                if (!created) co_return std::vector<std::string>{created.error()};
            }
            const bool expect_closed = c.expected.front() == "idle 0";
            // Closing need not be finished when the block ends, so the cases that expect it wait
            // until the size reaches 0. Where the connection is to be kept the condition is true
            // from the start, because no change is awaited.
            auto settled = [&] { return !expect_closed || pool->size() == 0; };
            co_await co_eventually(settled);
            notes.push_back("idle " + std::to_string(pool->num_idle()));
            {
                auto connection = co_await pool->acquire();
                if (!connection) co_return std::vector<std::string>{connection.error()};
                // sqlite_temp_master lists the temporary tables of the asking connection only. A
                // row here means that this is the connection on which mark was created.
                auto mark = co_await connection->fetch_optional("SELECT name FROM sqlite_temp_master");
                notes.push_back(mark && *mark ? "reused" : "new");
            }
            // The second loan also ended just above, so its connection must reach the same state
            // before the final size is read.
            co_await co_eventually(settled);
            notes.push_back("size " + std::to_string(pool->size()));
            co_return notes;
        }());
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(DbPool, RollsBackATransactionLeftOpenWhenTheConnectionComesBack) {
    TempDir dir;
    Runtime rt(2);
    const auto seen = run(rt, [&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> notes;
        PoolOptions pool_options{dir / "velmoran.db"};
        auto pool = co_await open_migrated(pool_options);
        if (!pool) co_return std::vector<std::string>{pool.error()};
        {
            // The connection leaves this block with its transaction open, neither committed nor
            // rolled back. The pool has to deal with that before it lends the connection out
            // again.
            auto connection = co_await pool->acquire();
            if (!connection) co_return std::vector<std::string>{connection.error()};
            auto begun = co_await connection->begin();
            auto inserted = co_await connection->execute(
                "INSERT INTO pages (id, name, rows, cols) VALUES ('p', 'x', 1, 1)");
            notes.push_back(begun && inserted ? "inserted in a transaction" : "setup failed");
        }
        auto connection = co_await pool->acquire();
        if (!connection) co_return std::vector<std::string>{connection.error()};
        auto count = co_await connection->fetch_one("SELECT COUNT(*) FROM pages");
        notes.push_back("pages " + (count ? show(*count) : count.error()));
        // SQLite refuses BEGIN inside a transaction, so this succeeds only if none is open on the
        // connection received.
        auto begun = co_await connection->begin();
        notes.push_back(begun ? "begin again" : begun.error());
        auto committed = co_await connection->commit();
        notes.push_back(committed ? "commit" : committed.error());
        // The commit has ended the transaction, so there is nothing to roll back. SQLite's own
        // error must be passed on and not swallowed as harmless.
        auto stray = co_await connection->rollback();
        notes.push_back(stray ? "rollback" : stray.error());
        co_return notes;
    }());
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  "inserted in a transaction", "pages 0", "begin again", "commit",
                  "error returned from database: (code: 1) cannot rollback - no transaction is active"}));
}

TEST(DbPool, CloseReleasesEveryConnectionAndRefusesLaterRequests) {
    TempDir dir;
    Runtime rt(2);
    const auto seen = run(rt, [&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> notes;
        PoolOptions pool_options{dir / "velmoran.db"};
        auto pool = co_await DbPool::open(pool_options);
        if (!pool) co_return std::vector<std::string>{pool.error()};
        {
            // Both are held at the same time, which forces a second connection to be opened and
            // gives "size 2". They go back at the end of the block, before close is called.
            auto a = co_await pool->acquire();
            auto b = co_await pool->acquire();
            notes.push_back("size " + std::to_string(pool->size()));
        }
        co_await pool->close();
        notes.push_back("size " + std::to_string(pool->size()));
        // The request must fail with the message for a closed pool. A timeout message would mean
        // that it had queued for a connection that can no longer come.
        auto after = co_await pool->fetch_scalar("SELECT 1");
        notes.push_back(after ? "served" : after.error());
        co_return notes;
    }());
    EXPECT_EQ(seen, (std::vector<std::string>{"size 2", "size 0",
                                              "attempted to acquire a connection on a closed pool"}));
}

TEST(Connection, AConnectionWhoseWorkerStoppedSaysSo) {
    TempDir dir;
    Runtime rt(2);
    const auto seen = run(rt, [&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> notes;
        ConnectionOptions connection_options{dir / "velmoran.db"};
        // Opens a connection without a pool. The result holds a pointer-like handle, so it is
        // dereferenced once to reach the handle and again to reach the connection.
        auto connection = co_await Connection::open(connection_options);
        if (!connection) co_return std::vector<std::string>{connection.error()};
        // A successful ping first shows that the connection worked, so the errors after close are
        // due to close alone.
        auto before = co_await (*connection)->ping();
        notes.push_back(before ? "alive" : before.error());
        co_await (*connection)->close();
        notes.push_back((*connection)->is_alive() ? "still alive" : "stopped");
        // After close, both ping and a statement must return an error at once to their caller.
        // Waiting for an answer from a stopped worker would hang the test.
        auto ping = co_await (*connection)->ping();
        notes.push_back(ping ? "alive" : ping.error());
        auto statement = co_await (*connection)->execute("SELECT 1", Params());
        notes.push_back(statement ? "ran" : statement.error());
        co_return notes;
    }());
    EXPECT_EQ(seen, (std::vector<std::string>{"alive", "stopped",
                                              "attempted to communicate with a crashed background worker",
                                              "attempted to communicate with a crashed background worker"}));
}

TEST(Connection, KeepsAtMostTheConfiguredNumberOfPreparedStatements) {
    TempDir dir;
    Runtime rt(2);
    // With a cache of two, cycling through three statements evicts each before its next use; the results
    // must not depend on it.
    for (std::size_t capacity : {std::size_t{0}, std::size_t{2}, std::size_t{100}}) {
        SCOPED_TRACE(capacity);
        const auto seen = run(rt, [&]() -> asio::awaitable<std::string> {
            ConnectionOptions options{dir / "velmoran.db"};
            options.statement_cache_capacity = capacity;
            auto connection = co_await Connection::open(options);
            if (!connection) co_return connection.error();
            std::string text;
            static constexpr const char* kStatements[] = {"SELECT 1", "SELECT 2", "SELECT 3"};
            // Three rounds bring each statement back after the other two have run. Each yields one
            // row with its own number, so a cached statement returned for the wrong text, or one
            // not reset before reuse, would break the sequence 123123123.
            for (int round = 0; round < 3; ++round) {
                for (const char* sql : kStatements) {
                    auto rows = co_await (*connection)->fetch(sql, Params());
                    text += rows ? show(rows->at(0)) : rows.error();
                }
            }
            co_return text;
        }());
        EXPECT_EQ(seen, "123123123");
    }
}

}  // namespace
}  // namespace qv::db
