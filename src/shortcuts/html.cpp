/*
 * Reads HTML in one forward pass, without building a tree. for_each_tag jumps from one "<" to the
 * next, read_tag consumes whatever starts there and hands back a tag only for a complete start
 * tag, and find_tags and title_text are visitors on top of it. Attribute values and the title go
 * through decode_html_entities. Broken markup raises no error: it is skipped, or read up to the
 * end of the text.
 */
#include "shortcuts/html.hpp"

#include <algorithm>
#include <cstdint>

#include "util/ascii_case.hpp"
#include "util/utf8.hpp"

namespace qv::shortcuts {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ':';
}

// Position of `needle` (lower case) in `text` ignoring ASCII case, from `from`.
std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.size() > text.size()) return std::string_view::npos;
    // This bound keeps text[i + k] inside the text.
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < needle.size() && same; ++k) same = ascii_lower(text[i + k]) == needle[k];
        if (same) return i;
    }
    return std::string_view::npos;
}

struct NamedEntity {
    std::string_view name;
    std::uint32_t code;
};

// Names are compared exactly, since case matters here: "aacute" and "Aacute" are different
// letters.
constexpr NamedEntity kNamedEntities[] = {
    {"amp", '&'},       {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xA0},     {"ndash", 0x2013}, {"mdash", 0x2014}, {"middot", 0xB7},  {"bull", 0x2022},
    {"hellip", 0x2026}, {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122}, {"laquo", 0xAB},
    {"raquo", 0xBB},    {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D},
    {"euro", 0x20AC},   {"aacute", 0xE1},  {"eacute", 0xE9},  {"iacute", 0xED},  {"oacute", 0xF3},
    {"uacute", 0xFA},   {"Aacute", 0xC1},  {"Eacute", 0xC9},  {"Iacute", 0xCD},  {"Oacute", 0xD3},
    {"Uacute", 0xDA},   {"ntilde", 0xF1},  {"Ntilde", 0xD1},  {"uuml", 0xFC},    {"Uuml", 0xDC},
    {"ouml", 0xF6},     {"auml", 0xE4},    {"iexcl", 0xA1},   {"iquest", 0xBF},  {"ccedil", 0xE7},
};

// Reads one tag starting at html[at] == '<'. Returns the position after it, and fills `tag` when it is a
// start tag.
std::size_t read_tag(std::string_view html, std::size_t at, std::optional<HtmlTag>& tag) {
    tag.reset();
    std::size_t i = at + 1;
    // A comment ends at "-->", not at the first ">", so tags inside it are not seen; an unclosed
    // one takes the rest of the text.
    if (html.substr(i, 3) == "!--") {
        const auto end = html.find("-->", i + 3);
        return end == std::string_view::npos ? html.size() : end + 3;
    }
    if (i < html.size() && (html[i] == '/' || html[i] == '!' || html[i] == '?')) {
        const auto end = html.find('>', i);
        return end == std::string_view::npos ? html.size() : end + 1;
    }
    if (i >= html.size() || !is_name_char(html[i])) return at + 1;  // a lone "<" in text
    // Built apart from `tag`, so a tag cut off by the end of the text is dropped rather than
    // returned half read.
    HtmlTag found;
    while (i < html.size() && is_name_char(html[i])) found.name += ascii_lower(html[i++]);
    for (;;) {
        while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
        if (i >= html.size()) return html.size();
        if (html[i] == '>') break;
        std::string name;
        while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/')
            name += ascii_lower(html[i++]);
        if (name.empty()) {
            ++i;  // a stray "=" where a name belongs: skip it
            continue;
        }
        while (i < html.size() && is_space(html[i])) ++i;
        // Stays empty for an attribute without "=", which is still recorded.
        std::string value;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && is_space(html[i])) ++i;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                // Searching for the same quote lets the value hold ">", spaces and the other
                // quote.
                const char quote = html[i++];
                const auto end = html.find(quote, i);
                if (end == std::string_view::npos) return html.size();
                value = decode_html_entities(html.substr(i, end - i));
                i = end + 1;
            } else {
                // A "/" does not end an unquoted value, so href=/icon.png is read whole.
                const auto start = i;
                while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
                value = decode_html_entities(html.substr(start, i - start));
            }
        }
        found.attributes.emplace_back(std::move(name), std::move(value));
    }
    tag = std::move(found);
    return i + 1;
}

