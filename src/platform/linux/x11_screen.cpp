#include "platform/linux/x11_screen.hpp"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "util/texts.hpp"

namespace qv::platform {

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

const xcb_visualtype_t* visual_of(const xcb_screen_t* screen, xcb_visualid_t id) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0; xcb_depth_next(&depths))
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == id) return visuals.data;
    return nullptr;
}

const xcb_format_t* format_of(const xcb_setup_t* setup, std::uint8_t depth) {
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it))
        if (it.data->depth == depth) return it.data;
    return nullptr;
}

// One colour channel of a pixel, scaled to 8 bits whatever the width of its mask.
struct Channel {
    std::uint32_t mask;
    int shift = 0;
    std::uint32_t max = 0;

    explicit Channel(std::uint32_t m) : mask(m) {
        if (mask == 0) return;
        while (((mask >> shift) & 1) == 0) ++shift;
        max = mask >> shift;
    }
    std::uint8_t of(std::uint32_t pixel) const {
        if (max == 0) return 0;
        return static_cast<std::uint8_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
    }
};

}  // namespace

namespace {

struct Pixels {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint8_t> rgb;  // three bytes a pixel, row after row
};

Result<Pixels> read_root(XcbLink& link, const std::string& display) {
    const xcb_setup_t* setup = link.setup();
    const xcb_screen_t& screen = link.screen();
    const xcb_visualtype_t* visual = visual_of(&screen, screen.root_visual);
    const xcb_format_t* format = format_of(setup, screen.root_depth);
    // Every desktop today runs at 24 or 32 bits per pixel in true colour; the rest is refused plainly.
    if (!visual || !format || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
        (format->bits_per_pixel != 32 && format->bits_per_pixel != 24 && format->bits_per_pixel != 16))
        return fail(texts::screenshot_failed(texts::pixel_format_unsupported(screen.root_depth)));

    // The root's size now: the connection is kept, and the setup's numbers are those of connection time.
    XcbReply<xcb_get_geometry_reply_t> geometry{
        xcb_get_geometry_reply(link.get(), xcb_get_geometry(link.get(), screen.root), nullptr)};
    if (!geometry) return fail(texts::x_connection_lost(display));
    const std::uint16_t width = geometry->width;
    const std::uint16_t height = geometry->height;
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_image_reply_t, FreeReply> image(xcb_get_image_reply(
        link.get(),
        xcb_get_image(link.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen.root, 0, 0, width, height, ~0u), &error));
    if (!image) {
        const int code = error ? error->error_code : 0;
        std::free(error);
        if (link.broken()) return fail(texts::x_connection_lost(display));
        return fail(texts::screenshot_failed(texts::x_request_refused(code)));
    }

    const std::size_t bytes_per_pixel = format->bits_per_pixel / 8;
    const std::size_t pad = format->scanline_pad;
    const std::size_t stride = (width * format->bits_per_pixel + pad - 1) / pad * pad / 8;
    const std::uint8_t* data = xcb_get_image_data(image.get());
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image.get()));
    if (length < stride * height) return fail(texts::screenshot_failed(texts::x_request_refused(0)));

    const bool big_endian = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
    Pixels pixels{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    std::uint8_t* out = pixels.rgb.data();
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = data + y * stride;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* bytes = row + x * bytes_per_pixel;
            std::uint32_t pixel = 0;
            for (std::size_t i = 0; i < bytes_per_pixel; ++i) {
                const std::size_t at = big_endian ? i : bytes_per_pixel - 1 - i;
                pixel = (pixel << 8) | bytes[at];
            }
            *out++ = red.of(pixel);
            *out++ = green.of(pixel);
            *out++ = blue.of(pixel);
        }
    }
    return pixels;
}

}  // namespace

Result<std::string> X11Screen::capture_png() {
    auto pixels = link_.run([&](XcbLink& x) { return read_root(x, link_.display()); });
    if (!pixels) return pixels.failure();
    const std::uint16_t width = pixels->width;
    const std::uint16_t height = pixels->height;
    const auto& rgb = pixels->rgb;

    // libpng's simplified interface reports failures in the image record instead of jumping out of C++.
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        return fail(texts::screenshot_failed(message));
    }
    std::string encoded(size, '\0');
    if (!png_image_write_to_memory(&png, encoded.data(), &size, 0, rgb.data(), 0, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        return fail(texts::screenshot_failed(message));
    }
    encoded.resize(size);
    return encoded;
}

}  // namespace qv::platform
