/*
 * Supplies the built-in window configuration, parses three-part version numbers and loads the
 * updater's settings. Each setting comes from the environment or else from the settings file under
 * the user's configuration directory. The host is then turned into an origin, with plain http
 * accepted for loopback only, and the public key is checked for its form. The first step that
 * fails ends the load, and its failure is returned to the caller.
 */
#include "shell/app_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>

#include "util/json.hpp"
#include "util/settings_file.hpp"
#include "util/texts.hpp"

namespace qv::shell {
namespace {

Result<int> version_part(std::string_view text) {
    // Leading zeros are not allowed in a version part ("01" is not 1).
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return fail("invalid version part");
    for (char ch : text)
        if (ch < '0' || ch > '9') return fail("invalid version part");  // from_chars would take a sign
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for int, such as "2147483648", is reported through `error`; the `end`
    // check makes sure the whole text was used.
    if (error != std::errc() || end != text.data() + text.size()) return fail("invalid version part");
    return value;
}

// Gives no path when the environment yields no configuration directory; the loader then shows the
// bare file name in its messages.
std::optional<std::filesystem::path> settings_file_path(const AppConfig& config, const EnvLookup& env) {
    const auto dir = config_home(env);
    if (!dir) return std::nullopt;
    return *dir / config.identifier / "settings.json";
}

Result<std::string> setting(const json& file, const EnvLookup& env, const SettingName& name,
                            const std::string& shown_file) {
    // The environment wins, and the file's member is then not looked at. An empty value counts as
    // unset in either place, while a member that is not a string is an error rather than a missing
    // setting.
    if (const auto value = env(name.env); value && !value->empty()) return *value;
    const auto member = file.find(name.key);
    if (member != file.end()) {
        if (!member->is_string()) return fail(texts::update_setting_invalid(name.key));
        if (!member->get_ref<const std::string&>().empty()) return member->get<std::string>();
    }
    return fail(texts::update_setting_missing(name.key, shown_file, name.env));
}

// Admits the characters of a host name, a port and a bracketed IPv6 address. '/', '@', '?' and '#'
// are refused, so no path, user name or query can come along with the host.
bool is_authority(std::string_view text) {
    if (text.empty()) return false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The range test comes first, so a byte of a non-ASCII character is refused whatever the
        // locale makes of it.
        if (!((c < 0x80 && std::isalnum(c)) || ch == '.' || ch == '-' || ch == '_' || ch == ':' ||
              ch == '[' || ch == ']'))
            return false;
    }
    return true;
}

bool is_loopback_host(std::string_view authority) {
    if (authority.substr(0, 5) == "[::1]") return true;
    // Cuts off a port: "localhost:8080" becomes "localhost", and without a colon the whole text is
    // compared. The bracketed form is handled before this, as its own colons would cut it short.
    const std::string_view host = authority.substr(0, authority.find(':'));
    return host == "localhost" || host == "127.0.0.1";
}

Result<std::string> update_origin(std::string_view host) {
    while (!host.empty() && host.back() == '/') host.remove_suffix(1);
    constexpr std::string_view kHttps = "https://";
    constexpr std::string_view kHttp = "http://";
    if (host.substr(0, kHttps.size()) == kHttps) {
        if (!is_authority(host.substr(kHttps.size())))
            return fail(texts::update_setting_invalid(kUpdateHostSetting.key));
        return std::string(host);
    }
    if (host.substr(0, kHttp.size()) == kHttp) {
        const auto authority = host.substr(kHttp.size());
        if (!is_authority(authority) || !is_loopback_host(authority))
            return fail(texts::update_setting_invalid(kUpdateHostSetting.key));
        return std::string(host);
    }
    if (!is_authority(host)) return fail(texts::update_setting_invalid(kUpdateHostSetting.key));
    return std::string(kHttps) + std::string(host);
}

// Looks at the alphabet only, so an empty text passes; the caller checks the length.
bool is_base64(std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!((c < 0x80 && std::isalnum(c)) || ch == '+' || ch == '/' || ch == '=')) return false;
    }
    return true;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    const auto first = text.find('.');
    if (first == std::string_view::npos) return fail("invalid version: " + std::string(text));
    const auto second = text.find('.', first + 1);
    if (second == std::string_view::npos) return fail("invalid version: " + std::string(text));
    const auto major = version_part(text.substr(0, first));
    // For "1.20.3" the dots are at 1 and 4, so two characters, "20", are taken.
    const auto minor = version_part(text.substr(first + 1, second - first - 1));
    const auto patch = version_part(text.substr(second + 1));
    if (!major || !minor || !patch) return fail("invalid version: " + std::string(text));
    return SemVer{*major, *minor, *patch};
}

AppConfig compiled_app_config() {
    AppConfig config;
    config.main_window = WindowConfig{
        .label = "main",
        .page = "dashboard.html",
        .title = "Quorvane",
        .width = 1100,
        .height = 720,
        .min_width = 760,
        .min_height = 500,
        .visible = false,  // the setup sequence shows it unless started with --minimized
    };
    return config;
}

Result<UpdaterSettings> load_updater_settings(const AppConfig& config, const EnvLookup& env) {
    const auto path = settings_file_path(config, env);
    auto file = read_settings_file(path);
    if (!file) return file.failure();
    const std::string shown = path ? path->string() : std::string("settings.json");
    auto host = setting(*file, env, kUpdateHostSetting, shown);
    if (!host) return host.failure();
    auto key = setting(*file, env, kUpdatePublicKeySetting, shown);
    if (!key) return key.failure();
    auto origin = update_origin(*host);
    if (!origin) return origin.failure();
    // The Base64 form of a minisign public-key file: a comment line and the key line.
    if (key->size() != 152 || !is_base64(*key))
        return fail(texts::update_setting_invalid(kUpdatePublicKeySetting.key));
    return UpdaterSettings{*origin + config.updater.endpoint_path, std::move(*key)};
}

}  // namespace qv::shell
