#include "util/json.hpp"

#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>

#include "util/utf8.hpp"

namespace qv {
namespace {

// The library's reader does the grammar, the escapes and the UTF-8 checks; this handler builds the
// values and adds what the library leaves to its caller: the nesting limit, refused duplicate keys,
// and our number classes. A few things cannot be seen through the event interface at all, and are
// handled by hand around it: where in the text an event happened (for our own refusals), a leading
// byte-order mark (which the library skips, but strict JSON refuses), and Spanish error texts.

// Input iterator that counts the bytes the library has taken, so that our own refusals can say where
// they happened: when an event arrives, the library has read up to and including the token that caused
// it (a number also takes one byte beyond, which it gives back later).
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        ++*taken_;
        return *this;
    }
    CountingIterator operator++(int) {
        auto before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

  private:
    const char* at_;
    std::size_t* taken_;
};

// The library's messages are English and name its own grammar; ours are Spanish. The first row whose
// fragment appears in the library's message names the fault: faults inside a string first, then what
// the reader expected ("; expected …", which "unexpected …" does not match), then bad tokens.
struct LibraryMessage {
    std::string_view fragment;
    std::string_view text;
};
constexpr LibraryMessage kLibraryMessages[] = {
    {"control character", "carácter de control sin escapar"},
    {"after backslash", "escape no válido"},
    {"\\u' must be followed", "escape \\u no válido"},
    {"surrogate", "sustituto suelto"},
    {"UTF-8", "UTF-8 no válido"},
    {"missing closing quote", "texto sin cerrar"},
    {"number overflow", "número fuera de rango"},
    {"; expected end of input", "contenido después del valor"},
    {"end of input; expected '}'", "objeto sin cerrar"},
    {"end of input; expected ']'", "lista sin cerrar"},
    {"; expected string literal", "se esperaba una clave"},
    {"; expected ':'", "se esperaba ':'"},
    {"; expected '}'", "se esperaba ',' o '}'"},
    {"; expected ']'", "se esperaba ',' o ']'"},
    {"end of input; expected '[', '{', or a literal", "se esperaba un valor"},
    {"; expected '[', '{', or a literal", "valor no válido"},
    {"; expected digit after '-'", "valor no válido"},
    {"invalid number", "número no válido"},
    {"invalid literal", "valor no válido"},
    {"invalid BOM", "valor no válido"},  // a first byte 0xEF that does not start a byte-order mark
};

std::string_view spanish_text(std::string_view library_message) {
    for (const auto& row : kLibraryMessages)
        if (library_message.find(row.fragment) != std::string_view::npos) return row.text;
    return "JSON no válido";
}

Failure error_at(std::string_view what, std::size_t position) {
    return fail(std::string(what) + " en la posición " + std::to_string(position));
}

// The library skips a byte-order mark before the value; strict JSON has none.
bool starts_with_byte_order_mark(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF";
}

class StrictReader final : public nlohmann::json_sax<json> {
  public:
    // In top-level mode the outer object's members (duplicates included) or the outer array's elements
    // are handed out one by one instead of being gathered into one value.
    StrictReader(std::string_view text, const JsonReadOptions& options, JsonTopLevel* top_level)
        : text_(text), options_(options), top_level_(top_level) {}

