/*
 * Puts one meaning of "no secret" and the user-facing error texts on top of whichever backend is
 * passed in.
 */
#include "obs/credential_store.hpp"

#include "util/texts.hpp"
#include "util/utf8.hpp"

namespace qv::obs {

std::optional<std::string> read_credential(CredentialStore& store, std::string_view target) {
    auto secret = store.read_secret(target);
    // The outer level is a failed read, the inner one a missing entry; both must be ruled out
    // before the double dereference.
    if (!secret || !*secret) return std::nullopt;
    std::string& bytes = **secret;
    if (bytes.empty() || !utf8::is_valid(bytes)) return std::nullopt;
    return std::move(bytes);
}

Outcome write_credential(CredentialStore& store, std::string_view target, std::string_view secret) {
    auto written = store.write_secret(target, kCredentialUser, secret);
    if (!written) return fail(texts::credential_save_failed(written.error()));
    return success();
}

Outcome delete_credential(CredentialStore& store, std::string_view target) {
    auto deleted = store.delete_secret(target);
    if (deleted) return success();
    // What matters to callers is that no secret is left to read.
    if (!read_credential(store, target)) return success();
    // The error reported is the deletion's, not that of the read that followed it.
    return fail(texts::credential_delete_failed(deleted.error()));
}

}  // namespace qv::obs
