/*
 * Pins the JSON message format in both directions: client frames are parsed into a ClientMsg, and
 * ServerMsg values are written out as text. Parsing takes two shapes, an object with a type tag
 * and an array whose first element is the tag, and frames that must be accepted go through
 * expect_accepted, which compares the whole message. A refused frame has to come back as a failed
 * Result, not as an exception. Written messages are compared as exact text, so key order, spacing
 * and escapes all count.
 */
#include "transport/messages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace qv::transport {
namespace {

using namespace client_msg;

// Rows and cols must accept both ends of this range, while DropsMalformedFrames holds the values
// one step beyond each end. The limits come from numeric_limits because -9223372036854775808 in
// C++ negates a literal that is itself too large for the type.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Pairs a frame with the complete message it must give. An optional field that was absent or null
// is expected as nullopt, so a parser that filled in an empty string would fail the comparison.
struct Accepted {
    std::string frame;
    ClientMsg expected;
};

// The ASSERT macros return from this helper only, so after a bad frame the calling loop still goes
// on to the next one.
void expect_accepted(const Accepted& c) {
    SCOPED_TRACE(c.frame);
    // Starts as a failure, so the check for ok() passes only if the parser's own result was stored
    // here.
    Result<ClientMsg> msg = fail("no leído");
    ASSERT_NO_THROW(msg = parse_client_msg(c.frame));
    // Has to stop here on failure, because the next line reads the value, which a failed Result
    // does not have.
    ASSERT_TRUE(msg.ok()) << msg.error();
    EXPECT_EQ(*msg, c.expected);
}

// Object members are matched by key, so their order is free: cols 3 before rows 2 still gives
// CreatePage{"A", 2, 3}. A key that the message kind does not use may hold a value of another type
// or appear twice, as device_name 5 and the repeated x do in a ping.
TEST(ParseClientMsg, ReadsEveryKindFromAnObject) {
    const Accepted cases[] = {
        {R"({"type":"ping"})", Ping{}},
        {R"({"type":"request_state"})", RequestState{}},
        // Tag last, members of other kinds and unknown keys with nested (and repeated) values are ignored.
        {R"({"x":[1,{"y":null,"y":[]}],"device_name":5,"x":"again","type":"ping"})", Ping{}},
        {" \t\r\n{\"type\":\"request_state\",\"rows\":1.5} \t\r\n", RequestState{}},
        // Keys and tags are compared after unescaping.
        {R"({"\u0074ype":"ping"})", Ping{}},
        {R"({"type":"p\u0069ng"})", Ping{}},
        {R"({"type":"hello","device_name":"Móvil de Ñandú \u00e9\ud83d\ude00",)"
         R"("pairing_token":"pt","device_token":"dt"})",
         Hello{"Móvil de Ñandú é😀", "pt", "dt"}},
        {R"({"type":"hello","device_name":"n"})", Hello{"n", std::nullopt, std::nullopt}},
        {R"({"type":"hello","device_name":"n","pairing_token":null,"device_token":null,"extra":1,"extra":2})",
         Hello{"n", std::nullopt, std::nullopt}},
        {R"({"type":"hello","device_name":""})", Hello{"", std::nullopt, std::nullopt}},
        {R"({"cols":3,"rows":2,"name":"A","type":"create_page"})", CreatePage{"A", 2, 3}},
        // The record checks no range: zero and negative sizes are the content layer's business.
        {R"({"type":"create_page","name":"A","rows":0,"cols":-1})", CreatePage{"A", 0, -1}},
        {R"({"type":"create_page","name":"A","rows":-9223372036854775808,"cols":9223372036854775807})",
         CreatePage{"A", kMin, kMax}},
        {R"({"type":"update_page","id":"p1","name":"B","rows":4,"cols":5})", UpdatePage{"p1", "B", 4, 5}},
        {R"({"type":"delete_page","id":"p1"})", DeletePage{"p1"}},
        {R"({"type":"create_button","page_id":"p","label":"L"})",
         CreateButton{"p", "L", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"type":"create_button","page_id":"p","label":"L","icon":"i","color":"#fff",)"
         R"("action_type":"open_url","action_data":"{\"target\":\"https://x\"}","state_key":"k"})",
         CreateButton{"p", "L", "i", "#fff", "open_url", R"({"target":"https://x"})", "k"}},
        {R"({"type":"create_button","page_id":"p","label":"L","icon":null,"color":null,"action_type":null,)"
         R"("action_data":null,"state_key":null})",
         CreateButton{"p", "L", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        // Absent and null position both keep the stored one; 0 is a real position.
        {R"({"type":"update_button","id":"b","label":"L"})",
         UpdateButton{"b", "L", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt}},
        {R"({"type":"update_button","id":"b","label":"L","position":null})",
         UpdateButton{"b", "L", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt}},
        {R"({"type":"update_button","id":"b","label":"L","position":0})",
         UpdateButton{"b", "L", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0}},
        {R"({"type":"update_button","id":"b","label":"L","icon":"i","color":"c","action_type":"t",)"
         R"("action_data":"{}","state_key":"k","position":-3})",
         UpdateButton{"b", "L", "i", "c", "t", "{}", "k", -3}},
        {R"({"type":"delete_button","id":"b"})", DeleteButton{"b"}},
        {R"({"type":"reorder_buttons","page_id":"p","ordered_ids":[]})", ReorderButtons{"p", {}}},
        {R"({"type":"reorder_buttons","page_id":"p","ordered_ids":["b2","b1","b2"]})",
         ReorderButtons{"p", {"b2", "b1", "b2"}}},
        {R"({"type":"execute_action","button_id":"b"})", ExecuteAction{"b"}},
    };
    for (const auto& c : cases) expect_accepted(c);
}

// Presses near the compact form phones write: each reads as the strict reader reads it, whether or not
// it is the plain form the hub reads without that reader.
TEST(ParseClientMsg, ReadsEveryFormOfAPressAlike) {
    const Accepted accepted[] = {
        {R"({"type":"execute_action","button_id":"00000b77-0000-4000-8000-00000000004f"})",
         ExecuteAction{"00000b77-0000-4000-8000-00000000004f"}},
        {R"({"type":"execute_action","button_id":""})", ExecuteAction{""}},
        {R"({"type":"execute_action","button_id":"a b~"})", ExecuteAction{"a b~"}},
        {R"({"type":"execute_action","button_id":"a\"b"})", ExecuteAction{"a\"b"}},
        {R"({"type":"execute_action","button_id":"a\\b"})", ExecuteAction{"a\\b"}},
        {R"({"type":"execute_action","button_id":"\u0062"})", ExecuteAction{"b"}},
        {R"({"type":"execute_action","button_id":"botón"})", ExecuteAction{"botón"}},
        {R"({"type":"execute_action", "button_id":"b"})", ExecuteAction{"b"}},
        {R"({"button_id":"b","type":"execute_action"})", ExecuteAction{"b"}},
        {R"({"type":"execute_action","button_id":"b","press_id":"p"})", ExecuteAction{"b"}},
    };
    for (const auto& c : accepted) expect_accepted(c);
    // Each frame begins like a compact press but must be refused. In the first two the object
    // already ends after "a", so a reader that only looked for a closing quote and brace at the
    // very end would take the leftover text as part of the id. The bytes \x01 and \xff are
    // appended as characters because a raw literal does not process escapes. The last frame gives
    // the same field twice.
    const std::string dropped[] = {
        R"({"type":"execute_action","button_id":"a"}"})",
        R"({"type":"execute_action","button_id":"a"}{"type":"ping"})",
        std::string(R"({"type":"execute_action","button_id":"a)") + '\x01' + R"("})",
        std::string(R"({"type":"execute_action","button_id":"a)") + '\xff' + R"("})",
        R"({"type":"execute_action","button_id":"a","button_id":"b"})",
    };
    for (const auto& frame : dropped) {
        SCOPED_TRACE(frame);
        // Only the refusal is checked, so the wording of the error may change without breaking
        // this.
        EXPECT_FALSE(parse_client_msg(frame)) << frame;
    }
}

// With no keys to go by, position alone decides the field. In ["hello","x",null,"tok"] the null
// stands for pairing_token, so "tok" becomes device_token. Changing the field order of a message
// kind would therefore change what such frames mean.
TEST(ParseClientMsg, ReadsTheArrayFormByPosition) {
    // Optional fields are written as null here and cannot be left out, which is why update_button
    // with nothing optional set still has six nulls after the label. A final 0 in the same place
    // is a position, not an absent value. White space around the array is allowed, as it is around
    // an object.
    const Accepted cases[] = {
        {R"(["ping"])", Ping{}},
        {R"(["request_state"])", RequestState{}},
        {R"(["p\u0069ng"])", Ping{}},
        {R"(["create_page","A",1,1])", CreatePage{"A", 1, 1}},
        {R"(["update_page","p","B",0,-2])", UpdatePage{"p", "B", 0, -2}},
        {R"(["hello","x",null,"tok"])", Hello{"x", std::nullopt, "tok"}},
        {R"(["create_button","p","L",null,"red",null,"{}",null])",
         CreateButton{"p", "L", std::nullopt, "red", std::nullopt, "{}", std::nullopt}},
        {R"(["update_button","b","L",null,null,null,null,null,null])",
         UpdateButton{"b", "L", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt}},
        {R"(["update_button","b","L",null,null,null,null,null,0])",
         UpdateButton{"b", "L", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0}},
        {R"(["reorder_buttons","p",[]])", ReorderButtons{"p", {}}},
        {R"(["reorder_buttons","p",["a","b"]])", ReorderButtons{"p", {"a", "b"}}},
        {R"(["delete_page","p"])", DeletePage{"p"}},
        {R"(["delete_button","b"])", DeleteButton{"b"}},
        {R"( ["execute_action","b"] )", ExecuteAction{"b"}},
    };
    for (const auto& c : cases) expect_accepted(c);
}

// Covers three layers of refusal: text that is not strict JSON, valid JSON without a usable tag,
// and a known tag whose fields are missing, repeated or of the wrong type. The whole frame is
// dropped in each case, even when the fault sits in a member that would otherwise be ignored.
TEST(ParseClientMsg, DropsMalformedFrames) {
    // The reason is for the failure output only; the parser's error text is not compared with it.
    struct Case {
        std::string frame;
        const char* why;
    };
    const Case cases[] = {
        {"", "empty frame"},
        {" \r\n", "white space only"},
        {"null", "not an object"},
        {R"("ping")", "a string"},
        {"42", "a number"},
        {"true", "a boolean"},
        {"{}", "no tag"},
        {R"({"Type":"ping"})", "key case"},
        {R"({"type":"Ping"})", "tag case"},
        {R"({"type":"PING"})", "tag case"},
        {R"({"type":"ping "})", "tag with a space"},
        {R"({"type":"ping\u0000"})", "tag with a NUL"},
        {R"({"type":"pong"})", "a hub message"},
        {R"({"type":1})", "numeric tag"},
        {R"({"type":null})", "null tag"},
        {R"({"type":["ping"]})", "tag in an array"},
        {R"({"type":"ping","type":"ping"})", "tag twice, same value"},
        {R"({"type":"ping","\u0074ype":"request_state"})", "tag twice, second escaped"},
        {R"({"type":"ping"}{"type":"ping"})", "two values"},
        {R"({"type":"ping"} 1)", "trailing value"},
        {"{\"type\":\"ping\"}\f", "form feed is not JSON white space"},
        {"\xef\xbb\xbf{\"type\":\"ping\"}", "byte order mark"},
        {R"({"type":"ping",})", "trailing comma"},
        {R"({"type":"ping","x":[1,]})", "trailing comma in an ignored member"},
        {R"({"type":"ping"} // c)", "line comment"},
        {R"(/* c */ {"type":"ping"})", "block comment"},
        {R"({'type':'ping'})", "single quotes"},
        {R"({type:"ping"})", "bare key"},
        {R"({"type":"ping")", "unclosed object"},
        {"{\"type\":\"ping\",\"x\":\"\xff\"}", "invalid UTF-8 in an ignored member"},
        {"{\"type\":\"hello\",\"device_name\":\"a\xc3\"}", "truncated UTF-8"},
        {"{\"type\":\"hello\",\"device_name\":\"a\x01"
         "b\"}",
         "raw control character"},
        {"{\"type\":\"hello\",\"device_name\":\"a\nb\"}", "raw line feed"},
        {R"({"type":"hello","device_name":"\ud800"})", "lone surrogate"},
        {R"({"type":"ping","x":NaN})", "not a JSON literal"},
        {R"({"type":"hello"})", "hello without device_name"},
        {R"({"type":"hello","device_token":"0123456789abcdef0123456789abcdef"})",
         "hello with a token but no device_name"},
        {R"({"type":"hello","device_name":null})", "required text null"},
        {R"({"type":"hello","device_name":7})", "required text a number"},
        {R"({"type":"hello","device_name":"a","device_name":"a"})", "field twice"},
        {R"({"type":"hello","device_name":"a","pairing_token":5})", "optional text a number"},
        {R"({"type":"hello","device_name":"a","device_token":"x","device_token":null})",
         "optional field twice"},
        {R"({"type":"create_page","name":"A","cols":1})", "rows missing"},
        {R"({"type":"create_page","name":"A","rows":3.0,"cols":1})", "rows with a fraction"},
        {R"({"type":"create_page","name":"A","rows":"3","cols":1})", "rows as a string"},
        {R"({"type":"create_page","name":"A","rows":null,"cols":1})", "rows null"},
        {R"({"type":"create_page","name":"A","rows":-0,"cols":1})", "rows minus zero"},
        {R"({"type":"create_page","name":"A","rows":1e2,"cols":1})", "rows with an exponent"},
        {R"({"type":"create_page","name":"A","rows":1E0,"cols":1})", "rows with an exponent"},
        {R"({"type":"create_page","name":"A","rows":9223372036854775808,"cols":1})", "rows above range"},
        {R"({"type":"create_page","name":"A","rows":-9223372036854775809,"cols":1})", "rows below range"},
        {R"({"type":"create_page","name":"A","rows":true,"cols":1})", "rows a boolean"},
        {R"({"type":"create_page","name":"A","rows":[3],"cols":1})", "rows in an array"},
        {R"({"type":"create_page","name":"A","rows":03,"cols":1})", "leading zero"},
        {R"({"type":"update_page","id":"p","name":"A","rows":1})", "cols missing"},
        {R"({"type":"delete_page"})", "id missing"},
        {R"({"type":"create_button","page_id":"p"})", "label missing"},
        {R"({"type":"create_button","page_id":"p","label":"L","action_data":{"a":1}})",
         "action_data an object"},
        {R"({"type":"update_button","id":"b","label":"L","position":1.5})", "position with a fraction"},
        {R"({"type":"update_button","id":"b","label":"L","position":"0"})", "position as a string"},
        {R"({"type":"reorder_buttons","page_id":"p","ordered_ids":[1]})", "ordered_ids with a number"},
        {R"({"type":"reorder_buttons","page_id":"p","ordered_ids":["a",null]})", "ordered_ids with null"},
        {R"({"type":"reorder_buttons","page_id":"p","ordered_ids":"a"})", "ordered_ids not an array"},
        {R"({"type":"reorder_buttons","page_id":"p","ordered_ids":null})", "ordered_ids null"},
        {R"({"type":"reorder_buttons","page_id":"p"})", "ordered_ids missing"},
        {R"({"type":"execute_action","button_id":["b"]})", "button_id in an array"},
        {"[]", "array form without a tag"},
        {"[1]", "array form with a numeric tag"},
        {R"([["ping"]])", "array form with a nested tag"},
        {R"(["Ping"])", "array form tag case"},
        {R"(["ping",1])", "ping takes no fields"},
        {R"(["request_state",null])", "request_state takes no fields"},
        {R"(["create_page","A",1])", "array form, one field short"},
        {R"(["create_page","A",1,1,1])", "array form, one field too many"},
        {R"(["create_page","A",1.0,1])", "array form, integer with a fraction"},
        {R"(["hello","x"])", "array form, optional fields must be written"},
        {R"(["hello",null,null,null])", "array form, required text null"},
        {R"(["reorder_buttons","p",[2]])", "array form, ordered_ids with a number"},
        {R"(["ping",])", "array form, trailing comma"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.why) + ": " + c.frame);
        // Starts as a success, the opposite of expect_accepted, so the check below cannot pass on
        // a leftover initial value.
        Result<ClientMsg> msg = ClientMsg(Ping{});
        // Bad input must be reported through the Result; an exception fails the test and ends the
        // loop at that frame.
        ASSERT_NO_THROW(msg = parse_client_msg(c.frame));
        EXPECT_FALSE(msg.ok());
    }
}

