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

}  // namespace
}  // namespace qv::transport
