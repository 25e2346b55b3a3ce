// The OBS command table: the command names an OBS button stores, and the WebSocket request each one sends.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "obs/settings.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::obs {

struct ObsCommand {
    std::string_view command;       // compared exactly, case and all
    std::string_view request_type;  // OBS's request type
    enum class Data { None, Scene, Input } data = Data::None;
    std::string_view default_input;  // for Data::Input when the button names no source
};

inline constexpr std::array<ObsCommand, 10> obs_commands{{
    {"set_scene", "SetCurrentProgramScene", ObsCommand::Data::Scene, ""},
    {"toggle_stream", "ToggleStream", ObsCommand::Data::None, ""},
    {"toggle_record", "ToggleRecord", ObsCommand::Data::None, ""},
    {"toggle_record_pause", "ToggleRecordPause", ObsCommand::Data::None, ""},
    {"toggle_replay_buffer", "ToggleReplayBuffer", ObsCommand::Data::None, ""},
    {"save_replay", "SaveReplayBuffer", ObsCommand::Data::None, ""},
    {"toggle_virtualcam", "ToggleVirtualCam", ObsCommand::Data::None, ""},
    {"trigger_transition", "TriggerStudioModeTransition", ObsCommand::Data::None, ""},
    {"toggle_mute_mic", "ToggleInputMute", ObsCommand::Data::Input, "Mic/Aux"},
    {"toggle_mute_desktop", "ToggleInputMute", ObsCommand::Data::Input, "Desktop Audio"},
}};

struct ObsRequest {
    std::string request_type;
    json request_data = json::object();  // always an object, empty when the request has no data
};

// Pure: no input or output.
Result<ObsRequest> build_obs_request(const ObsSettings& settings);

}  // namespace qv::obs
