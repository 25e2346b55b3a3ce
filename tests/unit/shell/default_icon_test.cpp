/*
 * Draws the default icon at several sizes and checks the buffer length and the alpha of a few
 * sampled pixels.
 */
#include "shell/default_icon.hpp"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

TEST(DefaultIcon, OpaqueTileWithTransparentCornersAtEverySize) {
    for (int size : {16, 32, 64, 256}) {
        SCOPED_TRACE(size);
        const IconImage icon = draw_default_icon(size);
        ASSERT_EQ(icon.size, size);
        ASSERT_EQ(icon.rgba.size(), static_cast<size_t>(size * size * 4));
        // Rows follow one another with alpha last in each pixel: at size 16, alpha(8, 1) reads
        // byte (16 + 8) * 4 + 3 = 99.
        auto alpha = [&](int x, int y) { return icon.rgba[(static_cast<size_t>(y) * size + x) * 4 + 3]; };
        EXPECT_EQ(alpha(0, 0), 0);  // rounded corners
        EXPECT_EQ(alpha(size - 1, size - 1), 0);
        EXPECT_EQ(alpha(size / 2, size / 2), 255);
        EXPECT_EQ(alpha(size / 2, 1), 255);
    }
}

}  // namespace
}  // namespace qv::shell
