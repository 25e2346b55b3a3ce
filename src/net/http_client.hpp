// The hub's outgoing HTTP client (libcurl). Transfers run on the blocking pool, one easy handle each,
// with TLS verification on and a time limit on every request.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/result.hpp"
#include "util/runtime.hpp"

namespace qv::net {

struct HttpRequest {
    std::string method = "GET";                                // an HTTP token
    std::string url;                                           // http or https only
    std::vector<std::pair<std::string, std::string>> headers;  // sent after the client's own, in order
    std::optional<std::string> json_body;                      // sent as "application/json"
    std::optional<std::string> form_body;  // sent as "application/x-www-form-urlencoded" (no json_body)
    bool read_body = false;                // otherwise the answer ends with its head
    long max_redirects = 0;                // followed (http and https only); 0: a redirect is the answer
    std::size_t max_body_bytes = 0;        // a longer body fails the request; 0: the client's cap
    std::optional<std::chrono::milliseconds> time_limit;  // when shorter than the client's
};

struct HttpResponse {
    int status = 0;
    std::string body;       // empty unless asked for
    std::string final_url;  // where the answer came from, after any redirects followed
};

class HttpClient {
  public:
    // A peer that never answers must not hold its caller for ever.
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{std::chrono::seconds(30)};

    explicit HttpClient(BlockingPool& pool, std::chrono::milliseconds time_limit = kDefaultTimeLimit);
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Any answer with a status is a success, whatever the status; the error text is the client's own
    // (curl's description, or a refusal of a method or header that could not be sent safely).
    asio::awaitable<Result<HttpResponse>> send(HttpRequest request);

    // The same, on the calling thread.
    Result<HttpResponse> send_blocking(const HttpRequest& request) const;

    std::chrono::milliseconds time_limit() const { return time_limit_; }

  private:
    BlockingPool& pool_;
    std::chrono::milliseconds time_limit_;
};

// RFC 9110 token: what a method or a header name may be made of.
bool is_http_token(std::string_view text);

// The registered reason phrase of a status code, or "<unknown status code>".
std::string_view status_reason_phrase(int status);

}  // namespace qv::net
