#include "shortcuts/text.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace qv::shortcuts {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::string_view trim_end_white_space(std::string_view text) {
    // Walk forward to know where each code point starts; the last non-blank one ends the text.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        const auto code = utf8::decode(text, i, length);
        i += length;
        if (!utf8::is_white_space(code)) end = i;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t length = 0;
        if (!utf8::is_white_space(utf8::decode(text, start, length))) break;
        start += length;
    }
    return trim_end_white_space(text.substr(start));
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        std::size_t length = 0;
        utf8::decode(text, i, length);
        i += length;
    }
    return text.substr(0, i);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equal_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = lower(c);
    return out;
}

}  // namespace qv::shortcuts
