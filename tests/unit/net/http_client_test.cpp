/*
 * Sends real requests to a small local server that records what arrives and answers with fixed
 * bytes, then compares both the client's result and the captured request. A fresh client is made
 * for each request, and the test thread waits for its coroutine to finish. Further down, two
 * helpers are checked without a connection: the lookup of status phrases and the test for HTTP
 * tokens.
 */
#include "net/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "unit/webhook/http_target.hpp"
#include "util/runtime.hpp"

namespace qv::net {
namespace {

using namespace std::chrono_literals;
using testing::CapturedRequest;
using testing::HttpTarget;
using ::testing::StartsWith;

class HttpClientTest : public ::testing::Test {
  protected:
    // Takes the request by value, so a test can change its own copy and send it again. The client
    // is a local variable, which works because run_sync returns only after the coroutine has
    // finished with it.
    Result<HttpResponse> send(HttpRequest request, std::chrono::milliseconds limit = 5s) {
        HttpClient client(runtime_.blocking(), limit);
        return run_sync(runtime_.executor(), client.send(std::move(request)));
    }
    Runtime runtime_{1};
};

// The server sends "hello" both times; without read_body the client reports success with an empty
// body. A request without JSON must not announce any content, hence the checks for absent headers.
TEST_F(HttpClientTest, ReadsTheBodyOnlyWhenAsked) {
    HttpTarget target([](const CapturedRequest&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    });
    for (const bool read_body : {false, true}) {
        SCOPED_TRACE(read_body);
        HttpRequest request;
        request.url = target.url("/x");
        request.read_body = read_body;
        const auto response = send(request);
        ASSERT_TRUE(response.ok()) << response.error();
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, read_body ? "hello" : "");
        // The same server serves both rounds, so the last captured request is the one just sent.
        const auto sent = target.requests().back();
        EXPECT_EQ(sent.request_line, "GET /x HTTP/1.1");
        EXPECT_TRUE(sent.values_of("Content-Type").empty());
        EXPECT_TRUE(sent.values_of("Content-Length").empty());
        EXPECT_TRUE(sent.values_of("Expect").empty());
        EXPECT_EQ(sent.body, "");
    }
}

// The status alone completes an answer when no body is wanted, so a slow or stuck body cannot hold
// up the caller.
TEST_F(HttpClientTest, AnswerIsCompleteWithItsHead) {
    // The peer promises a body and never sends it: only a client that wants the body waits for it.
    HttpTarget target(
        [](const CapturedRequest&) {
            return std::string("HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\n");
        },
        /*keep_open=*/true);
    HttpRequest request;
    request.method = "POST";
    request.url = target.url();
    request.json_body = R"({"a":1})";
    // Since 100 bytes are promised and the connection stays open, success here can come only from
    // the head.
    const auto head_only = send(request, 10s);
    ASSERT_TRUE(head_only.ok()) << head_only.error();
    EXPECT_EQ(head_only->status, 201);

    request.read_body = true;
    // This request has to run into its limit, so the limit is kept short. Only the start of the
    // message is compared, because the measured time follows it.
    const auto with_body = send(request, 100ms);
    ASSERT_FALSE(with_body.ok());
    EXPECT_THAT(with_body.error(), StartsWith("Operation timed out after "));
}

// The server sends two heads in one go. A client that took the first status line would return 103
// instead of 204. The final answer has no body by definition, so it needs no length. The request
// side shows that DELETE carries its JSON too.
TEST_F(HttpClientTest, InterimAnswersComeBeforeTheStatus) {
    HttpTarget target([](const CapturedRequest&) {
        return std::string(
            "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n");
    });
    HttpRequest request;
    request.method = "DELETE";
    request.url = target.url();
    request.json_body = "[]";
    const auto response = send(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 204);
    EXPECT_EQ(target.requests().back().request_line, "DELETE /hook HTTP/1.1");
    EXPECT_EQ(target.requests().back().body, "[]");
}

// Method and header name must be HTTP tokens, and a value may hold no control character except
// tab. A line break would otherwise end the header early, as in "a\nX-B: c", where the rest would
// become a header of its own. Content-Length and Transfer-Encoding are refused in any letter case,
// since they describe how the body is framed and belong to the client.
TEST_F(HttpClientTest, RefusesWhatCouldNotBeSentSafelyBeforeConnecting) {
    HttpTarget target([](const CapturedRequest&) { return HttpTarget::answer(200, "OK"); });
    struct Case {
        std::string method;
        std::string name;
        std::string value;
        std::string error;  // empty: sent as given
    };
    // The value with a NUL is built with its length of 3; from a plain literal it would end after
    // "a" and be valid.
    const Case cases[] = {
        {"PO ST", "X-A", "1", "método HTTP inválido: PO ST"},
        {"", "X-A", "1", "método HTTP inválido: "},
        {"GET\r\nX: y", "X-A", "1", "método HTTP inválido: GET\r\nX: y"},
        {"POST", "", "1", "nombre de cabecera inválido: "},
        {"POST", "X A", "1", "nombre de cabecera inválido: X A"},
        {"POST", "X:A", "1", "nombre de cabecera inválido: X:A"},
        {"POST", "Ñ", "1", "nombre de cabecera inválido: Ñ"},
        {"POST", "X-A", "a\rb", "valor de cabecera inválido: X-A"},
        {"POST", "X-A", "a\nX-B: c", "valor de cabecera inválido: X-A"},
        {"POST", "X-A", std::string("a\0b", 3), "valor de cabecera inválido: X-A"},
        {"POST", "X-A", "a\x7f", "valor de cabecera inválido: X-A"},
        {"POST", "Content-Length", "1", "cabecera no permitida: Content-Length"},
        {"POST", "TRANSFER-ENCODING", "chunked", "cabecera no permitida: TRANSFER-ENCODING"},
        {"M-SEARCH", "X-A", "\ttab and ñ", ""},
        {"POST", "X-A", "", ""},
    };
    // Counts the requests that should have arrived. It grows only for accepted rows, so a refused
    // one that still reached the server shows up as a difference.
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.name + ": " + c.value);
        HttpRequest request;
        request.method = c.method;
        request.url = target.url();
        request.headers = {{c.name, c.value}};
        request.json_body = "{}";
        const auto response = send(request);
        if (c.error.empty()) {
            ASSERT_TRUE(response.ok()) << response.error();
            ASSERT_EQ(target.requests().size(), ++seen);
            EXPECT_EQ(target.requests().back().request_line, c.method + " /hook HTTP/1.1");
            // The value must arrive unchanged: the leading tab is kept, and an empty value is
            // still sent as a header instead of being left out.
            EXPECT_EQ(target.requests().back().values_of(c.name), std::vector<std::string>{c.value});
        } else {
            ASSERT_FALSE(response.ok());
            EXPECT_EQ(response.error(), c.error);
            EXPECT_EQ(target.requests().size(), seen);
        }
    }
}

