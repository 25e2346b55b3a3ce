// What the shell's tests share: a private temporary folder and an environment given as a map.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "shell/app_config.hpp"
#include "support/temp_dir.hpp"

namespace qv::shell::testing {

using test_support::TempDir;

using Env = std::map<std::string, std::string>;

inline EnvLookup lookup(const Env& env) {
    return [env](const char* name) -> std::optional<std::string> {
        const auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
    };
}

}  // namespace qv::shell::testing