// Calls `visit(tag, end_of_tag)` for every start tag; returns early when it returns true.
template <class Visit>
void for_each_tag(std::string_view html, Visit visit) {
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        std::optional<HtmlTag> tag;
        i = read_tag(html, i, tag);
        // Comments, end tags and a lone "<" give no tag; `i` is already past them.
        if (!tag) continue;
        if (visit(*tag, i)) return;
        if (tag->name == "script" || tag->name == "style") {
            const auto end = find_ignoring_case(html, "</" + tag->name, i);
            if (end == std::string_view::npos) return;
            // Resumes at the closing tag itself, which read_tag then skips like other end tags.
            i = end;
        }
    }
}

}  // namespace

std::optional<std::string> HtmlTag::attribute(std::string_view wanted) const {
    // An attribute written without a value gives an empty string, not nullopt.
    for (const auto& [name, value] : attributes)
        if (name == wanted) return value;
    return std::nullopt;
}

std::vector<HtmlTag> find_tags(std::string_view html, std::string_view name) {
    std::vector<HtmlTag> tags;
    for_each_tag(html, [&](const HtmlTag& tag, std::size_t) {
        if (tag.name == name) tags.push_back(tag);
        // Returning false keeps the walk going to the last tag.
        return false;
    });
    return tags;
}

std::optional<std::string> title_text(std::string_view html) {
    std::optional<std::string> title;
    for_each_tag(html, [&](const HtmlTag& tag, std::size_t end) {
        if (tag.name != "title") return false;
        // Markup inside the title counts as text up to the closing tag; without one, the title
        // runs to the end.
        const auto close = find_ignoring_case(html, "</title", end);
        title = decode_html_entities(
            html.substr(end, close == std::string_view::npos ? html.size() - end : close - end));
        return true;
    });
    return title;
}

std::string decode_html_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass whose output is not read again: "&amp;lt;" becomes "&lt;" and is not decoded
    // further.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const auto semicolon = text.find(';', i + 1);
        // References are short; a far-away ";" belongs to something else.
        if (semicolon == std::string_view::npos || semicolon - i > 12) {
            out += '&';
            continue;
        }
        const auto body = text.substr(i + 1, semicolon - i - 1);
        std::optional<std::uint32_t> code;
        if (body.size() >= 2 && body[0] == '#') {
            const bool hex = body[1] == 'x' || body[1] == 'X';
            const auto digits = body.substr(hex ? 2 : 1);
            std::uint32_t value = 0;
            bool valid = !digits.empty();
            for (const char c : digits) {
                int digit = -1;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f')
                    digit = ascii_lower(c) - 'a' + 10;
                // Testing before the multiplication keeps the value within 32 bits. "&#x110000;"
                // goes over the limit with its last digit and becomes the replacement character
                // below; with one more zero it is invalid and stays as written.
                if (digit < 0 || value > 0x10FFFF) {
                    valid = false;
                    break;
                }
                value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            }
            if (valid) {
                // Nothing that would break the text: no NUL, no surrogates, nothing beyond Unicode.
                code = (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                           ? utf8::kReplacement
                           : value;
            }
        } else {
            const auto it = std::find_if(std::begin(kNamedEntities), std::end(kNamedEntities),
                                         [&](const NamedEntity& e) { return e.name == body; });
            if (it != std::end(kNamedEntities)) code = it->code;
        }
        if (!code) {
            // Only the "&" is copied, so a reference later in the same stretch is still found:
            // "&x&amp;" gives "&x&".
            out += '&';
            continue;
        }
        utf8::append(out, *code);
        // The loop's own increment then steps over the ";".
        i = semicolon;
    }
    return out;
}

}  // namespace qv::shortcuts
