/*
 * Checks how a webhook's JSON settings become a URL, a method, a header map and a payload, and
 * which faults count as errors. Two table tests pass JSON text through json::parse to
 * parse_webhook_config: one compares the four results, the other the text of the first error. A
 * method, headers or payload of an unusable type falls back to its default, while text that should
 * hold JSON and does not is an error. The last test calls the header filter alone.
 */
#include "webhook/webhook_config.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qv::webhook {
namespace {

struct Expected {
    std::string url;
    std::string method = "POST";
    std::map<std::string, std::string> headers = {};
    const char* payload = "{}";
};

TEST(ParseWebhookConfig, ReadsEveryKeyByItsRules) {
    struct Case {
        const char* data;
        Expected expected;
    };
    // Headers and payload may also come as text holding JSON, which is parsed in turn; blank text
    // counts as absent. For the payload the form matters: the array [1] given directly falls back
    // to {}, but the text "[1,2]" is kept as an array.
    const Case cases[] = {
        {R"({"url":"http://h/x"})", {"http://h/x"}},
        {R"({"url":"  http://h/x \t\n"})", {"http://h/x"}},
        // Unicode white space counts as blank: no-break space, ideographic space, em space.
        {"{\"url\":\"\\u00a0\\u3000http://h/x\\u2003\"}", {"http://h/x"}},
        {R"({"url":"http://h","method":"patch"})", {"http://h", "PATCH"}},
        {R"({"url":"http://h","method":""})", {"http://h", "POST"}},
        {R"({"url":"http://h","method":7})", {"http://h", "POST"}},
        {R"({"url":"http://h","method":null})", {"http://h", "POST"}},
        {R"({"url":"http://h","method":"straße"})", {"http://h", "STRASSE"}},  // full case mapping
        {R"({"url":"http://h","method":"ñoño"})", {"http://h", "ÑOÑO"}},
        {R"({"url":"http://h","method":" get "})", {"http://h", " GET "}},  // not trimmed
        {R"({"url":"http://h","method":"po st"})", {"http://h", "PO ST"}},  // refused only when sending
        {R"({"url":"http://h","headers":{"X-A":"1","X-N":5,"X-O":{},"X-E":""}})",
         {"http://h", "POST", {{"X-A", "1"}, {"X-E", ""}}}},
        {R"({"url":"http://h","headers":"{\"X-A\":\"1\",\"X-B\":true}"})",
         {"http://h", "POST", {{"X-A", "1"}}}},
        {R"({"url":"http://h","headers":"  {\"X-A\":\"1\",\"X-A\":\"2\"}  "})",
         {"http://h", "POST", {{"X-A", "2"}}}},  // the last of repeated members counts
        {R"({"url":"http://h","headers":" \n "})", {"http://h"}},
        {R"({"url":"http://h","headers":""})", {"http://h"}},
        {R"({"url":"http://h","headers":5})", {"http://h"}},
        {R"({"url":"http://h","headers":[["X-A","1"]]})", {"http://h"}},
        {R"({"url":"http://h","headers":null})", {"http://h"}},
        {R"({"url":"http://h","payload":{"b":1,"a":[true]}})",
         {"http://h", "POST", {}, R"({"a":[true],"b":1})"}},
        {R"({"url":"http://h","payload":"[1,2]"})", {"http://h", "POST", {}, "[1,2]"}},
        {R"({"url":"http://h","payload":" {\"k\":\"v\"} "})", {"http://h", "POST", {}, R"({"k":"v"})"}},
        {R"({"url":"http://h","payload":"\"text\""})", {"http://h", "POST", {}, R"("text")"}},
        {R"({"url":"http://h","payload":"null"})", {"http://h", "POST", {}, "null"}},
        {R"({"url":"http://h","payload":"3.0"})", {"http://h", "POST", {}, "3.0"}},
        {R"({"url":"http://h","payload":"   "})", {"http://h"}},
        {R"({"url":"http://h","payload":[1]})", {"http://h"}},
        {R"({"url":"http://h","payload":12})", {"http://h"}},
        {R"({"url":"http://h","payload":true})", {"http://h"}},
        {R"({"url":"http://h","payload":null})", {"http://h"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        const auto config = parse_webhook_config(json::parse(c.data));
        // Must stop the test on failure, since the lines below read a value that a failed result
        // does not have.
        ASSERT_TRUE(config.ok()) << config.error();
        EXPECT_EQ(config->url, c.expected.url);
        EXPECT_EQ(config->method, c.expected.method);
        EXPECT_EQ(config->headers, c.expected.headers);
        // dump() writes compact text with sorted keys, so {"b":1,"a":[true]} compares as
        // {"a":[true],"b":1} whatever the input order. It also keeps 3.0 apart from 3.
        EXPECT_EQ(config->payload.dump(), c.expected.payload);
    }
}

// Keys are checked in the order url, headers, payload. With bad headers and a bad payload, the
// error names the headers when a URL is present, and the missing URL when it is not.
TEST(ParseWebhookConfig, FailsAtTheFirstBadKeyWithItsText) {
    // The detail in brackets comes from read_json itself, so its wording is not fixed here. The
    // input must be the same cut-off text as in the last case, as the message may depend on it.
    const std::string payload_error = "payload: JSON inválido (" + read_json("{\"a\":").error() + ")";
    struct Case {
        const char* data;
        std::string error;
    };
    // Header text that parses but is no object, such as "[1]", gives the same error as text that
    // does not parse. An array given directly is ignored instead, as the test above shows.
    const Case cases[] = {
        {R"({})", "falta la URL del webhook"},
        {R"({"url":""})", "falta la URL del webhook"},
        {"{\"url\":\" \\t\\u3000\"}", "falta la URL del webhook"},
        {R"({"url":5})", "falta la URL del webhook"},
        {R"({"url":null})", "falta la URL del webhook"},
        {R"(["http://h"])", "falta la URL del webhook"},
        {R"("http://h")", "falta la URL del webhook"},
        {R"({"headers":"[1]","payload":"{"})", "falta la URL del webhook"},  // url is checked first
        {R"({"url":"http://h","headers":"[1]"})", "cabeceras: JSON inválido"},
        {R"({"url":"http://h","headers":"\"x\""})", "cabeceras: JSON inválido"},
        {R"({"url":"http://h","headers":"nope"})", "cabeceras: JSON inválido"},
        {R"({"url":"http://h","headers":"{\"a\":"})", "cabeceras: JSON inválido"},
        {R"({"url":"http://h","headers":"[1]","payload":"{\"a\":"})", "cabeceras: JSON inválido"},
        {R"({"url":"http://h","payload":"{\"a\":"})", payload_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        const auto config = parse_webhook_config(json::parse(c.data));
        ASSERT_FALSE(config.ok());
        EXPECT_EQ(config.error(), c.error);
    }
}

// Values keep their blanks, unlike the URL, and members that are not text are left out. An array
// gives an empty map here; refusing header text that holds one is up to parse_webhook_config.
TEST(HeadersFromJson, KeepsOnlyTextMembersUnchanged) {
    const auto headers = headers_from_json(json::parse(R"({"b":"2","A":" x ","n":1,"o":null,"l":["1"]})"));
    const std::map<std::string, std::string> expected = {{"A", " x "}, {"b", "2"}};
    EXPECT_EQ(headers, expected);
    EXPECT_TRUE(headers_from_json(json::array({"a"})).empty());
}

}  // namespace
}  // namespace qv::webhook
