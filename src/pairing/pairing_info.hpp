// What the desktop shows to pair a phone: the pairing address, its QR code and the token, plus the
// address of a phone app served by a development server on the same PC.
#pragma once

#include <string>
#include <string_view>

#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::pairing {

// Made once at start-up and valid until the process ends; a restart invalidates every code shown.
inline std::string new_pairing_token() {
    return ids::new_pairing_token();
}

struct PairingInfo {
    std::string url;
    std::string qr_svg;
    std::string pairing_token;
    std::string expo_qr_svg;  // empty when that code could not be made
    std::string expo_url;
    bool operator==(const PairingInfo&) const = default;
};

void serialize_pairing_info(const PairingInfo& info, JsonWriter& out);

// "exp://" + the host of `base_url` + ":8081": every leading "http://" removed, then cut before the
// first ':'. The port is the development server's, not the hub's.
std::string expo_url_for(std::string_view base_url);

// Built anew on every call from the values the hub holds; fails only when the pairing address itself
// cannot be encoded (with the encoder's text).
Result<PairingInfo> make_pairing_info(std::string_view base_url, std::string_view pairing_token);

}  // namespace qv::pairing
