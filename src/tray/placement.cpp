#include "tray/placement.hpp"

namespace qv::tray {
namespace {

int not_negative(int value) {
    return value <= 0 ? 0 : value;
}

}  // namespace

Point tray_menu_position_at_icon(const IconRect& icon, std::optional<Size> outer_size) {
    const Size size = outer_size.value_or(TRAY_MENU_SIZE);
    // C++ division truncates toward zero, as the placement rule asks for each half.
    const int x = icon.x + icon.width / 2 - size.width / 2;
    const int y = icon.y - size.height - TRAY_MENU_MARGIN_PX;
    return {not_negative(x), not_negative(y)};
}

Point tray_menu_position_at_corner(Size screen, std::optional<Size> outer_size) {
    const Size size = outer_size.value_or(TRAY_MENU_SIZE);
    return {not_negative(screen.width - size.width - TRAY_MENU_MARGIN_PX),
            not_negative(screen.height - size.height - TRAY_MENU_MARGIN_PX)};
}

}  // namespace qv::tray
