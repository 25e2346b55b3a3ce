/*
 * Checks where the tray menu's window goes: above the tray icon or, from the screen size alone, in
 * the bottom right corner. Two tables of plain numbers feed the two position functions and compare
 * the top-left point that comes back. Both functions use 260 x 320 when the outer size is missing,
 * and turn a negative coordinate into 0.
 */
#include "tray/placement.hpp"

#include <gtest/gtest.h>

namespace qv::tray {
namespace {

TEST(TrayMenuPlacement, AboveTheIconCentredAndNeverNegative) {
    struct Case {
        const char* name;
        IconRect icon;
        std::optional<Size> outer;
        Point expected;
    };
    // x is icon.x + width / 2 - outer width / 2, and y is icon.y - 8 - outer height: 1800 + 12 -
    // 195 = 1617, 1040 - 8 - 480 = 552. No screen size goes in, so the right edge cannot be
    // respected.
    const Case cases[] = {
        {"taskbar at the bottom", {1800, 1040, 24, 40}, Size{390, 480}, {1617, 552}},
        {"size unreadable: 260 x 320", {1800, 1040, 24, 40}, std::nullopt, {1682, 712}},
        {"pointer as the icon (size 0)", {1000, 1070, 0, 0}, Size{260, 320}, {870, 742}},
        {"odd sizes: halves truncated, then x clamped", {101, 500, 25, 25}, Size{261, 99}, {0, 393}},
        {"taskbar at the top: y becomes 0", {1800, 0, 24, 40}, Size{260, 320}, {1682, 0}},
        {"icon at the left edge: x becomes 0", {10, 1040, 24, 40}, Size{260, 320}, {0, 712}},
        {"no clamp at the right edge", {1915, 1040, 24, 40}, Size{260, 320}, {1797, 712}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tray_menu_position_at_icon(c.icon, c.outer), c.expected);
    }
    // The same odd sizes further right: 301 + 12 - 130 (the halves of 25 and 261, truncated).
    EXPECT_EQ(tray_menu_position_at_icon({301, 500, 25, 25}, Size{261, 99}), (Point{183, 393}));
}

TEST(TrayMenuPlacement, AtTheCornerEightPixelsFromTheEdges) {
    struct Case {
        const char* name;
        Size screen;
        std::optional<Size> outer;
        Point expected;
    };
    // Screen - outer - 8 per axis: 1920 - 260 - 8 = 1652. A width of 200 gives -68, clamped to 0;
    // 268 reaches 0 by itself.
    const Case cases[] = {
        {"full HD", {1920, 1080}, Size{260, 320}, {1652, 752}},
        {"size unreadable", {1920, 1080}, std::nullopt, {1652, 752}},
        {"larger window", {1920, 1080}, Size{390, 480}, {1522, 592}},
        {"screen smaller than the window", {200, 300}, Size{260, 320}, {0, 0}},
        {"exactly zero", {268, 328}, Size{260, 320}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tray_menu_position_at_corner(c.screen, c.outer), c.expected);
    }
}

}  // namespace
}  // namespace qv::tray
