#include "server/dispatch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/registry.hpp"
#include "platform/fake/platform.hpp"
#include "transport/content_state.hpp"
#include "unit/server/test_hub.hpp"
#include "util/texts.hpp"

namespace qv::server {
namespace {

using Lines = std::vector<std::string>;

// What the handler writes straight back to the phone that sent the frame.
class RecordingReplies final : public PhoneReplies {
  public:
    asio::awaitable<void> send(transport::ServerMsg msg) override {
        lines.push_back(transport::serialize_server_msg(msg));
        co_return;
    }
    asio::awaitable<void> send_text(transport::SharedText text) override {
        lines.push_back(*text);
        co_return;
    }
    Lines lines;
};

constexpr const char* kRequestState = R"({"type":"request_state"})";

// One page, three buttons: without an action, with the empty type, and with a type no row has.
class DeckHub {
  public:
    DeckHub() {
        hub.app()->actions = std::make_shared<const actions::ActionRegistry>(
            actions::build_action_registry(desktop.platform()));
        hub.db.exec("INSERT INTO pages (id, name, rows, cols, position) VALUES ('p1', 'Inicio', 2, 3, 0)");
        hub.db.exec(
            "INSERT INTO buttons (id, page_id, label, position, action_type, action_data) VALUES "
            "('b-none', 'p1', 'Nada', 0, 'none', '{}'), ('b-empty', 'p1', 'Vacío', 1, '', '{}'), "
            "('b-odd', 'p1', 'Raro', 2, 'no_such', '{}')");
    }

    // The frame's direct replies.
    Lines send(const std::string& frame) {
        RecordingReplies replies;
        hub.db.run(handle_client_message(hub.app(), replies, frame));
        return replies.lines;
    }

    std::string state() {
        const auto replies = send(kRequestState);
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? "" : replies.front();
    }

    platform::FakePlatform desktop;
    test_support::TestHub hub;
};

// A change shows in the very next request for the deck, and the deck every phone was sent is that same
// text, which is also what the database holds once the change is written.
TEST(Dispatch, AChangeShowsInTheNextRequestForTheDeck) {
    struct Case {
        const char* name;
        std::string change;
        std::string present;  // in the deck after the change
        std::string absent;   // gone from it; empty: nothing to look for
    };
    const Case cases[] = {
        {"create page", R"({"type":"create_page","name":"Juegos","rows":3,"cols":4})", R"("name":"Juegos")",
         ""},
        {"update page", R"({"type":"update_page","id":"p1","name":"Casa","rows":2,"cols":3})",
         R"("name":"Casa")", R"("name":"Inicio")"},
        {"create button",
         R"({"type":"create_button","page_id":"p1","label":"Nuevo","action_type":"none","action_data":"{}"})",
         R"("label":"Nuevo")", ""},
        {"update button",
         R"({"type":"update_button","id":"b-none","label":"Otra","action_type":"none","action_data":"{}"})",
         R"("label":"Otra")", R"("label":"Nada")"},
        {"delete button", R"({"type":"delete_button","id":"b-odd"})", R"("id":"b-empty")", R"("id":"b-odd")"},
        {"delete page", R"({"type":"delete_page","id":"p1"})", R"("pages":[])", R"("id":"b-none")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeckHub deck;
        const std::string before = deck.state();  // now held in memory
        ASSERT_NE(before.find(R"("label":"Nada")"), std::string::npos) << before;

        EXPECT_EQ(deck.send(c.change), Lines{});
        const std::string after = deck.state();
        EXPECT_NE(after.find(c.present), std::string::npos) << after;
        if (!c.absent.empty()) {
            EXPECT_EQ(after.find(c.absent), std::string::npos) << after;
        }
        EXPECT_EQ(deck.hub.phone_received(), Lines{after});
        // Sent before the write; once it is done, the database holds what the phones were sent.
        deck.hub.db.run(deck.hub.app()->content->settled());
        EXPECT_EQ(transport::serialize_server_msg(
                      deck.hub.db.run(transport::push_content_state(deck.hub.db.pool()))),
                  after);
    }
}

// Presses of buttons whose action only touches memory answer from the deck the hub holds, also while
// another holder keeps the database locked (a read would fail with "database is locked").
TEST(Dispatch, MemoryOnlyPressesAnswerWhileTheDatabaseIsLocked) {
    const auto result = [](const std::string& id, const std::string& error) {
        return R"({"type":"action_result","button_id":")" + id + R"(","ok":)" +
               (error.empty() ? R"(true,"error":null})" : R"(false,"error":")" + error + R"("})");
    };
    struct Case {
        const char* button;
        std::string reply;
    };
    const Case cases[] = {
        {"b-none", result("b-none", "")},
        {"b-empty", result("b-empty", "")},
        {"b-odd", result("b-odd", texts::unknown_action("no_such"))},
        {"b-missing", result("b-missing", texts::button_not_found())},
    };
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "free");
        DeckHub deck;
        (void)deck.state();
        std::optional<db::PooledConnection> holder;
        if (locked) {
            auto taken = deck.hub.db.run(deck.hub.db.pool().acquire());
            ASSERT_TRUE(taken) << taken.error();
            holder.emplace(std::move(*taken));
            const auto begun = deck.hub.db.run(holder->execute("BEGIN EXCLUSIVE"));
            ASSERT_TRUE(begun) << begun.error();
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.button);
            const std::string press =
                R"({"type":"execute_action","button_id":")" + std::string(c.button) + "\"}";
            EXPECT_EQ(deck.send(press), Lines{c.reply});
        }
        if (holder) (void)deck.hub.db.run(holder->rollback());
    }
}

}  // namespace
}  // namespace qv::server
