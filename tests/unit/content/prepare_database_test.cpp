/*
 * Checks how a database path becomes an open pool over a file that holds at least one page. Each
 * test puts a file into some state through TempDatabase, lets prepare_database open it by path,
 * and then looks either at the pages and buttons found there or at the error text. Pools are
 * closed between these steps, so a test can prepare the same file twice or damage it first.
 */
#include "content/prepare_database.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "content/content.hpp"
#include "unit/content/temp_database.hpp"

namespace qv::content {
namespace {

using qv::test_support::TempDatabase;

// Runs prepare_database on the fixture's path and hands back what it left in the file.
struct Prepared {
    // prepare closes the pool after copying it here, so tests look only at ok() and error().
    Result<db::DbPool> pool;
    std::vector<Page> pages;
    std::vector<Button> buttons;
};

Prepared prepare(TempDatabase& db) {
    auto pool = db.run(prepare_database(db.path()));
    Prepared out{pool, {}, {}};
    // On failure both lists stay empty and the error travels in out.pool, so callers check that
    // first.
    if (pool) {
        auto state = db.run(load_state(*pool));
        EXPECT_TRUE(state.ok()) << state.error();
        if (state) {
            out.pages = state->pages;
            out.buttons = state->buttons;
        }
        db.run(pool->close());
    }
    return out;
}

TEST(PrepareDatabase, AFreshFileGetsTheDefaultPage) {
    TempDatabase db;
    const auto prepared = prepare(db);
    ASSERT_TRUE(prepared.pool.ok()) << prepared.pool.error();
    ASSERT_EQ(prepared.pages.size(), 1u);
    // The id is copied from the result because the test cannot foresee it; only the other fields
    // are really compared.
    EXPECT_EQ(prepared.pages[0], (Page{prepared.pages[0].id, "Principal", 3, 3, 0}));
    EXPECT_TRUE(prepared.buttons.empty());

    // The next start finds a page and adds none.
    const auto again = prepare(db);
    ASSERT_TRUE(again.pool.ok()) << again.pool.error();
    // Whole pages are compared, id included, so a page deleted and made anew would not pass.
    EXPECT_EQ(again.pages, prepared.pages);
}

TEST(PrepareDatabase, MakesPrincipalAgainOnlyWhenEveryPageWasDeleted) {
    struct Case {
        const char* name;
        const char* setup;  // run on a migrated file that holds page "p" with button "b"
        std::vector<std::string> names;
        std::size_t buttons;
    };
    // The second case deletes pages only, yet expects no buttons: button "b" has to go with its
    // page.
    const Case cases[] = {
        {"pages kept", "SELECT 1", {"Mía"}, 1},
        {"all pages deleted", "DELETE FROM pages", {"Principal"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDatabase db;
        db.open();
        db.exec("INSERT INTO pages (id, name, rows, cols, position) VALUES ('p', 'Mía', 4, 5, 2)");
        db.exec("INSERT INTO buttons (id, page_id, position) VALUES ('b', 'p', 0)");
        (void)db.rows(c.setup);
        // TempDatabase keeps the closed pool and closes it once more in its destructor, so close
        // has to bear a second call.
        db.run(db.pool().close());

        const auto prepared = prepare(db);
        ASSERT_TRUE(prepared.pool.ok()) << prepared.pool.error();
        std::vector<std::string> names;
        for (const auto& page : prepared.pages) names.push_back(page.name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(prepared.buttons.size(), c.buttons);
    }
}

TEST(PrepareDatabase, FailuresCarryTheirFatalText) {
    {
        SCOPED_TRACE("database cannot be created: its directory is a regular file");
        TempDatabase db;
        const auto blocker = db.dir() / "not-a-dir";
        std::ofstream(blocker) << "x";
        const auto pool = db.run(prepare_database((blocker / "velmoran.db").string()));
        ASSERT_FALSE(pool.ok());
        const std::string prefix = "fallo inicializando la base de datos: ";
        // Only the start of the message is fixed here; the cause that follows it is left open.
        EXPECT_EQ(pool.error().substr(0, prefix.size()), prefix) << pool.error();
        EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
    }
    {
        SCOPED_TRACE("default page cannot be inserted");
        TempDatabase db;
        db.open();
        db.exec("DROP TABLE buttons");
        db.exec("DROP TABLE pages");
        // The migrations are already recorded in this file, so the next open leaves this table
        // alone and the insert of the default page is the first step to fail.
        db.exec("CREATE TABLE pages (x)");
        db.run(db.pool().close());
        const auto pool = db.run(prepare_database(db.path()));
        ASSERT_FALSE(pool.ok());
        EXPECT_EQ(
            pool.error(),
            "fallo creando la página por defecto: error returned from database: (code: 1) table pages has no "
            "column named id");
    }
}

}  // namespace
}  // namespace qv::content
