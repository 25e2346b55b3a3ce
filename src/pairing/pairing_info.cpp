/*
 * Assembles what the desktop displays for pairing and writes it as JSON. The pairing address
 * carries the token as a query parameter and is then drawn as a QR code, so scanning it gives a
 * phone both. A failure to draw that code ends the call, while the development code is left empty
 * if it fails.
 */
#include "pairing/pairing_info.hpp"

#include "pairing/qr.hpp"

namespace qv::pairing {

void serialize_pairing_info(const PairingInfo& info, JsonWriter& out) {
    out.begin_object()
        .member("url", info.url)
        .member("qr_svg", info.qr_svg)
        .member("pairing_token", info.pairing_token)
        .member("expo_qr_svg", info.expo_qr_svg)
        .member("expo_url", info.expo_url)
        .end_object();
}

std::string expo_url_for(std::string_view base_url) {
    constexpr std::string_view kScheme = "http://";
    std::string_view host = base_url;
    while (host.substr(0, kScheme.size()) == kScheme) host.remove_prefix(kScheme.size());
    host = host.substr(0, host.find(':'));
    return "exp://" + std::string(host) + ":8081";
}

Result<PairingInfo> make_pairing_info(std::string_view base_url, std::string_view pairing_token) {
    PairingInfo info;
    info.url = std::string(base_url) + "/?token=" + std::string(pairing_token);
    auto qr = render_qr_svg(info.url);
    if (!qr) return qr.failure();
    info.qr_svg = std::move(*qr);
    info.expo_url = expo_url_for(base_url);
    // Only a convenience for development: without its code the pairing still works.
    auto expo_qr = render_qr_svg(info.expo_url);
    if (expo_qr) info.expo_qr_svg = std::move(*expo_qr);
    info.pairing_token = std::string(pairing_token);
    return info;
}

}  // namespace qv::pairing
