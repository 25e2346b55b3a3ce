#include "obs/settings.hpp"

#include "obs/password_store.hpp"
#include "util/json_fields.hpp"
#include "util/log.hpp"
#include "util/texts.hpp"

namespace qv::obs {

Result<ObsSettings> parse_obs_settings(const json& action_data, CredentialStore& store) {
    ObsSettings settings;
    settings.host = optional_non_empty_string(action_data, "host").value_or(kDefaultObsHost);
    // A negative number, a fraction or a text is no port: the default is used.
    settings.port = optional_count(action_data, "port").value_or(kDefaultObsPort);
    settings.url = "ws://" + settings.host + ":" + std::to_string(settings.port);

    auto command = optional_non_empty_string(action_data, "command");
    if (!command) return fail(texts::obs_missing_command());
    settings.command = std::move(*command);

    // The store's password wins. A password still kept in the action data is from before the store
    // existed: it is used and copied into the store, so later commands find it there.
    const auto stored = read_credential(store, kObsCredentialTarget);
    auto legacy = optional_non_empty_string(action_data, "password");
    if (stored) {
        settings.password = stored;
        settings.legacy_password_in_store = legacy && *legacy == *stored;
    } else if (legacy) {
        const auto moved = store_obs_password(store, *legacy);
        if (!moved) log::err_line(texts::obs_migration_failed_line(moved.error()));
        settings.legacy_password_in_store = moved.ok();
        settings.password = std::move(legacy);
    }

    settings.scene = optional_non_empty_string(action_data, "scene");
    settings.source = optional_non_empty_string(action_data, "source");
    return settings;
}

}  // namespace qv::obs
