/*
 * Follows a token request from the encoding of its form fields to the parsed reply. The encoder
 * and the body builder are checked as plain functions; the request itself runs against small local
 * HTTP targets that record what they receive and answer as each case needs. An HTTP error status
 * still counts as a reply as long as its body is JSON, so failure means that the transfer failed
 * or the body could not be read.
 */
#include "discord/token_exchange.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "unit/webhook/http_target.hpp"
#include "util/runtime.hpp"

namespace qv::discord {
namespace {

using namespace std::chrono_literals;
using qv::testing::CapturedRequest;
using qv::testing::ClosedPort;
using qv::testing::HttpTarget;
using ::testing::StartsWith;

// The length is taken from the body and the connection is announced as closing, so the client
// knows where the answer ends whatever a case sends.
std::string json_answer(int status, const std::string& reason, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

TEST(FormEncode, KeepsOnlyTheUnreservedBytes) {
    struct Case {
        const char* value;
        const char* encoded;
    };
    // A space becomes a plus sign and other bytes outside the kept set become a percent sign with
    // two capital hex digits. Encoding goes byte by byte: ñ is the two UTF-8 bytes C3 and B1, so
    // it gives two escapes.
    const Case cases[] = {
        {"AZaz09*-._", "AZaz09*-._"},
        {"a b/c", "a+b%2Fc"},
        {"&=+%", "%26%3D%2B%25"},
        {"ñ", "%C3%B1"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(form_encode(c.value), c.encoded);
    }
}

TEST(TokenRequestBody, HasExactlyTheFourFieldsInOrder) {
    // The secret holds a slash and a plus on purpose: a plus left as it is would be decoded as a
    // space at the other end. The third setting does not appear in the body.
    const DiscordSettings settings{"1234567890123456789", "s3cr3t/+", "https://h"};
    EXPECT_EQ(
        token_request_body(settings, "a b"),
        "client_id=1234567890123456789&client_secret=s3cr3t%2F%2B&grant_type=authorization_code&code=a+b");
}

class RequestTokenTest : public ::testing::Test {
  protected:
    // The generous default limit keeps ordinary cases from timing out on a slow machine; the
    // timeout case passes a short one.
    Result<json> request(const std::string& url, std::chrono::milliseconds limit = 30s) {
        return run_sync(runtime_.executor(),
                        request_token(runtime_.blocking(), url, "client_id=1&code=x", limit));
    }
    Runtime runtime_{1};
};

TEST_F(RequestTokenTest, PostsTheFormAndReadsTheBodyWhateverTheStatus) {
    struct Case {
        int status;
        const char* reason;
        const char* body;
        const char* read;
    };
    // The 401 and 500 rows must succeed too, so the caller can read the error member from the
    // reply. The array shows that the shape of the JSON is not checked at this level.
    const Case cases[] = {
        {200, "OK", R"({"token_type":"Bearer","access_token":"t"})",
         R"({"access_token":"t","token_type":"Bearer"})"},
        {401, "Unauthorized", R"({"error":"invalid_grant"})", R"({"error":"invalid_grant"})"},
        {500, "Internal Server Error", "[1]", "[1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        HttpTarget target([&](const CapturedRequest&) { return json_answer(c.status, c.reason, c.body); });
        const auto reply = request(target.url("/api/oauth2/token"));
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(reply->dump(), c.read);
        ASSERT_EQ(target.requests().size(), 1u);
        const auto sent = target.requests().front();
        EXPECT_EQ(sent.request_line, "POST /api/oauth2/token HTTP/1.1");
        // All values of the header are compared, so a second Content-Type sent beside the right
        // one would fail as well.
        EXPECT_EQ(sent.values_of("Content-Type"),
                  std::vector<std::string>{"application/x-www-form-urlencoded"});
        EXPECT_EQ(sent.body, "client_id=1&code=x");
    }
}

TEST_F(RequestTokenTest, FailsWithTheClientsOrTheReadersText) {
    HttpTarget page([](const CapturedRequest&) {
        return std::string(
            "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 6\r\nConnection: close\r\n\r\n<html>");
    });
    // The transfer succeeds here; the failure comes from parsing, which stops at the first
    // character of <html>, hence position 0.
    const auto not_json = request(page.url("/api/oauth2/token"));
    ASSERT_FALSE(not_json.ok());
    EXPECT_EQ(not_json.error(), "la respuesta no es JSON: valor no válido en la posición 0");

    // The redirect has an empty body. Since it is not followed, that body goes to the JSON reader,
    // which finds no value at position 0.
    HttpTarget redirect([](const CapturedRequest&) {
        return HttpTarget::answer(307, "Temporary Redirect", "Location: http://127.0.0.1:1/elsewhere\r\n");
    });
    const auto redirected = request(redirect.url("/api/oauth2/token"));
    ASSERT_FALSE(redirected.ok());  // the secret is never sent on to another address
    EXPECT_EQ(redirected.error(), "la respuesta no es JSON: se esperaba un valor en la posición 0");
    EXPECT_EQ(redirect.requests().size(), 1u);

    ClosedPort closed;
    const auto refused = request("http://127.0.0.1:" + std::to_string(closed.port()) + "/api/oauth2/token");
    ASSERT_FALSE(refused.ok());
    // Only the start is compared, because the rest of the HTTP library's message can vary with the
    // time taken.
    EXPECT_THAT(refused.error(),
                StartsWith("Failed to connect to 127.0.0.1 port " + std::to_string(closed.port())));

    // Returning no answer leaves the client waiting, so the 200 ms limit is what ends the request.
    HttpTarget silent([](const CapturedRequest&) { return std::nullopt; });
    const auto timed_out = request(silent.url("/api/oauth2/token"), 200ms);
    ASSERT_FALSE(timed_out.ok());
    EXPECT_THAT(timed_out.error(), StartsWith("Operation timed out after"));
}

}  // namespace
}  // namespace qv::discord
