// Feeds arbitrary bytes to the minisign readers: a signature file comes with the (unsigned) manifest,
// so its bytes are anyone's. A file that reads must still never verify against a key it was not made
// with, and reading it may not crash whatever the lengths and Base64 inside say.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/minisign.hpp"

namespace {

// A fixed key that signed nothing: nothing the fuzzer writes can carry a valid signature by it.
qv::updater::MinisignPublicKey unrelated_key() {
    qv::updater::MinisignPublicKey key;
    for (std::size_t i = 0; i < key.key.size(); ++i) key.key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)qv::updater::decode_base64(text);
    (void)qv::updater::parse_minisign_public_key(text);
    (void)qv::updater::parse_public_key_setting(text);

    const auto signature = qv::updater::parse_minisign_signature(text);
    if (!signature.ok()) return 0;
    auto key = unrelated_key();
    key.key_id = signature->key_id;  // get past the key-id check to the signature checks themselves
    if (qv::updater::verify_minisign(key, *signature, text).ok()) __builtin_trap();
    return 0;
}
