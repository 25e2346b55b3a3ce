/*
 * Recognises a picture by its first bytes, reads the size its header claims, and only then lets
 * gdk-pixbuf decode it. decode_picture is the path through all of this: format_of picks the
 * format, picture_size parses that header by hand, and the loader runs only when both sides are
 * within kMaxPictureSide. Picture owns one reference to the decoded pixbuf and gives it up when
 * moved from or destroyed. picture_file_png joins reading, decoding and re-encoding for a file.
 */
#include "shortcuts/picture.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>

#include "desktop/icon_files.hpp"

namespace qv::shortcuts {

namespace {

// Going through unsigned char keeps bytes from 0x80 up from turning into huge values; the index is
// not checked, so callers test the length first.
std::uint32_t byte_at(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}
// The bytes 01 02 give 258 here and 513 in le16.
std::uint32_t be16(std::string_view b, std::size_t i) {
    return byte_at(b, i) << 8 | byte_at(b, i + 1);
}
std::uint32_t le16(std::string_view b, std::size_t i) {
    return byte_at(b, i) | byte_at(b, i + 1) << 8;
}
std::uint32_t be32(std::string_view b, std::size_t i) {
    return be16(b, i) << 16 | be16(b, i + 2);
}
std::uint32_t le32(std::string_view b, std::size_t i) {
    return le16(b, i) | le16(b, i + 2) << 16;
}

enum class Format { Png, Jpeg, Gif, Bmp, Ico };

std::optional<Format> format_of(std::string_view b) {
    if (desktop::is_png(b)) return Format::Png;
    if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return Format::Jpeg;
    if (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a") return Format::Gif;
    if (b.substr(0, 2) == "BM") return Format::Bmp;
    // The explicit length matters: the signature holds NUL bytes, at which a plain literal would
    // end.
    if (b.size() >= 6 && b.substr(0, 4) == std::string_view("\0\0\1\0", 4) && le16(b, 4) > 0)
        return Format::Ico;
    return std::nullopt;
}

const char* loader_type(Format format) {
    switch (format) {
        case Format::Png:
            return "png";
        case Format::Jpeg:
            return "jpeg";
        case Format::Gif:
            return "gif";
        case Format::Bmp:
            return "bmp";
        case Format::Ico:
            return "ico";
    }
    return "png";
}

// Walks the segments after the two-byte start marker until a frame header. A segment is FF, a
// marker and a length that counts its own two bytes, so one at 2 with length 16 is followed by one
// at 20.
std::optional<std::pair<int, int>> jpeg_size(std::string_view b) {
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
        if (byte_at(b, i) != 0xFF) return std::nullopt;
        const auto marker = byte_at(b, i + 1);
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            i += 2;
            continue;
        }
        const auto length = be16(b, i + 2);
        if (length < 2) return std::nullopt;
        // C4, C8 and CC lie in the range but do not start a frame.
        const bool start_of_frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (start_of_frame) {
            if (i + 9 > b.size()) return std::nullopt;
            // The frame header stores the height before the width.
            return std::pair<int, int>(static_cast<int>(be16(b, i + 7)), static_cast<int>(be16(b, i + 5)));
        }
        i += 2 + length;
    }
    return std::nullopt;
}

// The PNG image stored in an icon file's largest entry, when that entry is a PNG (as large icons are).
std::optional<std::string_view> ico_png_entry(std::string_view b) {
    const std::size_t count = le16(b, 4);
    std::optional<std::string_view> best;
    int best_width = -1;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t entry = 6 + 16 * k;
        if (entry + 16 > b.size()) return std::nullopt;
        const int width = byte_at(b, entry) == 0 ? 256 : static_cast<int>(byte_at(b, entry));
        const std::size_t size = le32(b, entry + 8);
        const std::size_t offset = le32(b, entry + 12);
        // Written as a subtraction after the offset test, so no sum can overflow.
        if (offset > b.size() || b.size() - offset < size) return std::nullopt;
        // Among entries of equal width the first one stays.
        if (width > best_width) {
            best_width = width;
            best = b.substr(offset, size);
        }
    }
    // When the widest entry is a bitmap the result is none, even if a smaller one is a PNG.
    if (best && desktop::is_png(*best)) return best;
    return std::nullopt;
}

// The largest size among the entries, read from each entry's own image (the directory cannot say more
// than 256); none when any entry is malformed, since the icon loader may pick any of them.
std::optional<std::pair<int, int>> ico_size(std::string_view b) {
    const std::size_t count = le16(b, 4);
    std::pair<int, int> largest{0, 0};
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t entry = 6 + 16 * k;
        if (entry + 16 > b.size()) return std::nullopt;
        const std::size_t size = le32(b, entry + 8);
        const std::size_t offset = le32(b, entry + 12);
        // The bitmap branch reads up to byte 12, hence the smallest size.
        if (offset > b.size() || b.size() - offset < size || size < 12) return std::nullopt;
        const auto image = b.substr(offset, size);
        std::pair<int, int> side;
        if (desktop::is_png(image)) {
            if (image.size() < 24) return std::nullopt;
            // Clamped so that the cast to int stays positive; 1 << 30 is still far above the
            // accepted side.
            side = {static_cast<int>(std::min<std::uint32_t>(be32(image, 16), 1u << 30)),
                    static_cast<int>(std::min<std::uint32_t>(be32(image, 20), 1u << 30))};
        } else {
            // A bitmap's header holds its width and twice its height (the colours, then the mask).
            const auto width = static_cast<std::int32_t>(le32(image, 4));
            const auto height = static_cast<std::int32_t>(le32(image, 8));
            if (le32(image, 0) < 12 || width < 0 || height < 0) return std::nullopt;
            side = {width, height / 2};
        }
        // Width and height grow separately: 64 × 32 and 32 × 64 give 64 × 64, which bounds both
        // entries.
        largest = {std::max(largest.first, side.first), std::max(largest.second, side.second)};
    }
    return largest;
}

}  // namespace