// The limit counts open containers, arrays and objects alike, and applies inside ignored members
// too. Both sides of the boundary are tested: 127 levels pass and 128 fail.
TEST(ParseClientMsg, LimitsNestingTo127LevelsCountingTheMessage) {
    // A ping whose ignored member nests `levels` containers in all, the message object included.
    const auto ping = [](int levels, char open, char close) {
        // The message object is itself one level, so ping(127, '[', ']') writes 126 opening and
        // 126 closing brackets inside it.
        const int inner = levels - 1;
        return R"({"type":"ping","x":)" + std::string(inner, open) + std::string(inner, close) + "}";
    };
    const auto nested_objects = [](int levels) {
        std::string text = R"({"type":"ping","x":)";
        // The message object and the innermost {} account for two levels, so the loop adds levels
        // - 2 more: for 127 that is 125 wrappers, and 1 + 125 + 1 = 127.
        for (int i = 2; i < levels; ++i) text += R"({"a":)";
        text += "{}";
        // Must run as often as the opening loop; otherwise the frame would be refused for bad
        // syntax and say nothing about depth.
        for (int i = 2; i < levels; ++i) text += "}";
        return text + "}";
    };
    struct Case {
        std::string frame;
        bool ok;
    };
    // Far too deep: refused at the limit, without exhausting the stack.
    const std::string too_deep = ping(200000, '[', ']');
    // The last frame never closes its brackets, so it is malformed as well as too deep, and it has
    // no message object around it. A parser that recursed once per bracket without a limit could
    // run out of stack on it before noticing the missing end.
    const Case cases[] = {
        {ping(127, '[', ']'), true}, {ping(128, '[', ']'), false},
        {nested_objects(127), true}, {nested_objects(128), false},
        {too_deep, false},           {std::string(200000, '['), false},
    };
    for (const auto& c : cases) {
        // Traces the length because the deepest frame is about 400,000 characters long. The two
        // array pings near the limit show up as 272 and 274.
        SCOPED_TRACE(c.frame.size());
        Result<ClientMsg> msg = fail("no leído");
        ASSERT_NO_THROW(msg = parse_client_msg(c.frame));
        EXPECT_EQ(msg.ok(), c.ok);
        // A refused frame has no value to read, so the message is compared only for accepted ones.
        if (c.ok) {
            EXPECT_EQ(*msg, ClientMsg(Ping{}));
        }
    }
}

