/*
 * Turns the settings file and the environment variables into one DiscordSettings, or into the
 * first error met. load_discord_settings reads the file once, looks up each setting with the
 * variable ahead of the file, then has token_origin_of reduce the host text to an origin. That
 * last step takes only a narrow form, because the client secret is sent to the result. Nothing is
 * kept between calls, so a later load sees later edits.
 */
#include "discord/discord_settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "platform/data_dir.hpp"
#include "util/json.hpp"
#include "util/settings_file.hpp"
#include "util/texts.hpp"

namespace qv::discord {
namespace {

// The members of the file, or an empty object when there is no file.

Result<std::string> setting(const json& file, const EnvLookup& env, const SettingName& name,
                            const std::string& shown_file) {
    // A variable that is set but empty counts as unset. A filled one returns before the file's
    // member is looked at, so it also covers a member of the wrong type.
    if (const auto value = env(name.env); value && !value->empty()) return *value;
    const auto member = file.find(name.key);
    if (member != file.end()) {
        // A number or null is reported as invalid, while an empty string falls through and is
        // reported as missing.
        if (!member->is_string()) return fail(texts::discord_setting_invalid(name.key));
        if (!member->get_ref<const std::string&>().empty()) return member->get<std::string>();
    }
    return fail(texts::discord_setting_missing(name.key, shown_file, name.env));
}

bool is_port(std::string_view text) {
    return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char ch) {
        return std::isdigit(static_cast<unsigned char>(ch));
    });
}

// The host part of "host[:port]", where the host is a name (letters, digits, ".", "-", "_") or a
// bracketed IPv6 address; nothing when the text is not of that form.
std::optional<std::string_view> authority_host(std::string_view text) {
    std::string_view host;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        // The brackets stay part of the host, as is_loopback_host expects: "[::1]:8443" gives host
        // "[::1]" and rest ":8443".
        host = text.substr(0, close + 1);
        rest = text.substr(close + 1);
        const auto inner = host.substr(1, host.size() - 2);
        const bool is_address = std::all_of(inner.begin(), inner.end(), [](char ch) {
            return std::isxdigit(static_cast<unsigned char>(ch)) || ch == ':' || ch == '.';
        });
        if (!is_address) return std::nullopt;
    } else {
        const auto colon = text.find(':');
        host = text.substr(0, colon);
        // substr throws when its start is npos, so a text without a colon needs its own case.
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
        const bool is_name = !host.empty() && std::all_of(host.begin(), host.end(), [](char ch) {
            const auto c = static_cast<unsigned char>(ch);
            return (c < 0x80 && std::isalnum(c)) || ch == '.' || ch == '-' || ch == '_';
        });
        if (!is_name) return std::nullopt;
    }
    // Refuses a colon with no digits after it, and text after a bracket that is not a port, as in
    // "[::1]x".
    if (!rest.empty() && (rest.front() != ':' || !is_port(rest.substr(1)))) return std::nullopt;
    return host;
}

bool is_loopback_host(std::string_view host) {
    if (host == "[::1]" || host == "localhost") return true;
    // 127.0.0.0/8, written as four decimal parts.
    if (host.substr(0, 4) != "127.") return false;
    int dots = 0;
    for (char ch : host) {
        if (ch == '.') {
            ++dots;
        } else if (!std::isdigit(static_cast<unsigned char>(ch))) {
            return false;
        }
    }
    // Counting dots alone would let through "127.0.0." and "127..0.1", which have an empty part;
    // "127.1" fails on the count.
    return dots == 3 && host.back() != '.' && host.find("..") == std::string_view::npos;
}

}  // namespace

std::optional<std::filesystem::path> settings_file_path(const EnvLookup& env) {
    const auto config = config_home(env);
    if (!config) return std::nullopt;
    return *config / platform::kAppIdentifier / "settings.json";
}

Result<std::string> token_origin_of(std::string_view host_setting) {
    std::string_view value = host_setting;
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    constexpr std::string_view kHttps = "https://";
    constexpr std::string_view kHttp = "http://";
    const bool is_http = value.substr(0, kHttp.size()) == kHttp;
    const bool is_https = value.substr(0, kHttps.size()) == kHttps;
    const auto authority = is_http    ? value.substr(kHttp.size())
                           : is_https ? value.substr(kHttps.size())
                                      : value;
    const auto host = authority_host(authority);
    if (!host) return fail(texts::discord_setting_invalid(kTokenHostSetting.key));
    if (is_http && !is_loopback_host(*host)) return fail(texts::discord_token_host_insecure(value));
    return (is_http ? std::string(kHttp) : std::string(kHttps)) + std::string(authority);
}

Result<DiscordSettings> load_discord_settings(const EnvLookup& env) {
    const auto path = settings_file_path(env);
    auto file = read_settings_file(path);
    // An unusable file fails the load even when the variables supply all three settings.
    if (!file) return file.failure();
    const std::string shown = path ? path->string() : std::string("settings.json");

    auto client_id = setting(*file, env, kClientIdSetting, shown);
    if (!client_id) return client_id.failure();
    auto client_secret = setting(*file, env, kClientSecretSetting, shown);
    if (!client_secret) return client_secret.failure();
    auto host = setting(*file, env, kTokenHostSetting, shown);
    if (!host) return host.failure();
    auto origin = token_origin_of(*host);
    if (!origin) return origin.failure();
    return DiscordSettings{std::move(*client_id), std::move(*client_secret), std::move(*origin)};
}

}  // namespace qv::discord
