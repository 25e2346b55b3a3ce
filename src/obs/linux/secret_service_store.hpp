// The credential store on the desktop's Secret Service (GNOME Keyring, KWallet): one item per target in
// the default (login) collection, which persists across log-ins of this user on this PC only.
#pragma once

#include <memory>

#include "obs/credential_store.hpp"

namespace qv::obs {

// Items carry the attributes `target` and `user` and the target as label. Lookups and deletions match
// on `target` alone, whichever program stored the item, so that a target names one entry as it does
// in other credential managers. Calls are synchronous D-Bus round trips; without a Secret Service on
// the session bus they fail with the bus's own text.
class SecretServiceStore final : public CredentialStore {
  public:
    Result<std::optional<std::string>> read_secret(std::string_view target) override;
    Outcome write_secret(std::string_view target, std::string_view user, std::string_view secret) override;
    Outcome delete_secret(std::string_view target) override;
};

std::shared_ptr<CredentialStore> make_secret_service_store();

}  // namespace qv::obs
