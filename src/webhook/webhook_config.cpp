/*
 * Turns the JSON settings of a webhook action into a config, or into a failure text when the URL
 * is missing or typed JSON cannot be used. Headers and payload may each come as an object or as
 * text that holds JSON. Optional members that are absent, blank or of another type leave the
 * config's defaults in place. The method is upper-cased with ICU, which works on UTF-16, so the
 * text is converted there and back.
 */
#include "webhook/webhook_config.hpp"

#include <cstdint>
#include <vector>

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include "util/texts.hpp"
#include "util/utf8.hpp"

namespace qv::webhook {
namespace {

// The value must already be known to be a string; callers test that first.
bool is_blank(const json& text) {
    return utf8::trim_white_space(text.get_ref<const std::string&>()).empty();
}

// Texts typed into the editor are read as the peer would send them: duplicate members are not an
// error, the last one counts.
Result<json> read_loose(const std::string& text) {
    JsonReadOptions options;
    options.reject_duplicate_keys = false;
    return read_json(text, options);
}

}  // namespace

std::string to_upper_unicode(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t wide_len = 0;
    // With no buffer this call only measures. ICU then reports an overflow, which is expected here
    // and not treated as a failure; on a real failure the text comes back unchanged.
    u_strFromUTF8WithSub(nullptr, 0, &wide_len, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                         nullptr, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
    std::vector<UChar> wide(static_cast<size_t>(wide_len) + 1);
    // ICU functions do nothing when handed a failed status, so it is reset before each call.
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(text);

    // "" is the root locale: the same mapping on every machine, whatever the user's language.
    status = U_ZERO_ERROR;
    // Measured anew because upper-casing can change the length: "straße" has 6 units, "STRASSE"
    // has 7.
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
    // A buffer filled to the last byte yields only a warning about the missing terminator, which
    // does not count as a failure.
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

std::map<std::string, std::string> headers_from_json(const json& object) {
    std::map<std::string, std::string> headers;
    if (!object.is_object()) return headers;
    // Members that are not strings are left out: {"A":"1","B":2} gives only A.
    for (const auto& [name, value] : object.items())
        if (value.is_string()) headers.emplace(name, value.get<std::string>());
    return headers;
}

Result<WebhookConfig> parse_webhook_config(const json& action_data) {
    WebhookConfig config;
    // Gives a pointer into the caller's JSON, or null when the member is absent or the action is
    // not an object.
    const auto member = [&](const char* key) -> const json* {
        if (!action_data.is_object()) return nullptr;
        const auto it = action_data.find(key);
        return it == action_data.end() ? nullptr : &*it;
    };

    const json* url = member("url");
    if (!url || !url->is_string() || is_blank(*url)) return fail(texts::webhook_missing_url());
    config.url = std::string(utf8::trim_white_space(url->get_ref<const std::string&>()));

    // Not trimmed: a method with blanks around it is refused when sending, not silently repaired.
    const json* method = member("method");
    if (method && method->is_string() && !method->get_ref<const std::string&>().empty())
        config.method = to_upper_unicode(method->get_ref<const std::string&>());

    if (const json* headers = member("headers")) {
        if (headers->is_string()) {
            if (!is_blank(*headers)) {
                auto parsed = read_loose(headers->get_ref<const std::string&>());
                // Typed headers must be an object, so the text "[1]" is an error, while a real
                // array in this member is passed over.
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
                // Typed text may hold any JSON value, so "[1,2]" becomes an array payload; given
                // directly, only an object is taken.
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
