// Writes Windows shortcut files (".lnk") the way Windows lays them out, for tests of the reader: the
// header, an item list, the link information and the counted strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv::testing {

struct LinkLayout {
    bool unicode = true;  // strings as UTF-16 (with the Unicode copies of the paths)
    bool with_id_list = true;
    bool force_no_link_info = false;
    std::optional<std::string> base_path;          // LinkInfo: the local base path (code page 1252 bytes)
    std::optional<std::string> base_path_unicode;  // and its Unicode copy (UTF-8 here)
    std::string suffix;                            // the common path suffix (code page bytes)
    std::optional<std::string> name, relative_path, working_dir, arguments, icon_location;
};

inline void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// UTF-8 to UTF-16LE code units (valid input only).
inline std::string utf16le(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        std::uint32_t code = 0;
        int length = 1;
        if (b < 0x80)
            code = b;
        else if (b < 0xE0)
            code = b & 0x1F, length = 2;
        else if (b < 0xF0)
            code = b & 0x0F, length = 3;
        else
            code = b & 0x07, length = 4;
        for (int k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        if (code >= 0x10000) {
            code -= 0x10000;
            put_le(out, 0xD800 + (code >> 10), 2);
            put_le(out, 0xDC00 + (code & 0x3FF), 2);
        } else {
            put_le(out, code, 2);
        }
    }
    return out;
}

inline std::string counted_string(const std::string& text, bool unicode) {
    std::string out;
    if (unicode) {
        const auto units = utf16le(text);
        put_le(out, static_cast<std::uint32_t>(units.size() / 2), 2);
        return out + units;
    }
    put_le(out, static_cast<std::uint32_t>(text.size()), 2);
    return out + text;
}

inline std::string link_info(const LinkLayout& layout) {
    const bool with_unicode = layout.base_path_unicode.has_value();
    const std::uint32_t header_size = with_unicode ? 0x24 : 0x1C;
    std::string volume;  // VolumeID: size, drive type, serial, label offset, empty label
    put_le(volume, 0x11, 4);
    put_le(volume, 3, 4);
    put_le(volume, 0x1234, 4);
    put_le(volume, 0x10, 4);
    volume += '\0';
    const std::string base = layout.base_path.value_or("") + std::string(1, '\0');
    const std::string suffix = layout.suffix + std::string(1, '\0');
    const std::string base16 = with_unicode ? utf16le(*layout.base_path_unicode) + std::string(2, '\0') : "";
    const std::string suffix16 = with_unicode ? std::string(2, '\0') : "";

    const std::uint32_t volume_at = header_size;
    const std::uint32_t base_at = volume_at + static_cast<std::uint32_t>(volume.size());
    const std::uint32_t suffix_at = base_at + static_cast<std::uint32_t>(base.size());
    const std::uint32_t base16_at = suffix_at + static_cast<std::uint32_t>(suffix.size());
    const std::uint32_t suffix16_at = base16_at + static_cast<std::uint32_t>(base16.size());
    const std::uint32_t total = suffix16_at + static_cast<std::uint32_t>(suffix16.size());

    std::string info;
    put_le(info, total, 4);
    put_le(info, header_size, 4);
    put_le(info, 1, 4);  // VolumeIDAndLocalBasePath
    put_le(info, volume_at, 4);
    put_le(info, base_at, 4);
    put_le(info, 0, 4);  // no network location
    put_le(info, suffix_at, 4);
    if (with_unicode) {
        put_le(info, base16_at, 4);
        put_le(info, suffix16_at, 4);
    }
    return info + volume + base + suffix + base16 + suffix16;
}

inline std::string shell_link_bytes(const LinkLayout& layout) {
    std::uint32_t flags = 0;
    if (layout.with_id_list) flags |= 0x1;
    if (layout.base_path || layout.base_path_unicode) flags |= 0x2;
    if (layout.name) flags |= 0x4;
    if (layout.relative_path) flags |= 0x8;
    if (layout.working_dir) flags |= 0x10;
    if (layout.arguments) flags |= 0x20;
    if (layout.icon_location) flags |= 0x40;
    if (layout.unicode) flags |= 0x80;
    if (layout.force_no_link_info) flags |= 0x100;

    std::string out;
    put_le(out, 0x4C, 4);
    out += std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
    put_le(out, flags, 4);
    out += std::string(76 - out.size(), '\0');  // attributes, times, size, icon index, show command, hot key
    if (layout.with_id_list) {
        std::string items;  // one item of 8 bytes (its size counts itself), then the terminator
        put_le(items, 8, 2);
        items += "\x1f\x50\xe0\x4f\xd0\x20";
        put_le(items, 0, 2);
        put_le(out, static_cast<std::uint32_t>(items.size()), 2);
        out += items;
    }
    if (layout.base_path || layout.base_path_unicode) out += link_info(layout);
    for (const auto* text :
         {&layout.name, &layout.relative_path, &layout.working_dir, &layout.arguments, &layout.icon_location})
        if (*text) out += counted_string(**text, layout.unicode);
    return out;
}

}  // namespace qv::testing
