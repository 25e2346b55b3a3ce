#include "webhook/webhook_config.hpp"

#include <cstdint>
#include <vector>

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include "util/texts.hpp"

namespace qv::webhook {
namespace {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point that starts at `pos` and its length in bytes; 0 length for a byte that does not start
// a valid sequence (such a byte is never white space, so trimming simply stops there).
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t pos) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) return {b, 1};
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || pos + len > s.size()) return {0, 0};
    char32_t c = b & (0xFF >> (len + 1));
    for (size_t i = 1; i < len; ++i) {
        const auto cont = static_cast<unsigned char>(s[pos + i]);
        if ((cont & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (cont & 0x3F);
    }
    return {c, len};
}

bool is_blank(const json& text) {
    return trim_unicode_space(text.get_ref<const std::string&>()).empty();
}

// Texts typed into the editor are read as the peer would send them: duplicate members are not an
// error, the last one counts.
Result<json> read_loose(const std::string& text) {
    JsonReadOptions options;
    options.reject_duplicate_keys = false;
    return read_json(text, options);
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        const auto [c, len] = decode_at(text, begin);
        if (len == 0 || !is_unicode_space(c)) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back to the first byte of the last code point.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const auto [c, len] = decode_at(text, start);
        if (len != end - start || !is_unicode_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string to_upper_unicode(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t wide_len = 0;
    u_strFromUTF8WithSub(nullptr, 0, &wide_len, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                         nullptr, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
    std::vector<UChar> wide(static_cast<size_t>(wide_len) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(text);

    // "" is the root locale: the same mapping on every machine, whatever the user's language.
    status = U_ZERO_ERROR;
    const int32_t upper_len = u_strToUpper(nullptr, 0, wide.data(), wide_len, "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
    std::vector<UChar> upper(static_cast<size_t>(upper_len) + 1);
    status = U_ZERO_ERROR;
    u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), wide.data(), wide_len, "", &status);
    if (U_FAILURE(status)) return std::string(text);

    int32_t out_len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &out_len, upper.data(), upper_len, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
    std::string out(static_cast<size_t>(out_len), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), out_len, &out_len, upper.data(), upper_len, &status);  // no terminator needed
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

std::map<std::string, std::string> headers_from_json(const json& object) {
    std::map<std::string, std::string> headers;
    if (!object.is_object()) return headers;
    for (const auto& [name, value] : object.items())
        if (value.is_string()) headers.emplace(name, value.get<std::string>());
    return headers;
}

Result<WebhookConfig> parse_webhook_config(const json& action_data) {
    WebhookConfig config;
    const auto member = [&](const char* key) -> const json* {
        if (!action_data.is_object()) return nullptr;
        const auto it = action_data.find(key);
        return it == action_data.end() ? nullptr : &*it;
    };

    const json* url = member("url");
    if (!url || !url->is_string() || is_blank(*url)) return fail(texts::webhook_missing_url());
    config.url = std::string(trim_unicode_space(url->get_ref<const std::string&>()));

    // Not trimmed: a method with blanks around it is refused when sending, not silently repaired.
    const json* method = member("method");
    if (method && method->is_string() && !method->get_ref<const std::string&>().empty())
        config.method = to_upper_unicode(method->get_ref<const std::string&>());

    if (const json* headers = member("headers")) {
        if (headers->is_string()) {
            if (!is_blank(*headers)) {
                auto parsed = read_loose(headers->get_ref<const std::string&>());
                if (!parsed || !parsed->is_object()) return fail(texts::webhook_headers_invalid_json());
                config.headers = headers_from_json(*parsed);
            }
        } else if (headers->is_object()) {
            config.headers = headers_from_json(*headers);
        }
    }

    if (const json* payload = member("payload")) {
        if (payload->is_string()) {
            if (!is_blank(*payload)) {
                auto parsed = read_loose(payload->get_ref<const std::string&>());
                if (!parsed) return fail(texts::webhook_payload_invalid_json(parsed.error()));
                config.payload = std::move(*parsed);
            }
        } else if (payload->is_object()) {
            config.payload = *payload;
        }
    }
    return config;
}

}  // namespace qv::webhook
