#include "transport/content_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/content.hpp"
#include "unit/content/temp_database.hpp"

namespace qv::transport {
namespace {

using qv::test_support::TempDatabase;

TEST(PushContentState, WrapsTheWholeDeckOrTheErrorReadingIt) {
    const content::Page page{"p1", "Inicio", 2, 3, 0};
    const content::Button button{"b1", "p1", "Luz", std::nullopt, "#fff", 4, "open_url", R"({"target":"x"})",
                                 "k"};
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        bool unreadable;
        ServerMsg expected;
    };
    const Case cases[] = {
        {"empty", {}, false, server_msg::State{}},
        {"one page and one button",
         {"INSERT INTO pages (id, name, rows, cols, position) VALUES ('p1', 'Inicio', 2, 3, 0)",
          "INSERT INTO buttons (id, page_id, label, icon, color, position, action_type, action_data, "
          "state_key) "
          "VALUES ('b1', 'p1', 'Luz', NULL, '#fff', 4, 'open_url', '{\"target\":\"x\"}', 'k')"},
         false,
         server_msg::State{{page}, {button}}},
        // The pages read fine, the buttons do not: the pages already read are not sent either.
        {"buttons unreadable",
         {"INSERT INTO pages (id, name, rows, cols, position) VALUES ('p1', 'Inicio', 2, 3, 0)",
          "DROP TABLE buttons"},
         true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDatabase db;
        auto& pool = db.open();
        for (const auto& sql : c.setup) db.exec(sql);
        ServerMsg expected = c.expected;
        if (c.unreadable) {
            const auto direct = db.run(content::load_state(pool));
            ASSERT_FALSE(direct.ok());
            ASSERT_FALSE(direct.error().empty());
            expected = server_msg::Error{"no se pudo leer el estado: " + direct.error()};
        }
        EXPECT_EQ(db.run(push_content_state(pool)), expected);
    }
}

// The held deck is the database as last read: a change behind the hub's back is not seen until the
// next reload, which the hub makes after each change it commits. A failed read is held as the error
// message, and the next use reads again.
TEST(ContentMemory, ServesTheLastReadUntilTheNextReload) {
    TempDatabase db;
    auto& pool = db.open();
    db.exec("INSERT INTO pages (id, name, rows, cols, position) VALUES ('p1', 'Inicio', 2, 3, 0)");
    db.exec("INSERT INTO buttons (id, page_id, label, position) VALUES ('b1', 'p1', 'Luz', 0)");
    const auto text_of = [&] { return serialize_server_msg(db.run(push_content_state(pool))); };
    ContentMemory memory;
    EXPECT_EQ(memory.held(), nullptr);

    const auto first = db.run(memory.current(pool));
    ASSERT_TRUE(first->readable());
    EXPECT_EQ(*first->message(), text_of());
    ASSERT_NE(first->find_button("b1"), nullptr);
    EXPECT_EQ(first->find_button("b1")->label, "Luz");
    EXPECT_EQ(first->find_button("b2"), nullptr);

    db.exec("INSERT INTO buttons (id, page_id, label, position) VALUES ('b2', 'p1', 'Sol', 1)");
    EXPECT_EQ(db.run(memory.current(pool)), first);  // the same reading, not read again
    const auto second = db.run(memory.reload(pool));
    EXPECT_EQ(*second->message(), text_of());
    ASSERT_NE(second->find_button("b2"), nullptr);
    EXPECT_EQ(memory.held(), second);

    db.exec("DROP TABLE buttons");
    const auto failed = db.run(memory.reload(pool));
    EXPECT_FALSE(failed->readable());
    EXPECT_EQ(failed->find_button("b1"), nullptr);
    EXPECT_EQ(*failed->message(), text_of());  // the `error` message
    const auto again = db.run(memory.current(pool));
    EXPECT_NE(again, failed);  // read again, not served from the failed reading
    EXPECT_FALSE(again->readable());
}

}  // namespace
}  // namespace qv::transport
