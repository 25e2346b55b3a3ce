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
        if (!message) continue;
        EXPECT_EQ(message->id, c.id);
        EXPECT_EQ(message->cmd, c.cmd);
        EXPECT_EQ(message->args, json::parse(c.args));
        EXPECT_EQ(message->error, c.error);
    }
}

TEST(JsStringLiteral, EscapesEverythingThatCouldLeaveTheString) {
    struct Case {
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        {"hola", R"("hola")"},
        {"a\"b\\c\nd", R"("a\"b\\c\nd")"},
        {"</script>", R"("<\/script>")"},
        {"x\xe2\x80\xa8y\xe2\x80\xa9z", R"("x\u2028y\u2029z")"},
        {"ñ", "\"ñ\""},
        {"\xff", "\"\xef\xbf\xbd\""},  // not UTF-8
        {std::string("a\0b", 3), R"("a\u0000b")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal);
        EXPECT_EQ(js_string_literal(c.text), c.literal);
    }
}

TEST(BridgeScripts, PayloadsTravelAsStringLiterals) {
    EXPECT_EQ(settle_script(7, true, R"({"a":"</b>"})"),
              R"(window.__quorvane&&window.__quorvane._settle(7,true,"{\"a\":\"<\/b>\"}"))");
    EXPECT_EQ(settle_script(8, false, "falló \"x\""),
              R"(window.__quorvane&&window.__quorvane._settle(8,false,"falló \"x\""))");
    EXPECT_EQ(event_script("state-changed", R"({"key":"k"})"),
              R"(window.__quorvane&&window.__quorvane._emit("state-changed","{\"key\":\"k\"}"))");
    EXPECT_EQ(channel_script(3, "null"), R"(window.__quorvane&&window.__quorvane._channel(3,"null"))");
}

}  // namespace
}  // namespace qv::shell
