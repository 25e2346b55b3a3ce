// Reading environment variables through a function, so that tests can give their own.
#pragma once

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace qv::discord {

// The value of a variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

inline std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace qv::discord
