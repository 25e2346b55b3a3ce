// The program's own icon, drawn in code so that the binary needs no image file beside it.
#pragma once

#include <cstdint>
#include <vector>

namespace qv::shell {

// Straight (not premultiplied) RGBA, row by row, size × size pixels.
struct IconImage {
    int size = 0;
    std::vector<std::uint8_t> rgba;
};

// X11 has no system icon size; tray and window icons are asked for at this size.
inline constexpr int kDefaultIconSize = 32;

// A rounded dark tile with the accent ring of the brand; any size from 1 up.
IconImage draw_default_icon(int size = kDefaultIconSize);

}  // namespace qv::shell
