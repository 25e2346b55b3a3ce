#include "net/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include <curl/curl.h>

#include "net/curl_library.hpp"
#include "util/ascii_case.hpp"
#include "util/texts.hpp"

namespace qv::net {
namespace {

// Larger answers are cut off with curl's write error; none of our peers sends anything near this.
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

// Field values: visible bytes, blanks and tabs; CR, LF and NUL would let a value start a new header.
bool is_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

// The client frames the body itself; a caller's length or transfer coding would contradict it.
bool is_framing_header(std::string_view name) {
    return equals_ignoring_ascii_case(name, "Content-Length") ||
           equals_ignoring_ascii_case(name, "Transfer-Encoding");
}

struct Transfer {
    bool read_body = false;
    std::size_t max_body = kMaxBodyBytes;
    int status = 0;
    bool head_complete = false;
    std::string body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line: interim answers (1xx) come before the final one.
        const auto space = line.find(' ');
        int status = 0;
        if (space != std::string_view::npos) {
            const char* begin = line.data() + space + 1;
            std::from_chars(begin, line.data() + line.size(), status);
        }
        transfer.status = status;
    } else if ((line == "\r\n" || line == "\n") && transfer.status >= 200) {
        transfer.head_complete = true;
        // Stop here unless the body is wanted: a short count makes curl end the transfer.
        if (!transfer.read_body) return 0;
    }
    return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!transfer.read_body || transfer.body.size() + n > transfer.max_body) return 0;
    transfer.body.append(data, n);
    return n;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_library()->easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_library()->slist_free_all(list); }
};

Result<HttpResponse> perform(const HttpRequest& request, std::chrono::milliseconds time_limit);

}  // namespace

bool is_http_token(std::string_view text) {
    static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x80 && std::isalnum(c)) || kSymbols.find(ch) != std::string_view::npos;
    });
}

// The phrases registered by RFC 9110 and the IANA registry. Boost.Beast's table (`obsolete_reason`)
// differs: it keeps the older names of 413 and 422, lacks 103 and 425, names the unregistered 444, 499
// and 599, and says "<unknown-status>"; so the hub keeps its own.
struct ReasonPhrase {
    int status;
    std::string_view phrase;
};
constexpr ReasonPhrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::string_view status_reason_phrase(int status) {
    for (const auto& row : kReasonPhrases)
        if (row.status == status) return row.phrase;
    return "<unknown status code>";
}

HttpClient::HttpClient(BlockingPool& pool, std::chrono::milliseconds time_limit)
    : pool_(pool), time_limit_(time_limit) {}

asio::awaitable<Result<HttpResponse>> HttpClient::send(HttpRequest request) {
    // The job owns copies of all it reads, so neither the waiter nor the client has to outlive it. It
    // is a named local: g++ 12 destroys a temporary lambda inside a co_await expression twice.
    auto job = [limit = time_limit_, request = std::move(request)] { return perform(request, limit); };
    co_return co_await run_blocking(pool_, std::move(job));
}

Result<HttpResponse> HttpClient::send_blocking(const HttpRequest& request) const {
    return perform(request, time_limit_);
}

namespace {

Result<HttpResponse> perform(const HttpRequest& request, std::chrono::milliseconds time_limit) {
    if (!is_http_token(request.method)) return fail(texts::webhook_invalid_method(request.method));
    const Result<CurlLibrary>& library = curl_library();
    if (!library) return library.failure();
    const CurlLibrary& curl = *library;
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    const auto add_header = [&](const std::string& line) -> bool {
        curl_slist* grown = curl.slist_append(header_list.get(), line.c_str());
        if (!grown) return false;
        header_list.release();
        header_list.reset(grown);
        return true;
    };
    // Our own headers first; the caller's are added after them, never in their place.
    if (request.json_body && !add_header("Content-Type: application/json"))
        return fail(curl.easy_strerror(CURLE_OUT_OF_MEMORY));
    if (!request.json_body && request.form_body &&
        !add_header("Content-Type: application/x-www-form-urlencoded"))
        return fail(curl.easy_strerror(CURLE_OUT_OF_MEMORY));
    const std::optional<std::string>& body = request.json_body ? request.json_body : request.form_body;
    if (!add_header("Expect:"))
        return fail(curl.easy_strerror(CURLE_OUT_OF_MEMORY));  // no 100-continue round trip
    for (const auto& [name, value] : request.headers) {
        if (!is_http_token(name)) return fail(texts::http_invalid_header_name(name));
        if (!is_header_value(value)) return fail(texts::http_invalid_header_value(name));
        if (is_framing_header(name)) return fail(texts::http_header_not_allowed(name));
        // curl reads "Name:" as "remove this header"; "Name;" is how it sends an empty value.
        if (!add_header(value.empty() ? name + ";" : name + ": " + value))
            return fail(curl.easy_strerror(CURLE_OUT_OF_MEMORY));
    }

    char error_buffer[CURL_ERROR_SIZE] = {};  // before the handle: curl may write to it until cleanup
    std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init());
    if (!easy) return fail(curl.easy_strerror(CURLE_FAILED_INIT));
    CURL* h = easy.get();
    Transfer transfer;
    transfer.read_body = request.read_body;
    if (request.max_body_bytes != 0) transfer.max_body = std::min(request.max_body_bytes, kMaxBodyBytes);
    if (request.time_limit) time_limit = std::min(time_limit, *request.time_limit);

    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl.easy_setopt(h, option, value);
    };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_NOSIGNAL, 1L);  // curl must not touch signals on a pool thread
    set(CURLOPT_URL, request.url.c_str());
    // A URL from action data must not reach files or other protocols, also through a redirect.
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Unless the caller follows them, a redirect is the answer, reported with its status.
    set(CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, request.max_redirects);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's tunnel answer is not the peer's answer
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_HTTPHEADER, header_list.get());
    if (body) {
        set(CURLOPT_POSTFIELDS, body->data());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else {
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (code != CURLE_OK) return fail(curl.easy_strerror(code));

    code = curl.easy_perform(h);
    // Ending the transfer after the head shows up as a write error; the answer is complete for us.
    const bool stopped_after_head = code == CURLE_WRITE_ERROR && transfer.head_complete && !request.read_body;
    if (code != CURLE_OK && !stopped_after_head)
        return fail(error_buffer[0] != '\0' ? std::string(error_buffer)
                                            : std::string(curl.easy_strerror(code)));

    HttpResponse response;
    response.status = transfer.status;
    if (response.status == 0) {
        long status = 0;
        curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        response.status = static_cast<int>(status);
    }
    response.body = std::move(transfer.body);
    const char* final_url = nullptr;
    if (curl.easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url)
        response.final_url = final_url;
    return response;
}

}  // namespace

}  // namespace qv::net
