/*
 * Runs run_obs_action against a temporary database and a fake credential store, to check what
 * becomes of a password still kept in a button's action data. The first test presses a command
 * that does not exist, so the action ends in a known error without a server and only the clean-up
 * is left to compare. The second plays a whole session against FakeObsServer and checks the
 * authentication string, the stored credential and the button's row.
 */
#include "obs/obs_action.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "obs/fake/credential_store.hpp"
#include "obs/password_store.hpp"
#include "unit/content/temp_database.hpp"
#include "unit/obs/fake_obs_server.hpp"

namespace qv::obs {
namespace {

using Strings = std::vector<std::string>;
using test_support::TempDatabase;
const std::string kTarget(kObsCredentialTarget);

class ObsAction : public ::testing::Test {
  protected:
    // The page goes in first because each button that add_button inserts names page 'p'.
    ObsAction() {
        db_.open();
        db_.exec("INSERT INTO pages (id, name, rows, cols, position) VALUES ('p', 'P', 3, 3, 0)");
    }

    void add_button(const std::string& id, const std::string& action_data) {
        db_.exec(
            "INSERT INTO buttons (id, page_id, position, action_type, action_data) VALUES (?1, 'p', 0, "
            "'obs', ?2)",
            {id, action_data});
    }
    // Id and data are joined into one string and sorted by id, so a single comparison covers the
    // whole table, including buttons that must not change.
    Strings stored_action_data() {
        Strings out;
        for (const auto& row : db_.rows("SELECT id || ' ' || action_data FROM buttons ORDER BY id"))
            out.push_back(std::get<std::string>(row.at(0)));
        return out;
    }
    // The store is shared with the action, so a test can look into it once run returns. A
    // button_id of nullopt stands for a press that names no button.
    Outcome run(std::optional<std::string> button_id, const std::string& data, ObsLimits limits = {}) {
        ObsActionDeps deps{.pool = db_.pool(),
                           .blocking = &db_.runtime().blocking(),
                           .credentials = store_,
                           .button_changed = nullptr};
        return db_.run(run_obs_action(std::move(deps), std::move(button_id), json::parse(data), limits));
    }

    TempDatabase db_;
    std::shared_ptr<FakeCredentialStore> store_ = std::make_shared<FakeCredentialStore>();
};

TEST_F(ObsAction, DropsTheButtonsCopyOnceTheStoreHoldsIt) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool write_fails;
        std::optional<std::string> button_id;
        const char* pressed;  // the action data the dispatcher hands over
        const char* row;      // what the database keeps for b1
        const char* row_after;
        std::string err;
    };
    // The row loses its password only when the store ends up with the same one and the row still
    // holds what was pressed. In the first case "B" is stored and cut from the row, while port,
    // command and host keep their order. With "A" in the store, or "C" in the row, nothing is
    // removed.
    const Case cases[] = {
        {"moved into the store", std::nullopt, false, "b1", R"({"command":"nada","password":"B"})",
         R"({"port":4455,"command":"nada","password":"B","host":"h"})",
         R"({"port":4455,"command":"nada","host":"h"})", ""},
        {"the store already held it", "B", false, "b1", R"({"command":"nada","password":"B"})",
         R"({"command":"nada","password":"B"})", R"({"command":"nada"})", ""},
        {"the store holds another one", "A", false, "b1", R"({"command":"nada","password":"B"})",
         R"({"command":"nada","password":"B"})", R"({"command":"nada","password":"B"})", ""},
        {"the row holds another one", std::nullopt, false, "b1", R"({"command":"nada","password":"B"})",
         R"({"command":"nada","password":"C"})", R"({"command":"nada","password":"C"})", ""},
        {"the copy failed", std::nullopt, true, "b1", R"({"command":"nada","password":"B"})",
         R"({"command":"nada","password":"B"})", R"({"command":"nada","password":"B"})",
         "[obs] no se pudo migrar la contraseña al almacén: no se pudo guardar la credencial: fallo simulado "
         "del "
         "almacén\n"},
        {"no button named", std::nullopt, false, std::nullopt, R"({"command":"nada","password":"B"})",
         R"({"command":"nada","password":"B"})", R"({"command":"nada","password":"B"})", ""},
        {"a row that is not JSON", std::nullopt, false, "b1", R"({"command":"nada","password":"B"})", "d",
         "d", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so buttons, entries and simulated failures are all emptied
        // here; a leftover "write" failure would change every later case.
        db_.exec("DELETE FROM buttons");
        add_button("b1", c.row);
        add_button("b2", R"({"command":"nada","password":"B"})");  // another button keeps its own
        store_->entries.clear();
        store_->failing.clear();
        if (c.stored) store_->entries[kTarget] = {"Quorvane", *c.stored};
        if (c.write_fails) store_->failing.insert("write");

        ::testing::internal::CaptureStderr();
        const auto outcome = run(c.button_id, c.pressed);
        // Taken before the ASSERT below, so that leaving the test early cannot leave stderr
        // captured.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), "comando OBS desconocido: nada");  // no OBS needed to see the clean-up
        EXPECT_EQ(stored_action_data(),
                  (Strings{std::string("b1 ") + c.row_after, R"(b2 {"command":"nada","password":"B"})"}));
    }
}

TEST_F(ObsAction, AnswersTheChallengeWithTheMovedPassword) {
    // Challenge and salt are fixed, because the hub's answer is computed from them and the
    // password; the string expected below holds for these values alone.
    const std::string hello =
        R"({"d":{"authentication":{"challenge":"+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=",)"
        R"("salt":"lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI="},"rpcVersion":1},"op":0})";
    // The order is that of the protocol: hello (op 0), the hub's identify, identified (op 2), the
    // hub's request, then the response (op 7). A missing read would leave the script out of step
    // with the hub.
    fake::FakeObsServer server({fake::send_text(hello), fake::read_frame(),
                                fake::send_text(R"({"d":{"negotiatedRpcVersion":1},"op":2})"),
                                fake::read_frame(),
                                fake::send_text(R"({"d":{"requestStatus":{"result":true}},"op":7})")});
    // The server has to exist first, since its port is chosen by the system and goes into the
    // button's data.
    const std::string data = R"({"command":"toggle_record","password":"supersecretpassword","port":)" +
                             std::to_string(server.port()) + "}";
    add_button("b1", data);

    const auto outcome = run("b1", data);
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    const auto seen = server.seen();
    // Two frames from the hub plus one line for the end of the connection.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(
        seen[0],
        R"(recv {"d":{"authentication":"1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=","eventSubscriptions":0,)"
        R"("rpcVersion":1},"op":1})");
    EXPECT_EQ(read_credential(*store_, kTarget), "supersecretpassword");
    EXPECT_EQ(stored_action_data(),
              Strings{R"(b1 {"command":"toggle_record","port":)" + std::to_string(server.port()) + "}"});
}

}  // namespace
}  // namespace qv::obs
