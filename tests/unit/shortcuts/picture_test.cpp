/*
 * Checks that picture bytes in the supported formats are decoded with their real size, and that
 * unknown, empty or oversized ones give nullopt. The pictures are generated in memory; the second
 * test writes some to a temporary folder and reads them back as PNG by path.
 */
#include "shortcuts/picture.hpp"

#include <gtest/gtest.h>

#include "support/os_helpers.hpp"
#include "unit/shortcuts/pictures.hpp"

namespace qv::shortcuts {
namespace {

TEST(DecodePicture, ReadsTheIconFormatsAndRefusesTheRest) {
    auto huge_png = testing::png_of_size(4, 4);
    // The width is big-endian in bytes 16 to 19, so 0x13 in byte 18 gives 19 × 256 + 4 = 4868.
    huge_png[18] = '\x13';  // the header now claims 4868 pixels wide; the data is still 4
    auto huge_ico = testing::ico_with_bitmap(16);
    // The bitmap starts after 22 bytes of icon directory and has its little-endian width at offset
    // 4, so this byte gives 32 × 256 + 16 = 8208.
    huge_ico[22 + 4 + 1] = '\x20';  // the bitmap's own header claims 8208 pixels wide
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::pair<int, int>> size;
    };
    const Case cases[] = {
        {"PNG", testing::png_of_size(20, 10), std::pair(20, 10)},
        {"JPEG", testing::picture_of_size(33, 17, "jpeg"), std::pair(33, 17)},
        {"BMP", testing::picture_of_size(12, 9, "bmp"), std::pair(12, 9)},
        {"ICO saved by the library", testing::picture_of_size(32, 32, "ico"), std::pair(32, 32)},
        {"ICO holding a bitmap", testing::ico_with_bitmap(48), std::pair(48, 48)},
        {"ICO holding a PNG", testing::ico_with_png(testing::png_of_size(300, 300), 256),
         std::pair(300, 300)},
        {"a PNG claiming a huge size", huge_png, std::nullopt},
        {"an ICO whose bitmap claims a huge size", huge_ico, std::nullopt},
        {"SVG", "<svg xmlns='http://www.w3.org/2000/svg'/>", std::nullopt},
        {"text", "hello", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto picture = decode_picture(c.bytes);
        ASSERT_EQ(picture.has_value(), c.size.has_value());
        if (!picture) continue;
        EXPECT_EQ(std::pair(picture->width(), picture->height()), *c.size);
        // The PNG is square whatever the picture's shape: 20 × 10 also becomes 256 × 256.
        const auto square = picture->png(kIconSide);
        ASSERT_TRUE(square.has_value());
        EXPECT_EQ(testing::png_size(*square), std::pair(256, 256));
    }
}

TEST(PictureFilePng, KeepsPngFilesAndConvertsOtherPictures) {
    test_support::TempDir dir;
    const auto png = testing::png_of_size(8, 8);
    test_support::write_file(dir.path() / "a.png", png);
    test_support::write_file(dir.path() / "b.ico", testing::ico_with_bitmap(16));
    test_support::write_file(dir.path() / "c.txt", "text");
    // A PNG must come back byte for byte, not encoded again.
    EXPECT_EQ(picture_file_png(dir.path() / "a.png"), png);
    const auto converted = picture_file_png(dir.path() / "b.ico");
    ASSERT_TRUE(converted.has_value());
    // The converted picture keeps its own 16 × 16 instead of growing to the icon size.
    EXPECT_EQ(testing::png_size(*converted), std::pair(16, 16));
    EXPECT_EQ(picture_file_png(dir.path() / "c.txt"), std::nullopt);
    EXPECT_EQ(picture_file_png(dir.path() / "missing.png"), std::nullopt);
}

}  // namespace
}  // namespace qv::shortcuts
