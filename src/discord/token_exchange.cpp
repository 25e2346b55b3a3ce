#include "discord/token_exchange.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "util/texts.hpp"

namespace qv::discord {
namespace {

// A token answer is a few hundred bytes.
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& body = *static_cast<std::string*>(user);
    const size_t n = size * count;
    if (body.size() + n > kMaxBodyBytes) return 0;  // curl then ends the transfer with a write error
    body.append(data, n);
    return n;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::string form_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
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
    return "client_id=" + form_encode(settings.client_id) +
           "&client_secret=" + form_encode(settings.client_secret) +
           "&grant_type=authorization_code&code=" + form_encode(code);
}

Result<json> request_token_blocking(const std::string& url, const std::string& body,
                                    std::chrono::milliseconds time_limit) {
    init_curl_once();
    char error_buffer[CURL_ERROR_SIZE] = {};  // before the handle: curl may write to it until cleanup
    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    if (!headers) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
    CURL* h = easy.get();
    std::string answer;

    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_NOSIGNAL, 1L);  // curl must not touch signals on a pool thread
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);  // the secret goes to the configured endpoint and nowhere else
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &answer);
    if (code != CURLE_OK) return fail(curl_easy_strerror(code));

    code = curl_easy_perform(h);
    if (code != CURLE_OK)
        return fail(error_buffer[0] != '\0' ? std::string(error_buffer)
                                            : std::string(curl_easy_strerror(code)));

    JsonReadOptions options;
    options.reject_duplicate_keys = false;
    auto reply = read_json(answer, options);
    if (!reply) return fail(texts::http_body_not_json(reply.error()));
    return std::move(*reply);
}

asio::awaitable<Result<json>> request_token(BlockingPool& pool, std::string url, std::string body,
                                            std::chrono::milliseconds time_limit) {
    // The job owns copies of what it reads. A named local: g++ 12 destroys a lambda temporary of a
    // co_await expression twice.
    auto job = [url = std::move(url), body = std::move(body), time_limit] {
        return request_token_blocking(url, body, time_limit);
    };
    co_return co_await run_blocking(pool, std::move(job));
}

}  // namespace qv::discord
