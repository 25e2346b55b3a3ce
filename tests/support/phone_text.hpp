// Reading what a phone's queue holds in tests: the queue carries each message as its wire text.
#pragma once

#include <optional>
#include <string>

#include "util/json.hpp"

namespace qv::test_support {

// The message of an `error` frame; nothing for any other frame.
inline std::optional<std::string> error_text(const std::string& frame) {
    const auto parsed = json::parse(frame, nullptr, false);
    if (!parsed.is_object() || parsed.value("type", "") != "error" || !parsed.contains("message") ||
        !parsed["message"].is_string())
        return std::nullopt;
    return parsed["message"].get<std::string>();
}

}  // namespace qv::test_support