// Refusal depends on the scheme alone. The URLs use the port of a listening server, so a
// connection attempt would have something to reach.
TEST_F(HttpClientTest, SpeaksOnlyHttp) {
    HttpTarget target([](const CapturedRequest&) { return HttpTarget::answer(200, "OK"); });
    const std::string port = std::to_string(target.port());
    for (const std::string scheme : {"ftp", "file", "telnet", "dict"}) {
        SCOPED_TRACE(scheme);
        HttpRequest request;
        request.url = scheme + "://127.0.0.1:" + port + "/x";
        // A file URL names a local path, so it needs neither host nor port.
        if (scheme == "file") request.url = "file:///etc/hostname";
        const auto response = send(request);
        ASSERT_FALSE(response.ok());
        EXPECT_THAT(response.error(), StartsWith("Protocol \"" + scheme + "\" not supported"));
    }
    EXPECT_TRUE(target.requests().empty());
}

// Codes without a registered phrase share one fixed text, even inside a known class: 299 is not
// treated as a kind of 200. Zero, which is no HTTP status, is answered the same way.
TEST(StatusReasonPhrase, GivesTheRegisteredPhraseOrSaysItIsUnknown) {
    struct Case {
        int status;
        const char* phrase;
    };
    const Case cases[] = {
        {200, "OK"},
        {204, "No Content"},
        {302, "Found"},
        {404, "Not Found"},
        {500, "Internal Server Error"},
        {503, "Service Unavailable"},
        {306, "<unknown status code>"},  // reserved, never given a phrase
        {299, "<unknown status code>"},
        {599, "<unknown status code>"},
        {0, "<unknown status code>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(status_reason_phrase(c.status), c.phrase);
    }
}

// A token is one or more ASCII letters, digits or the marks in the third accepted sample. Spaces,
// separators such as ":" or "/", line breaks and letters outside ASCII are refused, and so is the
// empty text.
TEST(IsHttpToken, AcceptsTokenCharactersOnly) {
    for (const char* token : {"GET", "M-SEARCH", "x!#$%&'*+-.^_`|~9"}) {
        SCOPED_TRACE(token);
        EXPECT_TRUE(is_http_token(token));
    }
    for (const char* text : {"", "A B", "A\tB", "A:B", "A(B)", "A\"B", "Ñ", "A/B", "A\r\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(is_http_token(text));
    }
}

}  // namespace
}  // namespace qv::net
