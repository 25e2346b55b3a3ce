// Icon pictures from outside (web sites, icon files named by shortcuts): decoded only from the common
// icon formats (PNG, JPEG, GIF, BMP, ICO), recognised by their bytes, with their size checked before
// any pixel is decoded, and written back as PNG.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GdkPixbuf GdkPixbuf;

namespace qv::shortcuts {

// Larger pictures are refused before decoding: a small file can claim a huge size.
inline constexpr int kMaxPictureSide = 2048;
// The size the desktop pages draw a button icon at.
inline constexpr int kIconSide = 256;

class Picture {
  public:
    explicit Picture(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}  // takes the reference
    Picture(Picture&& other) noexcept : pixbuf_(other.pixbuf_) { other.pixbuf_ = nullptr; }
    Picture& operator=(Picture&& other) noexcept;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture();

    int width() const;
    int height() const;

    // PNG bytes of the picture stretched to side × side (as a square button draws it), or none.
    std::optional<std::string> png(int side) const;
    // PNG bytes at the picture's own size, or none.
    std::optional<std::string> png() const;

  private:
    GdkPixbuf* pixbuf_;
};

// The width and height a picture's header claims, for the formats above; none for anything else.
std::optional<std::pair<int, int>> picture_size(std::string_view bytes);

// None when the bytes are not one of the formats above, claim a side above the limit, or do not decode.
std::optional<Picture> decode_picture(std::string_view bytes);

// An icon file as PNG bytes: a PNG file as it is, another picture format converted; none otherwise.
std::optional<std::string> picture_file_png(const std::filesystem::path& path);

}  // namespace qv::shortcuts
