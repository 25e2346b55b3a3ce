/*
 * Reads the manifest text and decides whether it offers this program an update. The checks run in
 * a fixed order: JSON, version, platform entry, package address, signature encoding. The first
 * that fails ends the reading with an error text, while a version that is not newer or a platform
 * without an entry ends it with an empty result, which is no error. The signature is only decoded
 * here; nothing in this step checks it against a key.
 */
#include "updater/update_manifest.hpp"

#include "updater/minisign.hpp"
#include "util/json.hpp"
#include "util/texts.hpp"

namespace qv::updater {
namespace {

// The result points into `object`, so it must not outlive it. A value that is not an object counts
// as having no member.
const json* member_of(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A member of another type looks the same as an absent one, so `"version": 2` is reported as
// missing.
const std::string* string_member(const json& object, const char* key) {
    const json* value = member_of(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The package must come over https; plain http is taken only from this machine (tests).
bool is_allowed_package_url(std::string_view url) {
    if (url.rfind("https://", 0) == 0) return url.size() > 8;
    if (url.rfind("http://", 0) != 0) return false;
    const auto authority = url.substr(7, url.find_first_of("/?#", 7) - 7);
    const auto host =
        authority.rfind("[::1]", 0) == 0 ? authority.substr(0, 5) : authority.substr(0, authority.find(':'));
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

std::string_view platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

Result<std::optional<UpdateDescription>> read_update_manifest(std::string_view body,
                                                              const shell::SemVer& current,
                                                              std::string_view platform) {
    auto manifest = read_json(body);
    if (!manifest) return fail(texts::update_manifest_invalid(manifest.error()));
    const std::string* version = string_member(*manifest, "version");
    if (version == nullptr) return fail(texts::update_manifest_invalid("falta 'version'"));
    const auto offered = shell::parse_semver(*version);
    if (!offered) return fail(texts::update_manifest_invalid("versión no válida: " + *version));
    // Decided before `platforms` is read: a manifest with the running version or an older one
    // gives an empty result even if the rest is malformed.
    if (!(*offered > current)) return std::optional<UpdateDescription>();

    const json* platforms = member_of(*manifest, "platforms");
    if (platforms == nullptr || !platforms->is_object())
        return fail(texts::update_manifest_invalid("falta 'platforms'"));
    const json* entry = member_of(*platforms, std::string(platform).c_str());
    if (entry == nullptr) return std::optional<UpdateDescription>();  // nothing for this platform
    const std::string* url = string_member(*entry, "url");
    const std::string* signature = string_member(*entry, "signature");
    if (url == nullptr || signature == nullptr)
        return fail(texts::update_manifest_invalid("falta 'url' o 'signature' de " + std::string(platform)));
    if (!is_allowed_package_url(*url))
        return fail(texts::update_manifest_invalid("dirección del paquete no permitida: " + *url));
    auto signature_file = decode_base64(*signature);
    if (!signature_file) return fail(texts::update_signature_unreadable());
    // The texts are copied because the pointers lead into the local `manifest`.
    return std::optional<UpdateDescription>(UpdateDescription{*version, *url, std::move(*signature_file)});
}

}  // namespace qv::updater
