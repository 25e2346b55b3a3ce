// The PC user's credential store: one secret per target name, kept by the desktop's secret service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qv::obs {

// The account every entry is stored under.
inline constexpr std::string_view kCredentialUser = "Quorvane";

// One backend per desktop; the rules every caller relies on (what counts as "no secret", the error
// texts, when a failed deletion still counts as done) live in the functions below, not in backends.
struct CredentialStore {
    virtual ~CredentialStore() = default;
    // The secret's bytes exactly as stored (not necessarily UTF-8); nothing when there is no entry.
    // The error is the system's own text.
    virtual Result<std::optional<std::string>> read_secret(std::string_view target) = 0;
    // Creates or replaces the entry of this target.
    virtual Outcome write_secret(std::string_view target, std::string_view user, std::string_view secret) = 0;
    // Removing an entry that does not exist succeeds.
    virtual Outcome delete_secret(std::string_view target) = 0;
};

// The secret as text; nothing when the store cannot be read, holds no entry, or holds bytes that are
// empty or not valid UTF-8. Read failures are deliberately silent: callers treat them as "no secret".
std::optional<std::string> read_credential(CredentialStore& store, std::string_view target);
// "no se pudo guardar la credencial: " + the system's text on failure.
Outcome write_credential(CredentialStore& store, std::string_view target, std::string_view secret);
// A failed deletion still succeeds when the entry can no longer be read; otherwise
// "no se pudo borrar la credencial: " + the system's text of the deletion.
Outcome delete_credential(CredentialStore& store, std::string_view target);

}  // namespace qv::obs
