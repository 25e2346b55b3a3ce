/*
 * Binds every operation on the OBS password to one target name, so that setting, clearing and
 * checking reach the same entry; both other setters forward to set_obs_password, where empty text
 * means deletion.
 */
#include "obs/password_store.hpp"

namespace qv::obs {

Outcome set_obs_password(CredentialStore& store, std::string_view password) {
    if (password.empty()) return delete_credential(store, kObsCredentialTarget);
    return write_credential(store, kObsCredentialTarget, password);
}

Outcome store_obs_password(CredentialStore& store, std::string_view password) {
    return set_obs_password(store, password);
}

Outcome obs_set_password(CredentialStore& store, std::string_view password) {
    return set_obs_password(store, password);
}

bool obs_password_status(CredentialStore& store) {
    return read_credential(store, kObsCredentialTarget).has_value();
}

}  // namespace qv::obs
