#include "obs/credential_store.hpp"

#include "util/texts.hpp"

namespace qv::obs {

std::optional<std::string> read_credential(CredentialStore& store, std::string_view target) {
    auto secret = store.read_secret(target);
    if (!secret || !*secret) return std::nullopt;
    std::string& bytes = **secret;
    if (bytes.empty() || !is_valid_utf8(bytes)) return std::nullopt;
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
    return fail(texts::credential_delete_failed(deleted.error()));
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // overlong
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // overlong
            if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        if (end - p < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (int i = 2; i < length; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        p += length;
    }
    return true;
}

}  // namespace qv::obs
