// UTF-8 decoding rules shared by every reader of outside text: strict sequences only (no overlong forms,
// no surrogates, nothing above U+10FFFF), and U+FFFD where bytes are not UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::utf8 {

inline constexpr std::uint32_t kReplacement = 0xFFFD;

// Length of the valid sequence that starts at text[pos], or 0 when none starts there.
std::size_t sequence_length(std::string_view text, std::size_t pos);

// The code point at text[pos] and how many bytes it takes. A byte that starts no valid sequence reads as
// one byte of U+FFFD, so malformed input is never mistaken for white space or a separator.
std::uint32_t decode(std::string_view text, std::size_t pos, std::size_t& length);

bool is_valid(std::string_view text);

// The text with each maximal invalid part replaced by U+FFFD.
std::string lossy(std::string_view bytes);

void append(std::string& out, std::uint32_t code_point);

// The Unicode White_Space property (zero-width space and the byte-order mark are not in it).
bool is_white_space(std::uint32_t code_point);

// Without white space at the ends. Bytes that are not UTF-8 read as U+FFFD, which is not white space, so
// trimming stops at them.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

}  // namespace qv::utf8
