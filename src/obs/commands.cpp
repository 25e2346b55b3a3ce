/*
 * Turns a button's settings into the one request to send by scanning obs_commands for an exact
 * name match, with the row's data kind deciding what goes into request_data.
 */
#include "obs/commands.hpp"

#include "util/texts.hpp"

namespace qv::obs {

Result<ObsRequest> build_obs_request(const ObsSettings& settings) {
    for (const auto& row : obs_commands) {
        if (row.command != settings.command) continue;
        ObsRequest request;
        request.request_type = std::string(row.request_type);
        switch (row.data) {
            case ObsCommand::Data::None:
                break;
            case ObsCommand::Data::Scene:
                if (!settings.scene) return fail(texts::obs_missing_scene());
                request.request_data["sceneName"] = *settings.scene;
                break;
            case ObsCommand::Data::Input:
                // For toggle_mute_mic, a source "Micro 2" is sent as given; without one, inputName
                // is "Mic/Aux".
                request.request_data["inputName"] = settings.source.value_or(std::string(row.default_input));
                break;
        }
        return request;
    }
    return fail(texts::obs_unknown_command(settings.command));
}

}  // namespace qv::obs
