/*
 * Drives run_action from a type, its JSON text and an optional state key and button id to the
 * outcome, and checks the side effects. Desk joins a fake platform to a test hub, so a run can be
 * followed in the platform's call log, the messages the phone receives and the app's shared state.
 * A macro is answered first and reports its progress afterwards. Unknown types, missing data and
 * throwing handlers come back as error texts.
 */
#include "commands/run_action.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "actions/registry.hpp"
#include "app/app_state.hpp"
#include "discord/discord_state.hpp"
#include "lib/setup.hpp"
#include "monitors/monitor_state.hpp"
#include "obs/fake/credential_store.hpp"
#include "platform/fake/platform.hpp"
#include "unit/server/test_hub.hpp"
#include "unit/webhook/http_target.hpp"

namespace qv::commands {
namespace {

using Lines = std::vector<std::string>;

// A hub with the real action table over the recording platform; the desktop's events land in the same log
// as the platform's calls, so their order can be checked.
struct Desk {
    Desk() {
        const auto& app = hub.app();
        // Aliases an empty shared_ptr, so the app points at the sink without owning it; the sink
        // belongs to fake, and releasing this pointer deletes nothing.
        app->app = std::shared_ptr<platform::EventSink>(std::shared_ptr<void>(), &fake.events);
        app->monitor_state = std::make_shared<monitors::MonitorState>(fake.clock);
        app->discord = discord::new_discord_state();
        app->credentials = std::make_shared<obs::FakeCredentialStore>();
        // Built last, when the event sink, monitor state, Discord state and credentials are
        // already set on the app.
        app->actions = lib::build_action_table(fake, *app);  // the table the hub runs with
    }

    // Runs the action's coroutine to its end and returns the outcome. The registry is read from
    // the app at each call, so a test can swap hub.app()->actions beforehand. Malformed data makes
    // json::parse throw before the action starts.
    Outcome run(const std::string& type, const std::string& data, std::optional<std::string> state_key = {},
                std::optional<std::string> button_id = {}) {
        return hub.db.run(run_action(actions::ActionRunner{hub.app()->actions, hub.app()->blocking}, type,
                                     json::parse(data), std::move(state_key), std::move(button_id)));
    }

