/*
 * Runs build_obs_request over two tables without any connection to OBS: commands it must turn into
 * a request type and JSON data, and commands it must refuse with an exact message. Both tables
 * reach it through settings_with, which fills in just the fields that the rows vary. Expected data
 * and errors are compared as whole strings, so a change of spacing, key or wording fails the row.
 */
#include "obs/commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::obs {
namespace {

// A scene or source left out stays nullopt, which is different from a blank string: "   " counts
// as given.
ObsSettings settings_with(std::string command, std::optional<std::string> scene = std::nullopt,
                          std::optional<std::string> source = std::nullopt) {
    ObsSettings settings;
    settings.command = std::move(command);
    settings.scene = std::move(scene);
    settings.source = std::move(source);
    return settings;
}

TEST(BuildObsRequest, MapsEveryCommandOfTheTable) {
    struct Case {
        const char* command;
        std::optional<std::string> scene;
        std::optional<std::string> source;
        const char* request_type;
        const char* request_data;
    };
    // With no source, toggle_mute_mic falls back to "Mic/Aux"; with " Micrófono " the name goes
    // out with its blanks untouched.
    const Case cases[] = {
        {"set_scene", "Juego", std::nullopt, "SetCurrentProgramScene", R"({"sceneName":"Juego"})"},
        {"set_scene", "   ", std::nullopt, "SetCurrentProgramScene", R"({"sceneName":"   "})"},
        {"toggle_stream", "ignored", "ignored", "ToggleStream", "{}"},
        {"toggle_record", std::nullopt, std::nullopt, "ToggleRecord", "{}"},
        {"toggle_record_pause", std::nullopt, std::nullopt, "ToggleRecordPause", "{}"},
        {"toggle_replay_buffer", std::nullopt, std::nullopt, "ToggleReplayBuffer", "{}"},
        {"save_replay", std::nullopt, std::nullopt, "SaveReplayBuffer", "{}"},
        {"toggle_virtualcam", std::nullopt, std::nullopt, "ToggleVirtualCam", "{}"},
        {"trigger_transition", std::nullopt, std::nullopt, "TriggerStudioModeTransition", "{}"},
        {"toggle_mute_mic", std::nullopt, std::nullopt, "ToggleInputMute", R"({"inputName":"Mic/Aux"})"},
        {"toggle_mute_mic", std::nullopt, " Micrófono ", "ToggleInputMute", R"({"inputName":" Micrófono "})"},
        {"toggle_mute_desktop", std::nullopt, std::nullopt, "ToggleInputMute",
         R"({"inputName":"Desktop Audio"})"},
        {"toggle_mute_desktop", std::nullopt, "Altavoces", "ToggleInputMute", R"({"inputName":"Altavoces"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto request = build_obs_request(settings_with(c.command, c.scene, c.source));
        // ASSERT leaves the test here, because the lines below read the request through the
        // result.
        ASSERT_TRUE(request.ok()) << request.error();
        EXPECT_EQ(request->request_type, c.request_type);
        EXPECT_EQ(request->request_data.dump(), c.request_data);
    }
    // The rows above use ten different commands, so a command added to the table fails here until
    // this count changes too.
    EXPECT_EQ(obs_commands.size(), 10u);
}

TEST(BuildObsRequest, RefusesUnknownCommandsAndMissingScenes) {
    struct Case {
        const char* command;
        const char* error;
    };
    // Names match exactly, and the message repeats the input unchanged: " toggle_stream" leaves
    // two blanks after the colon.
    const Case cases[] = {
        {"set_scene", "falta el nombre de la escena"},
        {"Toggle_Stream", "comando OBS desconocido: Toggle_Stream"},  // case counts
        {" toggle_stream", "comando OBS desconocido:  toggle_stream"},
        {"StartStream", "comando OBS desconocido: StartStream"},  // OBS's own names are not commands
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto request = build_obs_request(settings_with(c.command));
        ASSERT_FALSE(request.ok());
        EXPECT_EQ(request.error(), c.error);
    }
}

}  // namespace
}  // namespace qv::obs
