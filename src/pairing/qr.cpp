/*
 * Encodes a text as a QR code and writes it out as one SVG string. The text becomes segments, the
 * encoder picks the smallest version that holds them, and the dark modules are then walked row by
 * row into a single path. The encoder reports a text that is too long by throwing, which the
 * render turns into a failed result.
 */
#include "pairing/qr.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <qrcodegen.hpp>

namespace qv::pairing {

namespace {

constexpr int kQuietZone = 4;
constexpr int kMinImagePixels = 240;

std::vector<qrcodegen::QrSegment> segments_of(std::string_view text) {
    // The encoder's mode choice reads a C string; a text with a NUL inside goes in as bytes whole.
    if (text.find('\0') != std::string_view::npos) {
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        return {qrcodegen::QrSegment::makeBytes(bytes)};
    }
    // The view need not end in a NUL, but the encoder's C string must, hence the copy.
    const std::string owned(text);
    return qrcodegen::QrSegment::makeSegments(owned.c_str());
}

}  // namespace

Result<std::string> render_qr_svg(std::string_view text) {
    try {
        const auto code = qrcodegen::QrCode::encodeSegments(
            segments_of(text), qrcodegen::QrCode::Ecc::MEDIUM, qrcodegen::QrCode::MIN_VERSION,
            qrcodegen::QrCode::MAX_VERSION, -1, /*boostEcl=*/false);
        const int modules = code.getSize() + 2 * kQuietZone;
        // Rounds up so that the side reaches the minimum: 21 modules and two margins make 29, (240
        // + 28) / 29 gives 9, and the image is 261 pixels wide.
        const int scale = std::max(1, (kMinImagePixels + modules - 1) / modules);
        const std::string side = std::to_string(scale * modules);
        const std::string step = std::to_string(scale);

        std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + side + "\" height=\"" +
               side + "\" viewBox=\"0 0 " + side + " " + side + "\" shape-rendering=\"crispEdges\">";
        svg += "<rect x=\"0\" y=\"0\" width=\"" + side + "\" height=\"" + side + "\" fill=\"#ffffff\"/>";
        svg += "<path fill=\"#0a0a0a\" d=\"";
        for (int y = 0; y < code.getSize(); ++y) {
            for (int x = 0; x < code.getSize(); ++x) {
                if (!code.getModule(x, y)) continue;
                // A closed square in relative steps, shifted by the margin; light modules are left
                // to the white background.
                svg += 'M' + std::to_string((x + kQuietZone) * scale) + ' ' +
                       std::to_string((y + kQuietZone) * scale) + 'h' + step + 'v' + step + "h-" + step + 'z';
            }
        }
        svg += "\"/></svg>\n";
        return svg;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace qv::pairing
