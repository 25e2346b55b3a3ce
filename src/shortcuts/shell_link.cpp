/*
 * Decodes the bytes of a Windows shortcut into UTF-8 fields, walking the file from front to back
 * with one moving offset. parse_shell_link checks the fixed header, skips the item list, gives the
 * link information to local_path_of as a span of its own and then reads the counted strings. A
 * section is found only through the lengths of those before it, so the steps must keep the file's
 * order. Reader answers none past the end of its span, and one such answer turns the whole parse
 * into none.
 */
#include "shortcuts/shell_link.hpp"

#include <array>
#include <cstdint>

#include "util/utf8.hpp"

namespace qv::shortcuts {

namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
// The explicit length is needed because the bytes contain zeros: without it the view would end
// after the first 3 bytes.
constexpr std::string_view kLinkClsid("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);

constexpr std::uint32_t kHasLinkTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kHasName = 0x4;
constexpr std::uint32_t kHasRelativePath = 0x8;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;
constexpr std::uint32_t kForceNoLinkInfo = 0x100;

constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;

// Bounds-checked little-endian reads over one span of the file.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    std::optional<std::uint16_t> u16(std::size_t at) const {
        // Comparing `at` first keeps the subtraction from wrapping below zero when an offset
        // points past the end.
        if (at > bytes_.size() || bytes_.size() - at < 2) return std::nullopt;
        return static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8);
    }
    std::optional<std::uint32_t> u32(std::size_t at) const {
        if (at > bytes_.size() || bytes_.size() - at < 4) return std::nullopt;
        return static_cast<std::uint32_t>(byte(at)) | static_cast<std::uint32_t>(byte(at + 1)) << 8 |
               static_cast<std::uint32_t>(byte(at + 2)) << 16 |
               static_cast<std::uint32_t>(byte(at + 3)) << 24;
    }
    std::optional<std::string_view> span(std::size_t at, std::size_t length) const {
        if (at > bytes_.size() || bytes_.size() - at < length) return std::nullopt;
        return bytes_.substr(at, length);
    }
    // A NUL-terminated byte string starting at `at`; none when it runs off the end.
    std::optional<std::string_view> c_string(std::size_t at) const {
        if (at >= bytes_.size()) return std::nullopt;
        const auto end = bytes_.find('\0', at);
        if (end == std::string_view::npos) return std::nullopt;
        return bytes_.substr(at, end - at);
    }
    // A UTF-16LE string ended by a 0 code unit; none when it runs off the end.
    std::optional<std::string_view> c_string16(std::size_t at) const {
        // Steps by whole units, so in 41 00 00 01 the two middle zeros, halves of different units,
        // do not end the string.
        for (std::size_t i = at; i + 1 < bytes_.size() && i >= at; i += 2)
            if (bytes_[i] == '\0' && bytes_[i + 1] == '\0') return bytes_.substr(at, i - at);
        return std::nullopt;
    }
    std::size_t size() const { return bytes_.size(); }

  private:
    // Plain char may be signed: without the cast, byte 0x80 would widen to 0xFFFFFF80 and spoil
    // the combined value.
    std::uint32_t byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }
    std::string_view bytes_;
};

// The local path from a LinkInfo structure, or empty when it has none. None when it is malformed.
std::optional<std::string> local_path_of(std::string_view info_bytes) {
    const Reader info(info_bytes);
    const auto header_size = info.u32(4);
    const auto flags = info.u32(8);
    const auto base_offset = info.u32(16);
    const auto suffix_offset = info.u32(24);
    // 0x1C is 28 bytes, just enough to hold the suffix offset at 24.
    if (!header_size || !flags || !base_offset || !suffix_offset || *header_size < 0x1C) return std::nullopt;
    // Having no local path is not damage: the empty text lets the parse go on.
    if (!(*flags & kVolumeIdAndLocalBasePath)) return std::string();
    const auto base = info.c_string(*base_offset);
    const auto suffix =
        *suffix_offset != 0 ? info.c_string(*suffix_offset) : std::optional<std::string_view>("");
    if (!base || !suffix) return std::nullopt;
    // Newer shortcuts carry Unicode copies of both parts; they win over the code-page ones.
    if (*header_size >= 0x24) {
        // A header of 0x24, or 36, bytes has room for the two offsets at 28 and 32.
        const auto base16_offset = info.u32(28);
        const auto suffix16_offset = info.u32(32);
        if (!base16_offset || !suffix16_offset) return std::nullopt;
        if (*base16_offset != 0) {
            const auto base16 = info.c_string16(*base16_offset);
            const auto suffix16 = *suffix16_offset != 0 ? info.c_string16(*suffix16_offset)
                                                        : std::optional<std::string_view>("");
            if (!base16 || !suffix16) return std::nullopt;
            return utf16le_to_utf8(*base16) + utf16le_to_utf8(*suffix16);
        }
    }
    return cp1252_to_utf8(*base) + cp1252_to_utf8(*suffix);
}

}  // namespace

