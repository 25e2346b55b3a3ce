/*
 * Checks the registry, which maps an action's type to its executor, and run_registered_action,
 * which looks a type up and runs it. The types "none" and "" succeed at once, an unknown type is
 * refused by name, and otherwise the executor gets the data and the platform and its result is
 * returned as it is. The registry also tells which types can be answered in memory, without work
 * that may block. A fake platform logs its calls, so an empty log proves that nothing was done.
 */
#include "actions/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/platform.hpp"

namespace qv::actions {
namespace {

TEST(BuildActionRegistry, RegistersEveryTypeThatRunsOnThisPc) {
    platform::FakePlatform fake;
    const auto registry = build_action_registry(fake);
    // The whole list is compared, order included, so a type that is added or removed has to be
    // changed here as well. "none" is absent because it is accepted without an executor.
    EXPECT_EQ(registry.types(),
              (std::vector<std::string>{"media", "open_app", "open_file", "open_folder", "open_url",
                                        "run_script", "shortcut", "system", "type_text", "volume_set"}));
    // One executor serves the three "open with the default handler" types.
    EXPECT_EQ(registry.find("open_file"), registry.find("open_url"));
    EXPECT_EQ(registry.find("open_folder"), registry.find("open_url"));
    EXPECT_NE(registry.find("open_app"), registry.find("open_url"));
}

// A handler that does nothing. The test below registers it but does not run it; it serves to fill
// entries whose classification is looked up.
Outcome note_in_memory(const json&, platform::Platform&) {
    return success();
}

// Only what cannot block is answered where the press arrives; everything that reaches the operating
// system, and every integration, keeps its own road.
TEST(ActionRegistry, AnswersInMemoryOnlyWhatCannotBlock) {
    platform::FakePlatform fake;
    // Both entries share one handler, so the third value alone makes "counter" an in-memory type.
    // Left out, as for "media", the type is taken as one that may block.
    ActionRegistry registry(fake, {{"media", &note_in_memory}, {"counter", &note_in_memory, true}});
    // An integration is added after construction as a coroutine and not as a plain function. It is
    // not answered in memory, even though this one returns at once.
    registry.add("obs", [](ActionPress, ActionRunner) -> asio::awaitable<Outcome> { co_return success(); });
    struct Case {
        const char* type;
        bool in_memory;
    };
    // Types without an executor count as in memory too: "none" and "" do nothing, and refusing an
    // unknown name needs no system call. "None" is in that last group, because names are
    // case-sensitive; its answer is true for a different reason than that of "none".
    const Case cases[] = {
        {"none", true},   {"", true},     {"no_such", true}, {"counter", true},
        {"media", false}, {"obs", false}, {"None", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(registry.answers_in_memory(c.type), c.in_memory);
    }
    const auto built = build_action_registry(fake);
    for (const auto& type : built.types()) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(built.answers_in_memory(type));  // every built-in executor may block
    }
}

TEST(RunRegisteredAction, NoneAndEmptyTypeSucceedWithoutDoingAnything) {
    for (const char* type : {"none", ""}) {
        // The data is not looked at for these types, so a null, a string or an array is as good as
        // an object, and a 'target' that could be started is left alone.
        for (const char* data : {R"({"target":"/bin/true"})", "null", R"("garbage")", "[1]", "{}"}) {
            SCOPED_TRACE(std::string("'") + type + "' " + data);
            platform::FakePlatform fake;
            const auto outcome = run_registered_action(build_action_registry(fake), type, json::parse(data));
            EXPECT_TRUE(outcome.ok());
            EXPECT_TRUE(fake.calls().empty());
        }
    }
}

TEST(RunRegisteredAction, RefusesBeforeDoingAnything) {
    struct Case {
        const char* type;
        const char* data;
        const char* error;
    };
    // The type is looked up before the data is read: "OPEN_APP" comes with a usable target and is
    // still refused for its name. Known types report the first field they need, so
    // {"command":"","delta":5} fails on the empty 'command'. Type names are not trimmed, and the
    // message repeats them as given, trailing blank included.
    const Case cases[] = {
        {"open_app", R"({})", "falta el campo 'target'"},
        {"open_app", R"({"target":""})", "falta el campo 'target'"},             // empty counts as missing
        {"open_app", R"({"target":42,"args":"a"})", "falta el campo 'target'"},  // not a string
        {"open_app", R"({"target":null})", "falta el campo 'target'"},
        {"open_app", R"({"Target":"/bin/true"})", "falta el campo 'target'"},  // keys are exact
        {"open_app", "null", "falta el campo 'target'"},  // not an object: no keys at all
        {"open_app", R"(["target"])", "falta el campo 'target'"},
        {"open_app", R"("target")", "falta el campo 'target'"},
        {"open_file", R"({"target":""})", "falta el campo 'target'"},
        {"open_folder", R"({"target":false})", "falta el campo 'target'"},
        {"open_url", R"({"url":"https://example.invalid"})", "falta el campo 'target'"},
        {"open_url", "[]", "falta el campo 'target'"},
        {"run_script", R"({"shell":"cmd"})", "falta el campo 'script'"},
        {"run_script", R"({"script":"","shell":"powershell"})", "falta el campo 'script'"},
        {"run_script", R"({"script":["echo hi"]})", "falta el campo 'script'"},
        {"run_script", R"("echo hi")", "falta el campo 'script'"},
        // Types are exact, case-sensitive names.
        {"None", "{}", "acción desconocida: None"},
        {"none ", "{}", "acción desconocida: none "},
        {"OPEN_APP", R"({"target":"/bin/true"})", "acción desconocida: OPEN_APP"},
        {"open_app ", R"({"target":"/bin/true"})", "acción desconocida: open_app "},
        // A macro step type only, and the types the dispatchers handle before the registry.
        {"webhook", "{}", "acción desconocida: webhook"},
        {"obs", "{}", "acción desconocida: obs"},
        {"macro", "{}", "acción desconocida: macro"},
        {"n8n_webhook", "{}", "acción desconocida: n8n_webhook"},
        {"discord_action", "{}", "acción desconocida: discord_action"},
        {"shortcut", R"({"keys":"ctrl+c"})", "falta el campo 'keys'"},  // not an array
        {"shortcut", "null", "falta el campo 'keys'"},
        {"type_text", R"({"text":7})", "falta el campo 'text'"},
        {"type_text", R"({"text":""})", "falta el campo 'text'"},
        {"media", R"({"command":"mute"})", "falta el campo 'action'"},
        {"system", R"(["lock"])", "falta el campo 'command'"},
        {"system", R"({"command":"","delta":5})", "falta el campo 'command'"},
        {"acción", "{}", "acción desconocida: acción"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.data);
        platform::FakePlatform fake;
        const auto outcome = run_registered_action(build_action_registry(fake), c.type, json::parse(c.data));
        // Fatal, as error() is only meaningful on a failed outcome; it also ends the test, so
        // later rows are not tried.
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_TRUE(fake.calls().empty());  // refused before touching the system
    }
}

// Handlers capture nothing, so this one shows what it was given through the platform it was given.
Outcome probe_handler(const json& data, platform::Platform& platform) {
    // The data goes into the log as one argument in compact JSON form, which lets the test see
    // exactly what the handler received.
    const auto recorded = platform.launcher.spawn_detached("probe", {data.dump()});
    // Passes a failed start on, so the second half of the test can tell it from the handler's own
    // result below.
    if (!recorded) return recorded;
    // A failure with a text of its own: a plain success could not show that the result came from
    // this handler and was returned unchanged.
    return fail("resultado de la sonda");
}

TEST(RunRegisteredAction, CallsTheRegisteredHandlerAndReturnsItsResultUnchanged) {
    platform::FakePlatform fake;
    // The registry works on the fake it is built with, so the fake has to outlive it. The failure
    // set further down takes effect without building the registry again.
    const ActionRegistry registry(fake, {{"probe", probe_handler}});
    const auto outcome = run_registered_action(registry, "probe", json::parse(R"({"k":[1,"dos"]})"));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "resultado de la sonda");
    // The argument is {"k":[1,"dos"]}; because it contains quotes, the log wraps it in quotes and
    // puts a backslash before each inner one.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{R"(spawn probe "{\"k\":[1,\"dos\"]}")"}));

    // Now the start inside the handler fails, and its text must come back without any wording
    // added by the registry.
    fake.launcher.start_failures["probe"] = "No such file or directory (os error 2)";
    const auto failed = run_registered_action(registry, "probe", json::object());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qv::actions
