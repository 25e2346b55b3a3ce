// The native settings file ($XDG_CONFIG_HOME/com.quorvane.app/settings.json): secrets and addresses that
// must not be compiled in. It is read only when it belongs to the user and nobody else can read or change
// it, since whoever can write it decides where the hub sends credentials and which updates it accepts.
#pragma once

#include <filesystem>
#include <optional>

#include "util/json.hpp"
#include "util/result.hpp"

namespace qv {

// The file's members, or an empty object when there is no file (or no path).
Result<json> read_settings_file(const std::optional<std::filesystem::path>& path);

}  // namespace qv
