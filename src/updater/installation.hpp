// Where updates are installed, and the switch to a new version. Each version gets a folder of its own
// under <root>/versions/; <root>/current is a link to the running one, replaced in one rename, so the
// installed program is always either the old version or the new one, never a mix.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace qv::updater {

// <data folder>/app
Result<std::filesystem::path> default_install_root();

// The program that runs after a switch: <root>/current/velmoran.
std::filesystem::path current_program(const std::filesystem::path& root);

// Unpacks the (already verified) package into a new folder for `version` and switches `current` to it.
// A failure removes what this call wrote and leaves `current` as it was.
Outcome install_package(const std::filesystem::path& root, std::string_view version,
                        std::string_view archive);

}  // namespace qv::updater
