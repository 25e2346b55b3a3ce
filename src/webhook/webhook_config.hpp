// The settings of one webhook call, read from a button's action data or a macro's webhook step.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::webhook {

struct WebhookConfig {
    std::string url;                             // trimmed, never empty
    std::string method = "POST";                 // upper-cased as written; checked only when sending
    std::map<std::string, std::string> headers;  // name to value, both as written
    json payload = json::object();
    bool operator==(const WebhookConfig&) const = default;
};

Result<WebhookConfig> parse_webhook_config(const json& action_data);

// Only members whose value is a JSON text become headers; the others are skipped without a word.
std::map<std::string, std::string> headers_from_json(const json& object);

// Full Unicode upper-casing, independent of the user's locale ("straße" becomes "STRASSE").
std::string to_upper_unicode(std::string_view text);

}  // namespace qv::webhook