    Outcome read() {
        if (starts_with_byte_order_mark(text_)) return error_at("valor no válido", 0);
        const bool read = json::sax_parse(
            CountingIterator(text_.data(), &taken_), CountingIterator(text_.data() + text_.size(), &taken_),
            this, json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
        if (failure_) return *failure_;
        if (!read) return fail("JSON no válido");
        return success();
    }

    json root;

    bool null() override { return add(json(nullptr)); }
    bool boolean(bool value) override { return add(json(value)); }
    // Only a token that starts with '-' arrives here, so 0 was written "-0": a floating-point zero, as
    // minus zero cannot be an integer.
    bool number_integer(number_integer_t value) override {
        return value == 0 ? add(json(-0.0)) : add(json(value));
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            return add(json(static_cast<double>(value)));
        return add(json(static_cast<std::int64_t>(value)));
    }
    bool number_float(number_float_t value, const string_t&) override { return add(json(value)); }
    bool string(string_t& value) override { return add(json(std::move(value))); }
    bool binary(binary_t&) override { return refuse("valor no válido"); }  // not produced when reading text

    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool key(string_t& name) override {
        if (is_outer_container()) {
            top_level_->members.emplace_back(std::move(name), json());
            return true;
        }
        auto& object = open_.back();
        if (object.contains(name) && options_.reject_duplicate_keys) return refuse("clave repetida");
        keys_.back() = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& error) override {
        // The library counts from 1 the byte it stopped at; we count from 0.
        failure_ = error_at(spanish_text(error.what()), position == 0 ? 0 : position - 1);
        return false;
    }

  private:
    bool is_outer_container() const { return top_level_ != nullptr && open_.size() == 1; }

    bool refuse(std::string_view what, std::size_t position) {
        failure_ = error_at(what, position);
        return false;
    }
    bool refuse(std::string_view what) { return refuse(what, taken_); }

    bool open(json container) {
        if (static_cast<int>(open_.size()) + 1 > options_.max_depth)
            return refuse("anidamiento demasiado profundo");
        if (top_level_ != nullptr && open_.empty()) top_level_->is_array = container.is_array();
        open_.push_back(std::move(container));
        keys_.emplace_back();
        return true;
    }

    bool close() {
        json done = std::move(open_.back());
        open_.pop_back();
        keys_.pop_back();
        if (top_level_ != nullptr && open_.empty()) return true;  // the members were handed out already
        return add(std::move(done));
    }

    bool add(json value) {
        if (open_.empty()) {
            if (top_level_ != nullptr)
                return refuse("se esperaba un objeto o una lista", text_.find_first_not_of(" \t\n\r"));
            root = std::move(value);
            return true;
        }
        if (is_outer_container()) {
            if (top_level_->is_array)
                top_level_->elements.push_back(std::move(value));
            else
                top_level_->members.back().second = std::move(value);
            return true;
        }
        auto& container = open_.back();
        if (container.is_array())
            container.push_back(std::move(value));
        else  // a repeated key that the options allow: the last one wins
            container[keys_.back()] = std::move(value);
        return true;
    }

    std::string_view text_;
    JsonReadOptions options_;
    JsonTopLevel* top_level_;
    std::size_t taken_ = 0;
    std::optional<Failure> failure_;
    std::vector<json> open_;         // containers not yet closed, outermost first
    std::vector<std::string> keys_;  // the pending key of each open object
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (size_t i = 0; i < text.size();) {
        // Printable ASCII that needs no escape goes in runs: the deck's texts are mostly that.
        size_t plain = i;
        while (plain < text.size()) {
            const unsigned char p = static_cast<unsigned char>(text[plain]);
            if (p < 0x20 || p >= 0x80 || p == '"' || p == '\\') break;
            ++plain;
        }
        if (plain != i) {
            out.append(text.data() + i, plain - i);
            i = plain;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t length = utf8::sequence_length(text, i);
            if (length == 0) {
                out.append("\xef\xbf\xbd");  // U+FFFD for a byte that is not UTF-8
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\r':
                out.append("\\r");
                break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0x0f]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_.push_back(',');
        first_.back() = false;
    }
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_.push_back('{');
    first_.push_back(true);
    return *this;
}
JsonWriter& JsonWriter::end_object() {
    out_.push_back('}');
    first_.pop_back();
    return *this;
}
JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_.push_back('[');
    first_.push_back(true);
    return *this;
}
JsonWriter& JsonWriter::end_array() {
    out_.push_back(']');
    first_.pop_back();
    return *this;
}
JsonWriter& JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(out_, name);
    out_.push_back(':');
    after_key_ = true;
    return *this;
}
JsonWriter& JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
    return *this;
}
JsonWriter& JsonWriter::optional_string(const std::optional<std::string>& text) {
    return text ? string(*text) : null();
}
JsonWriter& JsonWriter::int64(std::int64_t number) {
    before_value();
    out_.append(std::to_string(number));
    return *this;
}
JsonWriter& JsonWriter::uint64(std::uint64_t number) {
    before_value();
    out_.append(std::to_string(number));
    return *this;
}
JsonWriter& JsonWriter::boolean(bool flag) {
    before_value();
    out_.append(flag ? "true" : "false");
    return *this;
}
JsonWriter& JsonWriter::null() {
    before_value();
    out_.append("null");
    return *this;
}
JsonWriter& JsonWriter::raw(std::string_view already_written) {
    before_value();
    out_.append(already_written);
    return *this;
}
JsonWriter& JsonWriter::value(const json& v) {
    switch (v.type()) {
        case json::value_t::object:
            begin_object();
            for (const auto& [k, member] : v.items()) {
                key(k);
                value(member);
            }
            return end_object();
        case json::value_t::array:
            begin_array();
            for (const auto& element : v) value(element);
            return end_array();
        case json::value_t::string:
            return string(v.get_ref<const std::string&>());
        case json::value_t::boolean:
            return boolean(v.get<bool>());
        case json::value_t::number_integer:
            return int64(v.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return uint64(v.get<std::uint64_t>());
        case json::value_t::number_float: {
            const double d = v.get<double>();
            if (!std::isfinite(d)) return null();
            return raw(v.dump());
        }
        default:
            return null();
    }
}

Result<json> read_json(std::string_view text, const JsonReadOptions& options) {
    StrictReader reader(text, options, nullptr);
    if (auto read = reader.read(); !read) return read.failure();
    return std::move(reader.root);
}

Result<JsonTopLevel> read_json_top_level(std::string_view text, const JsonReadOptions& options) {
    JsonTopLevel top;
    StrictReader reader(text, options, &top);
    if (auto read = reader.read(); !read) return read.failure();
    return top;
}

std::optional<std::int64_t> json_int64(const json& value) {
    if (value.type() == json::value_t::number_integer) return value.get<std::int64_t>();
    if (value.type() == json::value_t::number_unsigned &&
        value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    return std::nullopt;
}

}  // namespace qv
