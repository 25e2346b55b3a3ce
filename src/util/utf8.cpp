/*
 * Checks, decodes, repairs, writes and trims UTF-8 held in byte strings. One scanner decides which
 * bytes form a sequence; it reports both the length the lead byte promises and how many bytes
 * really fit. The strict check, the decoder and the lossy copy are built on those two numbers.
 * Trimming goes through the decoder, so it moves by whole code points. Nothing here keeps state
 * between calls, and a position passed in must lie inside the text.
 */
#include "util/utf8.hpp"

#include <algorithm>

namespace qv::utf8 {
namespace {

// How many bytes of a sequence starting at pos are well formed (0 for a byte that cannot start one),
// and the sequence's full length.
std::size_t well_formed_prefix(std::string_view text, std::size_t pos, std::size_t& length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(pos);
    // Some lead bytes narrow this range. E0 80 80 stops after one byte because 80 lies below A0,
    // so an overlong form never counts as complete.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) {
        length = 1;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        length = 0;
        return 0;
    }
    std::size_t valid = 1;
    while (valid < length && pos + valid < text.size()) {
        const unsigned char next = byte(pos + valid);
        if (next < (valid == 1 ? low : 0x80) || next > (valid == 1 ? high : 0xBF)) break;
        ++valid;
    }
    return valid;
}

}  // namespace

std::size_t sequence_length(std::string_view text, std::size_t pos) {
    std::size_t length = 0;
    const std::size_t valid = well_formed_prefix(text, pos, length);
    // Both numbers must agree: E2 82 at the end of the text promises 3 bytes but has 2, so the
    // answer is 0.
    return length != 0 && valid == length ? length : 0;
}

std::uint32_t decode(std::string_view text, std::size_t pos, std::size_t& length) {
    length = sequence_length(text, pos);
    if (length == 0) {
        // Never 0 for the caller, so a loop that adds the length to its position always moves on.
        length = 1;
        return kReplacement;
    }
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (length == 1) return lead;
    // The shift leaves the payload bits of the lead: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 82
    // AC starts as 0x2, becomes 0x82, then 0x20AC.
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
    return code;
}

bool is_valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = 0;
        const std::size_t valid = well_formed_prefix(bytes, i, length);
        if (length != 0 && valid == length) {
            text.append(bytes.substr(i, length));
            i += length;
        } else {
            text.append("\xEF\xBF\xBD");
            // Skips the whole part that fitted: E2 82 41 gives one U+FFFD and then "A", where
            // decode would report two. A byte that cannot start a sequence has a count of 0, so
            // the step is raised to 1.
            i += std::max<std::size_t>(valid, 1);
        }
    }
    return text;
}

void append(std::string& out, std::uint32_t code) {
    // The smallest form that holds the value is chosen: 0xE9 needs two bytes, C3 A9.
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_end_white_space(std::string_view text) {
    // Walk forward to know where each code point starts; the last non-blank one ends the text.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        const auto code = decode(text, i, length);
        i += length;
        if (!is_white_space(code)) end = i;
    }
    // The end stays 0 when every code point is blank, which gives an empty view. The result points
    // into the caller's bytes.
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t length = 0;
        if (!is_white_space(decode(text, start, length))) break;
        start += length;
    }
    return trim_end_white_space(text.substr(start));
}

}  // namespace qv::utf8
