// Test pictures made on the spot: PNG files of a given size whose pixels vary (so that even small ones
// are larger than a placeholder), and icon files holding a PNG or a classic bitmap.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string>

namespace qv::testing {

// A picture of width × height with varied pixels, saved by gdk-pixbuf in `type` ("png", "jpeg", "bmp",
// "ico").
inline std::string picture_of_size(int width, int height, const char* type) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x) {
            seed = seed * 1103515245u + 12345u;
            pixels[y * stride + x] = static_cast<guchar>(seed >> 16);
        }
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

inline std::string png_of_size(int width, int height) {
    return picture_of_size(width, height, "png");
}

// The width and height in a PNG's header.
inline std::pair<int, int> png_size(const std::string& png) {
    const auto be32 = [&](std::size_t i) {
        return static_cast<int>(
            static_cast<unsigned char>(png[i]) << 24 | static_cast<unsigned char>(png[i + 1]) << 16 |
            static_cast<unsigned char>(png[i + 2]) << 8 | static_cast<unsigned char>(png[i + 3]));
    };
    return {be32(16), be32(20)};
}

inline void append_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An icon file with one entry: `png` as it is.
inline std::string ico_with_png(const std::string& png, int side) {
    std::string ico;
    append_le(ico, 0, 2);
    append_le(ico, 1, 2);
    append_le(ico, 1, 2);
    ico += static_cast<char>(side >= 256 ? 0 : side);
    ico += static_cast<char>(side >= 256 ? 0 : side);
    append_le(ico, 0, 2);
    append_le(ico, 1, 2);
    append_le(ico, 32, 2);
    append_le(ico, static_cast<std::uint32_t>(png.size()), 4);
    append_le(ico, 22, 4);
    return ico + png;
}

// An icon file with one classic 32-bit bitmap entry of side × side pixels.
inline std::string ico_with_bitmap(int side) {
    std::string image;
    append_le(image, 40, 4);
    append_le(image, static_cast<std::uint32_t>(side), 4);
    append_le(image, static_cast<std::uint32_t>(side * 2), 4);  // the colour rows and the mask rows
    append_le(image, 1, 2);
    append_le(image, 32, 2);
    append_le(image, 0, 4);
    const std::uint32_t mask_row = static_cast<std::uint32_t>(((side + 31) / 32) * 4);
    append_le(image,
              static_cast<std::uint32_t>(side * side * 4) + mask_row * static_cast<std::uint32_t>(side), 4);
    append_le(image, 0, 4);
    append_le(image, 0, 4);
    append_le(image, 0, 4);
    append_le(image, 0, 4);
    for (int i = 0; i < side * side; ++i)
        append_le(image, 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8), 4);
    image += std::string(mask_row * static_cast<std::uint32_t>(side), '\0');
    std::string ico;
    append_le(ico, 0, 2);
    append_le(ico, 1, 2);
    append_le(ico, 1, 2);
    ico += static_cast<char>(side);
    ico += static_cast<char>(side);
    append_le(ico, 0, 2);
    append_le(ico, 1, 2);
    append_le(ico, 32, 2);
    append_le(ico, static_cast<std::uint32_t>(image.size()), 4);
    append_le(ico, 22, 4);
    return ico + image;
}

}  // namespace qv::testing
