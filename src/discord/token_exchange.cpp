/*
 * Turns the settings and an authorization code into a form body, posts it and parses the answer as
 * JSON. form_encode escapes the values for token_request_body, and request_token sends a finished
 * body, so building and sending stay separate steps with no state between calls.
 */
#include "discord/token_exchange.hpp"

#include <utility>

#include "net/http_client.hpp"
#include "util/texts.hpp"

namespace qv::discord {
namespace {

// A token answer is a few hundred bytes.
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

}  // namespace

std::string form_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        // A plain char may be negative and would index before kHex. As unsigned, byte 0xC3 gives
        // 0xC3 >> 4 = 12 and 0xC3 & 0x0F = 3, so "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || ch == '*' ||
            ch == '-' || ch == '.' || ch == '_') {
            out.push_back(ch);
        } else if (ch == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string token_request_body(const DiscordSettings& settings, std::string_view code) {
    // The values must come in unencoded: a secret "a&b" goes out as "a%26b" and cannot start a
    // field of its own.
    return "client_id=" + form_encode(settings.client_id) +
           "&client_secret=" + form_encode(settings.client_secret) +
           "&grant_type=authorization_code&code=" + form_encode(code);
}

asio::awaitable<Result<json>> request_token(BlockingPool& pool, std::string url, std::string body,
                                            std::chrono::milliseconds time_limit) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.form_body = std::move(body);
    request.read_body = true;
    request.max_body_bytes = kMaxBodyBytes;
    net::HttpClient client(pool, time_limit);
    auto answer = co_await client.send(std::move(request));
    if (!answer) co_return answer.failure();
    JsonReadOptions options;
    // A repeated key in the endpoint's answer is tolerated and does not fail the exchange.
    options.reject_duplicate_keys = false;
    auto reply = read_json(answer->body, options);
    if (!reply) co_return fail(texts::http_body_not_json(reply.error()));
    co_return std::move(*reply);
}

}  // namespace qv::discord
