// The application's compiled-in configuration: identity, the main window, the update settings.
// Nothing here is read from a file except the two update settings, which are deployment choices
// (architecture of settings: a private settings file with environment overrides).
#pragma once

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/data_dir.hpp"
#include "util/environment.hpp"
#include "util/result.hpp"

namespace qv::shell {

struct SemVer {
    int major = 0;
    int minor = 0;
    int patch = 0;
    friend bool operator==(const SemVer&, const SemVer&) = default;
    friend auto operator<=>(const SemVer&, const SemVer&) = default;
};

// "MAJOR.MINOR.PATCH", each a decimal number without leading zeros; no pre-release or build part.
Result<SemVer> parse_semver(std::string_view text);

// One desktop window and its web view. Sizes are logical pixels (scaled by the display's factor).
struct WindowConfig {
    std::string label;  // how code finds the window
    std::string page;   // path of the page under quorvane://localhost/
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;  // 0: no minimum
    int min_height = 0;
    bool visible = false;  // shown at creation
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    // Ctrl with plus or minus never zooms a page, and a file dropped on a window reaches the page's
    // own drop handlers: the web view neither zooms nor navigates to the file on its own.
};

struct UpdaterConfig {
    std::string endpoint_path = "/descargas/latest.json";
    std::string windows_install_mode = "passive";  // kept for the record; Linux has no installer UI
};

struct AppConfig {
    std::string product_name = "Quorvane";
    std::string version = "0.1.0";
    std::string identifier = platform::kAppIdentifier;  // data folder, web storage, single instance
    WindowConfig main_window;
    UpdaterConfig updater;
    int dev_server_port = 1420;  // development builds only
};

// The values the program is built with; "main" is created hidden.
AppConfig compiled_app_config();

// --- update settings ---

struct SettingName {
    const char* key;  // member of the settings file
    const char* env;  // the variable that overrides it
};
inline constexpr SettingName kUpdateHostSetting{"update_host", "VELMORAN_UPDATE_HOST"};
inline constexpr SettingName kUpdatePublicKeySetting{"update_public_key", "VELMORAN_UPDATE_PUBLIC_KEY"};

struct UpdaterSettings {
    std::string endpoint;    // https://host/descargas/latest.json
    std::string public_key;  // minisign public-key file, Base64, 152 characters
};

// Reads $XDG_CONFIG_HOME/<identifier>/settings.json (a missing file holds nothing; an existing one
// must be private to the user) and the variables, a non-empty variable winning. The host must use
// https (a bare host means https); plain http is taken only for a host on this machine, for tests.
Result<UpdaterSettings> load_updater_settings(const AppConfig& config, const EnvLookup& env = process_env);

}  // namespace qv::shell
