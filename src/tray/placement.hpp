// Where the tray mini-menu goes: centred just above the tray icon, or in the bottom-right corner of the
// primary display. Physical pixels, signed 32-bit arithmetic.
#pragma once

#include <optional>

namespace qv::tray {

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The icon's rectangle as the tray reports it.
struct IconRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Creation size of the mini-menu (logical pixels), and the outer size assumed, in physical pixels, when
// the window cannot report its own.
inline constexpr Size TRAY_MENU_SIZE{260, 320};
// Gap above the icon; margin from the right and bottom edges at the corner.
inline constexpr int TRAY_MENU_MARGIN_PX = 8;

// x = icon centre − half the width (each half truncated toward zero), y = icon top − height − margin;
// a coordinate at or below zero becomes 0. No clamp at the right or bottom edge.
Point tray_menu_position_at_icon(const IconRect& icon, std::optional<Size> outer_size);

// x = W − w − margin, y = H − h − margin; a coordinate at or below zero becomes 0.
Point tray_menu_position_at_corner(Size screen, std::optional<Size> outer_size);

}  // namespace qv::tray
