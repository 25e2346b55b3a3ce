// Reading environment variables through a function, so that tests can give their own, and the folders
// the XDG rules derive from them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qv {

// The value of a variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

inline std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// $XDG_CONFIG_HOME, else $HOME/.config; nothing when neither is an absolute path (a relative value is
// invalid by the XDG rules and ignored).
inline std::optional<std::filesystem::path> config_home(const EnvLookup& env) {
    if (const auto xdg = env("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
        return *xdg;
    if (const auto home = env("HOME"); home && std::filesystem::path(*home).is_absolute())
        return std::filesystem::path(*home) / ".config";
    return std::nullopt;
}

}  // namespace qv