Picture& Picture::operator=(Picture&& other) noexcept {
    // Without this test, assigning a picture to itself would release its pixbuf and leave it
    // empty.
    if (this != &other) {
        if (pixbuf_) g_object_unref(pixbuf_);
        pixbuf_ = other.pixbuf_;
        other.pixbuf_ = nullptr;
    }
    return *this;
}

Picture::~Picture() {
    if (pixbuf_) g_object_unref(pixbuf_);
}

int Picture::width() const {
    return gdk_pixbuf_get_width(pixbuf_);
}
int Picture::height() const {
    return gdk_pixbuf_get_height(pixbuf_);
}

std::optional<std::string> Picture::png(int side) const {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf_, side, side, GDK_INTERP_HYPER);
    if (!scaled) return std::nullopt;
    // Takes over the scaled pixbuf, so it is released on both outcomes of png().
    const Picture owned(scaled);
    return owned.png();
}

std::optional<std::string> Picture::png() const {
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf_, &buffer, &size, "png", &error, nullptr)) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    // Copied, because the buffer belongs to GLib and has to go back through g_free.
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

std::optional<std::pair<int, int>> picture_size(std::string_view b) {
    const auto format = format_of(b);
    if (!format) return std::nullopt;
    switch (*format) {
        case Format::Png:
            // The signature, the chunk length and "IHDR" fill the first 16 bytes; width and height
            // follow, four bytes each.
            if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
            if (be32(b, 16) > 1u << 30 || be32(b, 20) > 1u << 30) return std::nullopt;
            return std::pair<int, int>(static_cast<int>(be32(b, 16)), static_cast<int>(be32(b, 20)));
        case Format::Gif:
            if (b.size() < 10) return std::nullopt;
            return std::pair<int, int>(static_cast<int>(le16(b, 6)), static_cast<int>(le16(b, 8)));
        case Format::Bmp: {
            if (b.size() < 26) return std::nullopt;
            // A header size of 12 marks the old form with 16-bit sides.
            if (le32(b, 14) == 12)
                return std::pair<int, int>(static_cast<int>(le16(b, 18)), static_cast<int>(le16(b, 20)));
            const auto width = static_cast<std::int32_t>(le32(b, 18));
            const auto height = static_cast<std::int32_t>(le32(b, 22));
            // A negative height means rows stored top down, so -48 counts as 48; INT32_MIN has no
            // positive counterpart.
            if (width < 0 || height == INT32_MIN) return std::nullopt;
            return std::pair<int, int>(width, height < 0 ? -height : height);
        }
        case Format::Jpeg:
            return jpeg_size(b);
        case Format::Ico:
            return ico_size(b);
    }
    return std::nullopt;
}

std::optional<Picture> decode_picture(std::string_view bytes) {
    auto format = format_of(bytes);
    if (!format) return std::nullopt;
    if (*format == Format::Ico) {
        // The icon loader reads only the classic bitmap entries; a PNG entry is decoded as the PNG it is.
        if (const auto png = ico_png_entry(bytes)) {
            // From here on the size check and the loader see only this PNG, not the icon file
            // around it.
            bytes = *png;
            format = Format::Png;
        }
    }
    const auto size = picture_size(bytes);
    if (!size || size->first <= 0 || size->second <= 0 || size->first > kMaxPictureSide ||
        size->second > kMaxPictureSide)
        return std::nullopt;

    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loader_type(*format), &error);
    if (!loader) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    std::optional<Picture> picture;
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    // Cleared because the close call below needs an empty error to write to.
    if (!written && error) g_clear_error(&error);
    // A loader has to be closed before its last reference goes, even after a failed write.
    const bool closed = gdk_pixbuf_loader_close(loader, &error);
    if (error) g_clear_error(&error);
    if (written && closed) {
        // The loader owns its pixbuf; the extra reference lets the picture outlive it.
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
            picture.emplace(GDK_PIXBUF(g_object_ref(pixbuf)));
    }
    g_object_unref(loader);
    return picture;
}

std::optional<std::string> picture_file_png(const std::filesystem::path& path) {
    const auto bytes = desktop::read_small_file(path);
    if (!bytes) return std::nullopt;
    if (desktop::is_png(*bytes)) return bytes;
    const auto picture = decode_picture(*bytes);
    if (!picture) return std::nullopt;
    return picture->png();
}

}  // namespace qv::shortcuts
