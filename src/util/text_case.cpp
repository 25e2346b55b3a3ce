#include "util/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace qv {

std::string to_lower_full(std::string_view text) {
    // fromUTF8 replaces ill-formed bytes with U+FFFD; the root locale keeps "I" → "i" everywhere.
    auto unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string lowered;
    unicode.toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    return lowered;
}

}  // namespace qv
