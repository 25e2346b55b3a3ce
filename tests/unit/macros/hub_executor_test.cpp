/*
 * Runs whole macros against a fake platform and checks both sides of the result: the messages a
 * connected phone receives and the calls that reach the platform. A Hub holds the fake, a
 * temporary database with its runtime, the action runner and the macro's dependencies. Its run()
 * drives the macro to the end, takes the phone out of the registry so that its queue closes, and
 * then drains the queue into lines. The tests compare those lines with the expected JSON text. A
 * Hub serves one run, since the phone is not connected again afterwards.
 */
#include "macros/hub_executor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "actions/registry.hpp"
#include "net/http_client.hpp"
#include "platform/fake/platform.hpp"
#include "transport/connected_devices.hpp"
#include "unit/content/temp_database.hpp"
#include "webhook/pending_execs.hpp"

namespace qv::macros {
namespace {

using Lines = std::vector<std::string>;

// Stand-in actions: one that leaves a trace on the fake platform, one refused, one that throws.
Outcome note(const json& data, platform::Platform& platform) {
    // The payload is the step's data dumped as JSON, so a step without data shows up in the
    // platform log as "note null".
    return platform.events.emit("note", data.dump());
}
Outcome refuse(const json&, platform::Platform&) {
    return fail("sin permiso");
}
Outcome boom(const json&, platform::Platform&) {
    throw std::runtime_error("se rompió");
}

using MakeRegistry = std::function<actions::ActionRegistry(platform::Platform&)>;

// Everything a macro touches, with one phone connected.
class Hub {
  public:
    // Members are built in declaration order: fake comes first because the registry is made from
    // its platform, then db_, whose blocking() is handed to both actions_ and the HTTP client in
    // deps_. Reordering the declarations can make this list use a member that does not exist yet.
    explicit Hub(const MakeRegistry& make_registry)
        : actions_{std::make_shared<const actions::ActionRegistry>(make_registry(fake.platform())),
                   &db_.runtime().blocking()},
          deps_{.webhook = {.http = std::make_shared<net::HttpClient>(db_.runtime().blocking()),
                            .pending = std::make_shared<webhook::PendingExecs>(),
                            .base_url = "http://127.0.0.1:1430"},
                .phones = transport::new_connected_devices()} {
        auto [sender, receiver] = transport::make_outbox();
        deps_.phones->insert("phone", std::move(sender));
        phone_.emplace(std::move(receiver));
    }

    // Runs the macro to its end, as a phone starts it, and returns what the phone received.
    Lines run(const char* macro_json) {
        auto steps = parse_macro(json::parse(macro_json));
        EXPECT_TRUE(steps.ok());
        return run(std::move(*steps));
    }
    Lines run(std::vector<MacroStep> steps) {
        db_.run(run_macro_task("B", std::move(steps), actions_, deps_));
        // Removal has to come before the reading: the loop in read_phone() stops only when the
        // queue ends, and the queue ends after its sender has left the registry.
        EXPECT_TRUE(deps_.phones->remove("phone", *phone_));
        return db_.run(read_phone());
    }

    std::size_t pending_execs() const { return deps_.webhook.pending->size(); }

    platform::FakePlatform fake;

  private:
    asio::awaitable<Lines> read_phone() {
        Lines seen;
        while (auto msg = co_await phone_->next()) seen.push_back(**msg);
        co_return seen;
    }

    test_support::TempDatabase db_;
    actions::ActionRunner actions_;
    MacroDeps deps_;
    // Empty until the constructor body has made the outbox; run() and read_phone() dereference it
    // without a check.
    std::optional<transport::OutboxReceiver> phone_;
};

std::string progress(int index, int total) {
    return R"({"type":"macro_progress","button_id":"B","step_index":)" + std::to_string(index) +
           R"(,"total":)" + std::to_string(total) + "}";
}
// The error goes into the JSON as it is, unescaped, so this helper fits only texts without quotes
// or backslashes.
std::string failed(int index, const std::string& error) {
    return R"({"type":"macro_failed","button_id":"B","step_index":)" + std::to_string(index) +
           R"(,"error":")" + error + R"("})";
}
const std::string kDone = R"({"type":"macro_done","button_id":"B"})";

TEST(HubMacroExecutor, RunsEachKindOfStepAndTellsThePhones) {
    const MakeRegistry stand_ins = [](platform::Platform& platform) {
        return actions::ActionRegistry(platform, {{"note", &note}, {"refuse", &refuse}, {"boom", &boom}});
    };
    struct Case {
        const char* macro;
        Lines phone;
        Lines platform;
    };
    const Case cases[] = {
        // The empty type and "none" are buttons without an action: they succeed doing nothing.
        {R"({"steps":[{"type":"action","action_type":"note","action_data":{"n":1}},)"
         R"({"type":"action","action_type":""},{"type":"action","action_type":"none"},{"type":"delay","ms":0}]})",
         {progress(0, 4), progress(1, 4), progress(2, 4), progress(3, 4), kDone},
         {R"(note {"n":1})"}},
        {R"({"steps":[{"type":"action","action_type":"note"},{"type":"action","action_type":"refuse"},)"
         R"({"type":"action","action_type":"note"}]})",
         {progress(0, 3), progress(1, 3), failed(1, "sin permiso")},
         {"note null"}},
        {R"({"steps":[{"type":"action","action_type":"boom"}]})",
         {progress(0, 1), failed(0, "error de ejecución: se rompió")},
         {}},
        // A webhook step that cannot be read registers nothing.
        {R"({"steps":[{"type":"webhook","url":"  "}]})",
         {progress(0, 1), failed(0, "falta la URL del webhook")},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.macro);
        // A new hub for each case keeps the platform log and the phone's queue from carrying over.
        // In the second case the refusal at index 1 ends the macro, so its last "note" step leaves
        // no call and no kDone follows.
        Hub hub(stand_ins);
        EXPECT_EQ(hub.run(c.macro), c.phone);
        EXPECT_EQ(hub.fake.calls(), c.platform);
        EXPECT_EQ(hub.pending_execs(), 0u);
    }
}

TEST(HubMacroExecutor, ReachesOnlyRegisteredActionTypes) {
    // These run elsewhere for a button, never as a macro step: a macro cannot start a macro.
    for (const char* type : {"macro", "obs", "n8n_webhook", "discord_action"}) {
        SCOPED_TRACE(type);
        Hub hub(&actions::build_action_registry);
        const std::string macro = std::string(R"({"steps":[{"type":"action","action_type":")") + type +
                                  R"("},{"type":"delay","ms":0}]})";
        // The lookup of the type fails at step 0. The delay at index 1 gets no progress message,
        // which shows that the macro stopped there.
        EXPECT_EQ(hub.run(macro.c_str()),
                  (Lines{progress(0, 2), failed(0, std::string("acción desconocida: ") + type)}));
        EXPECT_TRUE(hub.fake.calls().empty());
    }
}

TEST(RunMacroTask, RunsTheMacroToItsEndForEveryPhone) {
    Hub hub(&actions::build_action_registry);
    // These steps are built directly, so the task is exercised without parse_macro().
    std::vector<MacroStep> steps = {macro_step::Delay{0}, macro_step::Delay{0}};
    EXPECT_EQ(hub.run(std::move(steps)),
              (Lines{R"({"type":"macro_progress","button_id":"B","step_index":0,"total":2})",
                     R"({"type":"macro_progress","button_id":"B","step_index":1,"total":2})",
                     R"({"type":"macro_done","button_id":"B"})"}));
}

}  // namespace
}  // namespace qv::macros
