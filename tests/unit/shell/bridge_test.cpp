/*
 * Pins how raw text from a page becomes a message with an id, a command, arguments and possibly an
 * error. The id decides: without a usable one there is no message at all, while a bad command or
 * bad arguments beside a valid id still give a message whose error can be sent back.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qv::shell {
namespace {

TEST(ParseBridgeMessage, CallsErrorsAndMessagesWithoutAnId) {
    struct Case {
        const char* text;
        bool answerable;
        std::int64_t id;
        const char* cmd;
        const char* args;
        const char* error;
    };
    // Missing, null and wrongly typed arguments all end up as an empty object, but only the wrong
    // type sets an error.
    const Case cases[] = {
        {R"({"id":1,"cmd":"list_devices","args":{"a":1}})", true, 1, "list_devices", R"({"a":1})", ""},
        {R"({"id":2,"cmd":"list_devices"})", true, 2, "list_devices", "{}", ""},
        {R"({"id":3,"cmd":"x","args":null})", true, 3, "x", "{}", ""},
        {R"({"id":4,"cmd":"x","args":[1]})", true, 4, "x", "{}",
         "invalid args for command `x`: expected a JSON object"},
        {R"({"id":5,"cmd":7})", true, 5, "", "{}", "invalid command name"},
        {R"({"id":6})", true, 6, "", "{}", "invalid command name"},
        {R"({"cmd":"x"})", false, 0, "", "", ""},  // nothing to answer to
        {R"({"id":-1,"cmd":"x"})", false, 0, "", "", ""},
        {R"({"id":1.5,"cmd":"x"})", false, 0, "", "", ""},
        {R"({"id":"1","cmd":"x"})", false, 0, "", "", ""},
        {R"([1])", false, 0, "", "", ""},
        {R"({"id":1,"cmd":"x")", false, 0, "", "", ""},          // not JSON
        {R"({"id":1,"id":2,"cmd":"x"})", false, 0, "", "", ""},  // duplicate keys are not guessed at
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto message = parse_bridge_message(c.text);
        ASSERT_EQ(message.has_value(), c.answerable);
        // Rows without an answer hold empty fillers, and parsing an empty string as JSON below
        // would throw.
        if (!message) continue;
        EXPECT_EQ(message->id, c.id);
        EXPECT_EQ(message->cmd, c.cmd);
        EXPECT_EQ(message->args, json::parse(c.args));
        EXPECT_EQ(message->error, c.error);
    }
}

}  // namespace
}  // namespace qv::shell
