// The user's standard folders, by the XDG rules, read from the environment at each call (so a test or a
// changed setting is seen at once). Each fails only when there is no home folder to start from.
#pragma once

#include <filesystem>

#include "util/result.hpp"

namespace qv::platform {

Result<std::filesystem::path> home_dir();
// $XDG_DATA_HOME, else ~/.local/share.
Result<std::filesystem::path> data_home();
// XDG_PICTURES_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs), else ~/Pictures.
Result<std::filesystem::path> pictures_dir();

}  // namespace qv::platform
