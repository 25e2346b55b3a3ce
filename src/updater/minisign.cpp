/*
 * Turns the text forms of a minisign key and signature into fixed-size arrays, then checks a
 * message against them with libsodium. Both parsers split the text into lines, decode Base64
 * strictly and check the exact byte count before copying fields out by offset. Verification takes
 * only parsed values, and compares key ids before it does any signature arithmetic.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "util/texts.hpp"

namespace qv::updater {
namespace {

bool sodium_ready() {
    // sodium_init gives 0 the first time, 1 when already initialised and -1 on failure. The static
    // keeps that one answer for the whole process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The lines are views into `text`, which must outlive them. A final newline adds no empty line:
// "a\nb\n" gives two lines, while "a\n\nb" gives three.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Reads exactly N bytes without a check of its own, so callers must have verified the length
// beforehand.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (!sodium_ready()) return fail("libsodium no disponible");
    // Four characters carry three bytes, and the extra 3 covers a partial group: 56 characters get
    // 45 bytes of room for the 42 they decode to.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are ignored, so even a line break is refused. Decoding can stop early at a
    // foreign character and still return 0; comparing `end` with the end of the text catches that.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return fail("Base64 no válido");
    out.resize(length);
    return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view key_line) {
    const auto bytes = decode_base64(key_line);
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key.
    if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0)
        return fail(texts::update_setting_invalid("update_public_key"));
    MinisignPublicKey key;
    copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_into(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

// There are two layers of Base64: the outer one gives the file's text, and its second line is
// decoded again as the key.
Result<MinisignPublicKey> parse_public_key_setting(std::string_view setting) {
    const auto file = decode_base64(setting);
    if (!file) return fail(texts::update_setting_invalid("update_public_key"));
    const auto lines = lines_of(*file);
    // The comment line is not part of the key; only the line after it counts.
    if (lines.size() < 2 || lines[0].rfind("untrusted comment:", 0) != 0)
        return fail(texts::update_setting_invalid("update_public_key"));
    return parse_minisign_public_key(lines[1]);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
        return fail(texts::update_signature_unreadable());
    const auto signature = decode_base64(lines[1]);
    const auto global = decode_base64(lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The global
    // signature has no header, just its 64 bytes.
    if (!signature || signature->size() != 74 || !global || global->size() != 64)
        return fail(texts::update_signature_unreadable());
    const auto algorithm = signature->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return fail(texts::update_signature_unreadable());
    MinisignSignature parsed;
    parsed.prehashed = algorithm == "ED";
    copy_into(parsed.key_id, std::string_view(*signature).substr(2, 8));
    copy_into(parsed.signature, std::string_view(*signature).substr(10, 64));
    parsed.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    copy_into(parsed.global_signature, *global);
    return parsed;
}

Outcome verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                        std::string_view message) {
    if (!sodium_ready()) return fail(texts::update_signature_invalid());
    // The id only selects the key and proves nothing by itself; testing it first lets a different
    // key be reported apart from a bad signature.
    if (signature.key_id != key.key_id) return fail(texts::update_signature_other_key());

    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    const unsigned char* signed_bytes = reinterpret_cast<const unsigned char*>(message.data());
    std::size_t signed_size = message.size();
    if (signature.prehashed) {
        // The digest fills all 64 bytes of the array; a shorter length would give a different
        // hash, not a prefix of this one.
        crypto_generichash(digest.data(), digest.size(), signed_bytes, signed_size, nullptr, 0);
        signed_bytes = digest.data();
        signed_size = digest.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes, signed_size, key.key.data()) !=
        0)
        return fail(texts::update_signature_invalid());

    // The global signature covers the 64 raw signature bytes followed directly by the comment
    // text, without its prefix or line break: a 20-byte comment makes an 84-byte message.
    std::vector<unsigned char> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0)
        return fail(texts::update_signature_invalid());
    return success();
}

}  // namespace qv::updater