// Absent optionals are written as null and not left out, and empty lists as [], so a client finds
// the same keys in a message kind whatever its values.
TEST(SerializeServerMsg, WritesEveryKindCompactWithTypeFirst) {
    using namespace server_msg;
    using monitors::AppRunState;
    // The values are chosen to show up mistakes: rows 2 and cols 3 differ, so swapping them is
    // noticed, and the name mixes quotes, which need escaping, with an accented letter, which is
    // written as plain UTF-8.
    content::Page page{"p1", "Ñandú \"1\"", 2, 3, 0};
    // Has one absent field, a negative position and a line feed in the label. Its action_data is
    // already JSON text and must go out as a string with its quotes escaped, not as a nested
    // object.
    content::Button button{"b1", "p1", "a\nb", std::nullopt, "#f00", -1, "open_url", R"({"target":"x"})",
                           "k"};
    struct Case {
        ServerMsg msg;
        const char* text;
    };
    // The largest total, 18446744073709551615, is above the signed 64-bit range, so it shows that
    // counts are written as unsigned and with all their digits. A value passed through a double
    // would lose its last digits. ActionResult appears with and without an error, and WebhookEvent
    // with its optional fields both empty and filled, because each pair takes a different path for
    // null and text.
    const Case cases[] = {
        {Welcome{"d-1", "Móvil"}, R"({"type":"welcome","device_id":"d-1","device_name":"Móvil"})"},
        {Pending{}, R"({"type":"pending"})"},
        {Approved{"d-1", "0123456789abcdef0123456789abcdef"},
         R"({"type":"approved","device_id":"d-1","device_token":"0123456789abcdef0123456789abcdef"})"},
        {Rejected{"rechazado en el escritorio"},
         R"({"type":"rejected","reason":"rechazado en el escritorio"})"},
        {Pong{}, R"({"type":"pong"})"},
        {State{}, R"({"type":"state","pages":[],"buttons":[]})"},
        {State{{page}, {button}},
         R"({"type":"state","pages":[{"id":"p1","name":"Ñandú \"1\"","rows":2,"cols":3,"position":0}],)"
         R"("buttons":[{"id":"b1","page_id":"p1","label":"a\nb","icon":null,"color":"#f00","position":-1,)"
         R"("action_type":"open_url","action_data":"{\"target\":\"x\"}","state_key":"k"}]})"},
        {ActionResult{"b1", true, std::nullopt},
         R"({"type":"action_result","button_id":"b1","ok":true,"error":null})"},
        {ActionResult{"b1", false, "acción desconocida: x"},
         R"({"type":"action_result","button_id":"b1","ok":false,"error":"acción desconocida: x"})"},
        {WebhookEvent{"e1", std::nullopt, "running", std::nullopt},
         R"({"type":"webhook_event","exec_id":"e1","button_id":null,"status":"running","message":null})"},
        {WebhookEvent{"e1", "b1", "error", "fallo\t1"},
         R"({"type":"webhook_event","exec_id":"e1","button_id":"b1","status":"error","message":"fallo\t1"})"},
        {States{}, R"({"type":"states","states":[]})"},
        {States{{{"k1", "Spotify", AppRunState::running}, {"k2", "OBS", AppRunState::off}}},
         R"({"type":"states","states":[{"key":"k1","label":"Spotify","value":"running"},)"
         R"({"key":"k2","label":"OBS","value":"off"}]})"},
        {StateChanged{"k1", AppRunState::launching},
         R"({"type":"state_changed","key":"k1","value":"launching"})"},
        {MacroProgress{"b1", 0, 18446744073709551615u},
         R"({"type":"macro_progress","button_id":"b1","step_index":0,"total":18446744073709551615})"},
        {MacroDone{"b1"}, R"({"type":"macro_done","button_id":"b1"})"},
        {MacroFailed{"b1", 2, "paso 3: falló"},
         R"({"type":"macro_failed","button_id":"b1","step_index":2,"error":"paso 3: falló"})"},
        {Error{"no se pudo leer el estado: disco lleno"},
         R"({"type":"error","message":"no se pudo leer el estado: disco lleno"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Compares the raw text instead of parsing it again, since a parsed comparison would miss
        // a changed key order or added spaces.
        EXPECT_EQ(serialize_server_msg(c.msg), c.text);
    }
}

}  // namespace
}  // namespace qv::transport
