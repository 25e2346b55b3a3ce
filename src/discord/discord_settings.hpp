// The three settings of the Discord integration: the hub's Discord application (client id and OAuth2
// client secret) and the host of the token endpoint. They are never compiled in: they come from the
// private settings file, each overridable by an environment variable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/environment.hpp"
#include "util/result.hpp"

namespace qv::discord {

struct DiscordSettings {
    std::string client_id;
    std::string client_secret;
    std::string token_origin;  // "https://host[:port]"; "http://" only for a loopback host
};

struct SettingName {
    const char* key;  // member of the settings file
    const char* env;  // the variable that overrides it
};
inline constexpr SettingName kClientIdSetting{"discord_client_id", "VELMORAN_DISCORD_CLIENT_ID"};
inline constexpr SettingName kClientSecretSetting{"discord_client_secret", "VELMORAN_DISCORD_CLIENT_SECRET"};
inline constexpr SettingName kTokenHostSetting{"discord_token_host", "VELMORAN_DISCORD_TOKEN_HOST"};

inline constexpr const char* kTokenPath = "/api/oauth2/token";

// $XDG_CONFIG_HOME (or ~/.config) + "/com.quorvane.app/settings.json"; nothing without either.
std::optional<std::filesystem::path> settings_file_path(const EnvLookup& env = process_env);

// Reads the file (a missing file holds nothing) and the variables; a variable that is set and not
// empty wins over the file. The file must belong to this user and be closed to everyone else
// (0600), because it holds the client secret and decides where that secret is sent.
Result<DiscordSettings> load_discord_settings(const EnvLookup& env = process_env);

// A bare host ("api.example" or "api.example:8443") means https. Plain http would send the client
// secret in clear, so it is taken only for a host on this machine, which tests use.
Result<std::string> token_origin_of(std::string_view host_setting);

inline std::string token_endpoint_url(const DiscordSettings& settings) {
    return settings.token_origin + kTokenPath;
}

}  // namespace qv::discord