std::string utf16le_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t code = unit(i);
        if (code >= 0xD800 && code <= 0xDBFF && i + 3 < bytes.size()) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // The units D83D DE00 give 0x10000 + 0xF400 + 0x200 = U+1F600.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A joined pair is at least 0x10000, so only halves without a partner are replaced here.
        if (code >= 0xD800 && code <= 0xDFFF) code = utf8::kReplacement;
        utf8::append(out, code);
    }
    return out;
}

// Bytes outside 0x80 to 0x9F equal their code points, such as 0xE9 for U+00E9, so only 32 need the
// table.
std::string cp1252_to_utf8(std::string_view bytes) {
    // 0x80..0x9F; 0 marks the unassigned positions.
    static constexpr std::array<std::uint16_t, 32> kHigh = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        std::uint32_t code = b;
        if (b >= 0x80 && b <= 0x9F) code = kHigh[b - 0x80] != 0 ? kHigh[b - 0x80] : utf8::kReplacement;
        utf8::append(out, code);
    }
    return out;
}

std::optional<ShellLink> parse_shell_link(std::string_view bytes) {
    const Reader file(bytes);
    // A read that found no bytes compares unequal, so a file that is too short fails here as well.
    if (file.u32(0) != kHeaderSize || file.span(4, 16) != kLinkClsid) return std::nullopt;
    const auto flags = file.u32(20);
    if (!flags) return std::nullopt;
    std::size_t at = kHeaderSize;
    if (at > bytes.size()) return std::nullopt;

    if (*flags & kHasLinkTargetIdList) {
        // The shell's item list names the target for Explorer; the link information below carries the
        // same target as a plain path, which is all the hub can use.
        const auto size = file.u16(at);
        if (!size || !file.span(at + 2, *size)) return std::nullopt;
        // This size leaves out its own two bytes: a size of 20 moves the offset from 76 to 98.
        at += 2 + *size;
    }

    ShellLink link;
    if (*flags & kHasLinkInfo) {
        const auto size = file.u32(at);
        // This size counts its own four bytes, so a smaller value is impossible and the offset
        // later moves by the size alone.
        if (!size || *size < 4) return std::nullopt;
        const auto info = file.span(at, *size);
        if (!info) return std::nullopt;
        // The section is measured and skipped even when this flag forbids using it, or the strings
        // would be read from the wrong place.
        if (!(*flags & kForceNoLinkInfo)) {
            auto path = local_path_of(*info);
            if (!path) return std::nullopt;
            link.local_path = std::move(*path);
        }
        at += *size;
    }

    const bool unicode = *flags & kIsUnicode;
    const auto read_string = [&](std::string& into) -> bool {
        const auto count = file.u16(at);
        if (!count) return false;
        // The count is in characters, not bytes: 5 take 10 bytes in Unicode, 5 otherwise.
        const std::size_t length = unicode ? std::size_t{*count} * 2 : *count;
        const auto text = file.span(at + 2, length);
        if (!text) return false;
        into = unicode ? utf16le_to_utf8(*text) : cp1252_to_utf8(*text);
        at += 2 + length;
        return true;
    };
    // The strings lie back to back without tags, so these rows must keep the file's order, and a
    // string whose flag is unset takes up no bytes.
    const std::pair<std::uint32_t, std::string*> strings[] = {
        {kHasName, &link.name},
        {kHasRelativePath, &link.relative_path},
        {kHasWorkingDir, &link.working_dir},
        {kHasArguments, &link.arguments},
        {kHasIconLocation, &link.icon_location},
    };
    for (const auto& [flag, field] : strings)
        if ((*flags & flag) && !read_string(*field)) return std::nullopt;
    // Extra data blocks may follow; nothing the hub uses lives there.
    return link;
}

}  // namespace qv::shortcuts
