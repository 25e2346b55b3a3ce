/*
 * Renders a square RGBA icon by testing sample points against shapes defined on the unit square,
 * so one geometry serves any size. The tile test decides whether a point counts at all, and the
 * ring test then picks its colour. Each pixel ends up with the average of its counted points and
 * an alpha for how many there were.
 */
#include "shell/default_icon.hpp"

#include <algorithm>
#include <cmath>

namespace qv::shell {
namespace {

struct Rgb {
    double r, g, b;
};
constexpr Rgb kTile{0x11, 0x15, 0x1c};
constexpr Rgb kAccent{0x14, 0xd3, 0x9a};  // the default accent colour of the pages

// Clamping gives the nearest point of the inner square, `radius` in from each edge. With 0.22 the
// corner (0, 0) lies about 0.31 from it and is outside. A radius above 0.5 would cross the clamp's
// bounds.
bool inside_rounded_square(double x, double y, double radius) {
    const double cx = std::clamp(x, radius, 1.0 - radius);
    const double cy = std::clamp(y, radius, 1.0 - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

bool on_ring(double x, double y) {
    const double d = std::hypot(x - 0.5, y - 0.5);
    if (d >= 0.24 && d <= 0.34) return true;
    // The tail of the "Q", a short stroke towards the lower right.
    const double along = (x - 0.5 + y - 0.5) / std::sqrt(2.0);
    // Distance from the diagonal: (0.75, 0.75) has along 0.354 and across 0, beyond the ring but
    // on the tail.
    const double across = std::fabs(x - y) / std::sqrt(2.0);
    return along >= 0.2 && along <= 0.42 && across <= 0.05;
}

}  // namespace

IconImage draw_default_icon(int size) {
    size = std::max(size, 1);
    IconImage image{size, std::vector<std::uint8_t>(static_cast<size_t>(size) * size * 4)};
    constexpr int kSamples = 4;  // per axis: edges come out smooth at small sizes
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = (px + (sx + 0.5) / kSamples) / size;
                    const double y = (py + (sy + 0.5) / kSamples) / size;
                    if (!inside_rounded_square(x, y, 0.22)) continue;
                    const Rgb& c = on_ring(x, y) ? kAccent : kTile;
                    r += c.r;
                    g += c.g;
                    b += c.b;
                    a += 1;
                }
            }
            auto* pixel = &image.rgba[(static_cast<size_t>(py) * size + px) * 4];
            if (a > 0) {
                // Divided by the covered samples, not all 16, so edge colours are not darkened;
                // uncovered pixels keep the vector's zeros.
                pixel[0] = static_cast<std::uint8_t>(std::lround(r / a));
                pixel[1] = static_cast<std::uint8_t>(std::lround(g / a));
                pixel[2] = static_cast<std::uint8_t>(std::lround(b / a));
            }
            // Coverage as alpha: 8 of 16 samples give 127.5, stored as 128.
            pixel[3] = static_cast<std::uint8_t>(std::lround(255.0 * a / (kSamples * kSamples)));
        }
    }
    return image;
}

}  // namespace qv::shell
