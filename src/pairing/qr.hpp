// QR codes of the pairing addresses, drawn as SVG documents for the desktop pages.
#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qv::pairing {

// Error correction is always level M: the encoder's habit of raising the level when the data leaves
// room would change the code the desktop shows for the same text. The image is at least 240 pixels
// square with a quiet zone of 4 modules. Fails with the encoder's own text when the text does not fit
// in any QR version.
Result<std::string> render_qr_svg(std::string_view text);

}  // namespace qv::pairing
