/*
 * Cuts text to a number of code points by stepping over whole decoded characters; the result views
 * the input's bytes.
 */
#include "shortcuts/text.hpp"

#include "util/utf8.hpp"

namespace qv::shortcuts {

std::string_view first_code_points(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        std::size_t length = 0;
        utf8::decode(text, i, length);
        i += length;
    }
    return text.substr(0, i);
}

}  // namespace qv::shortcuts
