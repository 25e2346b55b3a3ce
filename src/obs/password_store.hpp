// The one OBS WebSocket password of this PC user, shared by every OBS button and kept in the credential
// store, never in the database.
#pragma once

#include <string_view>

#include "obs/credential_store.hpp"
#include "util/result.hpp"

namespace qv::obs {

inline constexpr std::string_view kObsCredentialTarget = "Quorvane/obs-websocket";

// Stores a non-empty password as given (not trimmed); an empty one removes the entry, so a stored
// password is never empty.
Outcome set_obs_password(CredentialStore& store, std::string_view password);
// The same operation, for a caller that keeps its own copy of the text (moving a button's old password in).
Outcome store_obs_password(CredentialStore& store, std::string_view password);

// Bodies of the desktop commands: obs_set_password answers null or the store's error text;
// obs_password_status never fails.
Outcome obs_set_password(CredentialStore& store, std::string_view password);
bool obs_password_status(CredentialStore& store);

}  // namespace qv::obs
