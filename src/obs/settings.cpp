#include "obs/settings.hpp"

#include "obs/password_store.hpp"
#include "util/log.hpp"
#include "util/texts.hpp"

namespace qv::obs {
namespace {

// A member that is a non-empty text; white space counts as content and is kept.
std::optional<std::string> non_empty_text(const json& data, const char* key) {
    if (!data.is_object()) return std::nullopt;
    const auto found = data.find(key);
    if (found == data.end() || !found->is_string()) return std::nullopt;
    const auto& text = found->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
}

std::uint64_t port_of(const json& data) {
    if (!data.is_object()) return kDefaultObsPort;
    const auto found = data.find("port");
    if (found == data.end()) return kDefaultObsPort;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    return kDefaultObsPort;  // negative, fraction, text
}

}  // namespace

Result<ObsSettings> parse_obs_settings(const json& action_data, CredentialStore& store) {
    ObsSettings settings;
    settings.host = non_empty_text(action_data, "host").value_or(kDefaultObsHost);
    settings.port = port_of(action_data);
    settings.url = "ws://" + settings.host + ":" + std::to_string(settings.port);

    auto command = non_empty_text(action_data, "command");
    if (!command) return fail(texts::obs_missing_command());
    settings.command = std::move(*command);

    // The store's password wins. A password still kept in the action data is from before the store
    // existed: it is used and copied into the store, so later commands find it there.
    const auto stored = read_credential(store, kObsCredentialTarget);
    auto legacy = non_empty_text(action_data, "password");
    if (stored) {
        settings.password = stored;
        settings.legacy_password_in_store = legacy && *legacy == *stored;
    } else if (legacy) {
        const auto moved = store_obs_password(store, *legacy);
        if (!moved) log::err_line(texts::obs_migration_failed_line(moved.error()));
        settings.legacy_password_in_store = moved.ok();
        settings.password = std::move(legacy);
    }

    settings.scene = non_empty_text(action_data, "scene");
    settings.source = non_empty_text(action_data, "source");
    return settings;
}

}  // namespace qv::obs
