// The settings of one OBS command, read from an OBS button's action data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "obs/credential_store.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::obs {

inline constexpr const char* kDefaultObsHost = "127.0.0.1";
inline constexpr std::uint64_t kDefaultObsPort = 4455;

struct ObsSettings {
    std::string url;                       // "ws://" + host + ":" + port
    std::string host;                      // what the client connects to, beside the URL it shows
    std::uint64_t port = kDefaultObsPort;  // any non-negative integer; one above 65535 fails to connect
    std::string command;                   // never empty
    std::optional<std::string> password;   // never empty when present
    std::optional<std::string> scene;      // never empty when present
    std::optional<std::string> source;     // never empty when present
    // The action data still carries a password in clear text that the credential store now holds as
    // well, so the copy kept with the button can be dropped.
    bool legacy_password_in_store = false;
};

// Reads the credential store and, when it holds no password but the action data does, copies that
// one into it. Fails only for a missing command, before the store is touched.
Result<ObsSettings> parse_obs_settings(const json& action_data, CredentialStore& store);

}  // namespace qv::obs
