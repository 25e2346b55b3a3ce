// Our RGBA icon as a wx image (wx keeps colour and alpha in two planes).
#pragma once

#include <wx/image.h>

#include "shell/default_icon.hpp"

namespace qv::shell {

inline wxImage to_wx_image(const IconImage& icon) {
    wxImage picture(icon.size, icon.size, false);
    picture.InitAlpha();
    unsigned char* rgb = picture.GetData();
    unsigned char* alpha = picture.GetAlpha();
    const size_t pixels = static_cast<size_t>(icon.size) * icon.size;
    for (size_t i = 0; i < pixels; ++i) {
        rgb[i * 3] = icon.rgba[i * 4];
        rgb[i * 3 + 1] = icon.rgba[i * 4 + 1];
        rgb[i * 3 + 2] = icon.rgba[i * 4 + 2];
        alpha[i] = icon.rgba[i * 4 + 3];
    }
    return picture;
}

}  // namespace qv::shell