    platform::FakePlatform fake;  // outlives the hub, whose registry points at it
    test_support::TestHub hub;
};

// Folds an outcome into one string for the case tables: a success reads "null" whatever value it
// carries, a failure reads as its error text.
std::string answer(const Outcome& outcome) {
    return outcome.ok() ? "null" : outcome.error();
}

TEST(RunAction, EachTypeReachesItsOwnExecutor) {
    struct Case {
        const char* type;
        const char* data;
        const char* answer;  // "null" for success, else the rejection text
        Lines calls;
    };
    // An empty type is accepted like none, even with null as data. For discord_action a missing
    // command, a command that is not a string and data that is not an object give the same text,
    // with nothing after the colon.
    const Case cases[] = {
        {"none", R"({})", "null", {}},
        {"", R"(null)", "null", {}},
        {"open_url", R"({"target":"https://example.org"})", "null", {"open https://example.org"}},
        {"open_url", R"({})", "falta el campo 'target'", {}},
        {"no_such", R"({})", "acción desconocida: no_such", {}},
        {"webhook",
         R"({"url":"http://127.0.0.1:9/"})",
         "acción desconocida: webhook",
         {}},  // macro steps only
        // The four special names match only as written.
        {"OBS", R"({"command":"toggle_stream"})", "acción desconocida: OBS", {}},
        {"Macro", R"({"steps":[{"type":"delay","ms":0}]})", "acción desconocida: Macro", {}},
        {"obs", R"({})", "falta el 'command' de OBS", {}},
        {"macro", R"({})", "la macro no tiene 'steps'", {}},
        {"macro", R"({"steps":[]})", "la macro no tiene pasos", {}},
        {"n8n_webhook", R"({})", "falta la URL del webhook", {}},
        {"discord_action", R"({})", "comando de Discord desconocido: ", {}},
        {"discord_action", R"({"command":7})", "comando de Discord desconocido: ", {}},
        {"discord_action", R"(["mute_toggle"])", "comando de Discord desconocido: ", {}},
        {"discord_action", R"({"command":"Mute_toggle"})", "comando de Discord desconocido: Mute_toggle", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.data);
        // A new desk per case, so calls, messages and pending runs cannot carry over to the next.
        Desk desk;
        // A state key with any type but open_app marks nothing.
        EXPECT_EQ(answer(desk.run(c.type, c.data, "k", "b1")), c.answer);
        EXPECT_EQ(desk.fake.calls(), c.calls);
        EXPECT_EQ(desk.hub.phone_received(), Lines{});
        EXPECT_EQ(desk.hub.app()->pending_execs->size(), 0u);
        EXPECT_FALSE(desk.hub.app()->monitor_state->run_state("k"));
    }
}

TEST(RunAction, OpenAppIsMarkedLaunchingOnlyWithAStateKey) {
    const std::string launching_spotify = R"({"type":"state_changed","key":"spotify","value":"launching"})";
    struct Case {
        const char* name;
        std::optional<std::string> state_key;
        const char* data;
        const char* answer;
        Lines calls;  // desktop events and launches, in order
        Lines phone;
    };
    // The first case shows the full order: the launching state is announced, then the application
    // is spawned. An empty string counts as a key and is marked under ""; an absent key skips the
    // mark.
    const Case cases[] = {
        {"key",
         "spotify",
         R"({"target":"spotify"})",
         "null",
         {R"(state-changed {"key":"spotify","value":"launching"})", "spawn spotify"},
         {launching_spotify}},
        // The button id is never taken in place of a missing key.
        {"no key", std::nullopt, R"({"target":"spotify"})", "null", {"spawn spotify"}, {}},
        {"empty key",
         "",
         R"({"target":"spotify"})",
         "null",
         {R"(state-changed {"key":"","value":"launching"})", "spawn spotify"},
         {R"({"type":"state_changed","key":"","value":"launching"})"}},
        // The mark stays although the application never starts.
        {"no target",
         "spotify",
         R"({})",
         "falta el campo 'target'",
         {R"(state-changed {"key":"spotify","value":"launching"})"},
         {launching_spotify}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        EXPECT_EQ(answer(desk.run("open_app", c.data, c.state_key, "b1")), c.answer);
        EXPECT_EQ(desk.fake.calls(), c.calls);
        EXPECT_EQ(desk.hub.phone_received(), c.phone);
        const auto& states = *desk.hub.app()->monitor_state;
        // Each case passes b1 as button id, so a mark under b1 would mean that the button id had
        // served as state key.
        EXPECT_EQ(states.run_state("b1"), std::nullopt);
        if (c.state_key) {
            EXPECT_EQ(states.run_state(*c.state_key), monitors::AppRunState::launching);
        }
    }
}

TEST(RunAction, AMacroIsAnsweredAtOnceAndRunsOnItsOwn) {
    {
        SCOPED_TRACE("no button id");
        Desk desk;
        EXPECT_EQ(answer(desk.run("macro", R"({"steps":[{"type":"delay","ms":0}]})")), "null");
        // Progress for step 0 of 1 comes before the end message, and the absent button id is sent
        // as an empty string.
        EXPECT_EQ(desk.hub.next_phone_message(),
                  R"({"type":"macro_progress","button_id":"","step_index":0,"total":1})");
        EXPECT_EQ(desk.hub.next_phone_message(), R"({"type":"macro_done","button_id":""})");
    }
    {
        SCOPED_TRACE("still running");
        // 3600000 ms is 60 * 60 * 1000, so the macro is still in its delay during these checks and
        // when the desk is destroyed.
        Desk desk;
        // The answer does not wait for the macro: its only step waits for an hour.
        EXPECT_EQ(answer(desk.run("macro", R"({"steps":[{"type":"delay","ms":3600000}]})", "k", "b7")),
                  "null");
        EXPECT_EQ(desk.hub.next_phone_message(),
                  R"({"type":"macro_progress","button_id":"b7","step_index":0,"total":1})");
        EXPECT_EQ(desk.fake.calls(), Lines{});
    }
}

Outcome boom(const json&, platform::Platform&) {
    throw std::runtime_error("se rompió");
}

TEST(RunAction, AHandlerThatThrowsIsAnExecutionError) {
    Desk desk;
    // Replaces the whole table by one that holds boom alone; the none run below succeeds with it,
    // so none needs no entry of its own.
    desk.hub.app()->actions = std::make_shared<const actions::ActionRegistry>(
        desk.fake.platform(), std::initializer_list<actions::ActionRegistry::Entry>{{"boom", boom}});
    EXPECT_EQ(answer(desk.run("boom", "{}")), "error de ejecución: se rompió");
    EXPECT_EQ(answer(desk.run("none", "{}")), "null");  // the pool goes on serving
}

TEST(RunAction, AWebhookWithoutButtonIdIsRegisteredUnderTheEmptyId) {
    testing::HttpTarget target(
        [](const testing::CapturedRequest&) { return testing::HttpTarget::answer(200, "OK"); });
    Desk desk;
    const std::string data = R"({"url":")" + target.url() + R"("})";
    EXPECT_EQ(answer(desk.run("n8n_webhook", data)), "null");
    const auto requests = target.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The request body carries the id under which the run was registered, which is how the test
    // finds the pending entry.
    const auto exec_id = json::parse(requests[0].body).at("_exec_id").get<std::string>();
    auto entry = desk.hub.app()->pending_execs->take(exec_id);
    ASSERT_TRUE(entry);
    // No button id was passed, yet the entry holds an empty string and not nullopt.
    EXPECT_EQ(entry->button_id, std::optional<std::string>(""));
    EXPECT_EQ(desk.hub.phone_received(), Lines{});
}

}  // namespace
}  // namespace qv::commands
