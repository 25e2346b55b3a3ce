#include "transport/content_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/content.hpp"
#include "content/deck_changes.hpp"
#include "transport/connected_devices.hpp"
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
    const auto memory = new_content_memory();
    EXPECT_EQ(memory->held(), nullptr);

    const auto first = db.run(memory->current(pool));
    ASSERT_TRUE(first->readable());
    EXPECT_EQ(*first->message(), text_of());
    ASSERT_NE(first->find_button("b1"), nullptr);
    EXPECT_EQ(first->find_button("b1")->label, "Luz");
    EXPECT_EQ(first->find_button("b2"), nullptr);

    db.exec("INSERT INTO buttons (id, page_id, label, position) VALUES ('b2', 'p1', 'Sol', 1)");
    EXPECT_EQ(db.run(memory->current(pool)), first);  // the same reading, not read again
    const auto second = db.run(memory->reload(pool));
    EXPECT_EQ(*second->message(), text_of());
    ASSERT_NE(second->find_button("b2"), nullptr);
    EXPECT_EQ(memory->held(), second);

    db.exec("DROP TABLE buttons");
    const auto failed = db.run(memory->reload(pool));
    EXPECT_FALSE(failed->readable());
    EXPECT_EQ(failed->find_button("b1"), nullptr);
    EXPECT_EQ(*failed->message(), text_of());  // the `error` message
    const auto again = db.run(memory->current(pool));
    EXPECT_NE(again, failed);  // read again, not served from the failed reading
    EXPECT_FALSE(again->readable());
}

// Phones that one test reads: everything broadcast so far, as texts.
class Phones {
  public:
    Phones() {
        auto [sender, receiver] = make_outbox();
        devices->insert("phone", std::move(sender));
        receiver_.emplace(std::move(receiver));
    }
    std::vector<std::string> received() {
        std::vector<std::string> texts;
        for (auto polled = receiver_->poll(); polled.msg; polled = receiver_->poll())
            texts.push_back(**polled.msg);
        return texts;
    }
    std::shared_ptr<ConnectedDevices> devices = new_connected_devices();

  private:
    std::optional<OutboxReceiver> receiver_;
};

content::change::UpdateButton relabel(std::string id, std::string label) {
    return {std::move(id), std::move(label), std::nullopt, std::nullopt,
            std::nullopt,  std::nullopt,     std::nullopt, std::nullopt};
}

// One after the other, without waiting for any write.
asio::awaitable<void> make_changes(ContentMemory& memory, db::DbPool pool,
                                   std::shared_ptr<ConnectedDevices> phones,
                                   std::vector<content::DeckChange> changes) {
    for (auto& change : changes) co_await memory.change(pool, phones, std::move(change));
}

// Changes made one right after the other, before any of them is written, reach the phones as the
// deck after each of them, in order and at once; the writes follow in the same order, and once they
// are done the database holds the deck the phones were sent last.
TEST(ContentMemory, PhonesAreSentEachChangeAtOnceAndTheStoreEndsTheSame) {
    TempDatabase db;
    auto& pool = db.open();
    db.exec("INSERT INTO pages (id, name, rows, cols, position) VALUES ('p1', 'Inicio', 2, 3, 0)");
    db.exec("INSERT INTO buttons (id, page_id, label, position) VALUES ('b1', 'p1', 'Luz', 0)");
    const auto memory = new_content_memory();
    Phones phones;
    (void)db.run(memory->current(pool));
    const std::vector<content::DeckChange> changes = {
        relabel("b1", "Uno"), content::change::DeletePage{"p1"},
        content::change::CreatePage{"Otra", 1, 1, {}, 0}, relabel("b1", "Tarde"),  // gone with its page
    };
    db.run(make_changes(*memory, pool, phones.devices, changes));
    const auto sent = phones.received();  // whether or not the writes are done yet
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_NE(sent[0].find(R"("label":"Uno")"), std::string::npos) << sent[0];
    EXPECT_EQ(sent[1], R"({"type":"state","pages":[],"buttons":[]})");
    EXPECT_NE(sent[2].find(R"("name":"Otra")"), std::string::npos) << sent[2];
    EXPECT_EQ(sent[3], sent[2]);

    db.run(memory->settled());
    EXPECT_EQ(phones.received(), std::vector<std::string>{});  // every write went as the memory assumed
    EXPECT_EQ(serialize_server_msg(db.run(push_content_state(pool))), sent.back());
    EXPECT_EQ(*memory->held()->message(), sent.back());
}

// A write the database refuses (here a trigger stands for a failed commit) is not left standing: the
// database is read back, the change queued behind the refused one is applied on what it holds, and
// every phone is sent that deck, which is what the database holds once the queue is written.
TEST(ContentMemory, ARefusedWriteIsReadBackAndSentToThePhones) {
    TempDatabase db;
    auto& pool = db.open();
    db.exec("INSERT INTO pages (id, name, rows, cols, position) VALUES ('p1', 'Inicio', 2, 3, 0)");
    db.exec("INSERT INTO buttons (id, page_id, label, position) VALUES ('b1', 'p1', 'Luz', 0)");
    db.exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON buttons WHEN NEW.label = 'Rechazada' "
        "BEGIN SELECT RAISE(ABORT, 'rechazada'); END");
    const auto memory = new_content_memory();
    Phones phones;
    (void)db.run(memory->current(pool));
    const std::vector<content::DeckChange> changes = {relabel("b1", "Rechazada"),
                                                      content::change::UpdatePage{"p1", "Casa", 2, 3}};
    db.run(make_changes(*memory, pool, phones.devices, changes));
    db.run(memory->settled());
    const auto sent = phones.received();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0].find(R"("label":"Rechazada")"), std::string::npos) << sent[0];
    // sent[1] is the second change on the refused one, or the deck read back when the refusal came first.
    const std::string stored = serialize_server_msg(db.run(push_content_state(pool)));
    EXPECT_EQ(sent[2], stored);
    EXPECT_NE(stored.find(R"("label":"Luz")"), std::string::npos) << stored;
    EXPECT_NE(stored.find(R"("name":"Casa")"), std::string::npos) << stored;
    EXPECT_EQ(*memory->held()->message(), stored);
}

}  // namespace
}  // namespace qv::transport
