#include "util/json.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "util/utf8.hpp"

namespace qv {
namespace {

class StrictParser {
  public:
    StrictParser(std::string_view text, const JsonReadOptions& options) : s_(text), options_(options) {}

    Result<json> parse_document() {
        json value;
        if (auto r = parse_value(value, 0); !r) return r.failure();
        if (auto r = expect_end(); !r) return r.failure();
        return value;
    }

    Result<JsonTopLevel> parse_top_level() {
        JsonTopLevel top;
        skip_ws();
        if (at_end()) return error("se esperaba un valor");
        if (peek() == '{') {
            ++pos_;
            if (1 > options_.max_depth) return error("anidamiento demasiado profundo");
            auto r = parse_members(1, [&](std::string key, json value) {
                top.members.emplace_back(std::move(key), std::move(value));
                return success();
            });
            if (!r) return r.failure();
        } else if (peek() == '[') {
            ++pos_;
            top.is_array = true;
            if (1 > options_.max_depth) return error("anidamiento demasiado profundo");
            auto r = parse_elements(1, [&](json value) { top.elements.push_back(std::move(value)); });
            if (!r) return r.failure();
        } else {
            return error("se esperaba un objeto o una lista");
        }
        if (auto r = expect_end(); !r) return r.failure();
        return top;
    }

  private:
    Failure error(std::string_view what) const {
        return fail(std::string(what) + " en la posición " + std::to_string(pos_));
    }
    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return s_[pos_]; }
    void skip_ws() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }
    Outcome expect_end() {
        skip_ws();
        if (!at_end()) return error("contenido después del valor");
        return success();
    }

    Outcome parse_value(json& out, int depth) {
        skip_ws();
        if (at_end()) return error("se esperaba un valor");
        switch (peek()) {
            case '{': {
                ++pos_;
                if (depth + 1 > options_.max_depth) return error("anidamiento demasiado profundo");
                out = json::object();
                return parse_members(depth + 1, [&](std::string key, json value) -> Outcome {
                    auto [it, inserted] = out.emplace(std::move(key), json());
                    if (!inserted && options_.reject_duplicate_keys) return error("clave repetida");
                    it.value() = std::move(value);
                    return success();
                });
            }
            case '[': {
                ++pos_;
                if (depth + 1 > options_.max_depth) return error("anidamiento demasiado profundo");
                out = json::array();
                return parse_elements(depth + 1, [&](json value) { out.push_back(std::move(value)); });
            }
            case '"': {
                std::string text;
                if (auto r = parse_string(text); !r) return r;
                out = std::move(text);
                return success();
            }
            case 't':
                return parse_literal("true", out, json(true));
            case 'f':
                return parse_literal("false", out, json(false));
            case 'n':
                return parse_literal("null", out, json(nullptr));
            default:
                return parse_number(out);
        }
    }

    template <class OnMember>
    Outcome parse_members(int depth, OnMember&& on_member) {
        skip_ws();
        if (!at_end() && peek() == '}') {
            ++pos_;
            return success();
        }
        for (;;) {
            skip_ws();
            if (at_end() || peek() != '"') return error("se esperaba una clave");
            std::string key;
            if (auto r = parse_string(key); !r) return r;
            skip_ws();
            if (at_end() || peek() != ':') return error("se esperaba ':'");
            ++pos_;
            json value;
            if (auto r = parse_value(value, depth); !r) return r;
            if (auto r = on_member(std::move(key), std::move(value)); !r) return r;
            skip_ws();
            if (at_end()) return error("objeto sin cerrar");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return success();
            }
            return error("se esperaba ',' o '}'");
        }
    }

    template <class OnElement>
    Outcome parse_elements(int depth, OnElement&& on_element) {
        skip_ws();
        if (!at_end() && peek() == ']') {
            ++pos_;
            return success();
        }
        for (;;) {
            json value;
            if (auto r = parse_value(value, depth); !r) return r;
            on_element(std::move(value));
            skip_ws();
            if (at_end()) return error("lista sin cerrar");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return success();
            }
            return error("se esperaba ',' o ']'");
        }
    }

    Outcome parse_literal(std::string_view word, json& out, json value) {
        if (s_.substr(pos_, word.size()) != word) return error("valor no válido");
        pos_ += word.size();
        out = std::move(value);
        return success();
    }

    bool read_hex4(unsigned int& code) {
        if (pos_ + 4 > s_.size()) return false;
        code = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[pos_++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    Outcome parse_string(std::string& out) {
        ++pos_;  // opening quote
        for (;;) {
            if (at_end()) return error("texto sin cerrar");
            const unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++pos_;
                return success();
            }
            if (c < 0x20) return error("carácter de control sin escapar");
            if (c == '\\') {
                ++pos_;
                if (at_end()) return error("escape incompleto");
                const char e = s_[pos_++];
                switch (e) {
                    case '"':
                        out.push_back('"');
                        break;
                    case '\\':
                        out.push_back('\\');
                        break;
                    case '/':
                        out.push_back('/');
                        break;
                    case 'b':
                        out.push_back('\b');
                        break;
                    case 'f':
                        out.push_back('\f');
                        break;
                    case 'n':
                        out.push_back('\n');
                        break;
                    case 'r':
                        out.push_back('\r');
                        break;
                    case 't':
                        out.push_back('\t');
                        break;
                    case 'u': {
                        unsigned int code = 0;
                        if (!read_hex4(code)) return error("escape \\u no válido");
                        if (code >= 0xdc00 && code <= 0xdfff) return error("sustituto suelto");
                        if (code >= 0xd800 && code <= 0xdbff) {
                            unsigned int low = 0;
                            if (s_.substr(pos_, 2) != "\\u") return error("sustituto suelto");
                            pos_ += 2;
                            if (!read_hex4(low) || low < 0xdc00 || low > 0xdfff)
                                return error("sustituto suelto");
                            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                        }
                        utf8::append(out, code);
                        break;
                    }
                    default:
                        return error("escape no válido");
                }
                continue;
            }
            const size_t length = utf8::sequence_length(s_, pos_);
            if (length == 0) return error("UTF-8 no válido");
            out.append(s_.substr(pos_, length));
            pos_ += length;
        }
    }

    Outcome parse_number(json& out) {
        const size_t start = pos_;
        const auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
        bool negative = false;
        if (!at_end() && peek() == '-') {
            negative = true;
            ++pos_;
        }
        if (!digit()) return error("valor no válido");
        if (peek() == '0') {
            ++pos_;
            if (digit()) return error("cero inicial");
        } else {
            while (digit()) ++pos_;
        }
        bool is_integer = true;
        if (!at_end() && peek() == '.') {
            is_integer = false;
            ++pos_;
            if (!digit()) return error("número no válido");
            while (digit()) ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_integer = false;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (!digit()) return error("número no válido");
            while (digit()) ++pos_;
        }
        const std::string_view text = s_.substr(start, pos_ - start);
        if (is_integer && !(negative && text == "-0")) {
            std::int64_t value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec == std::errc() && end == text.data() + text.size()) {
                out = value;
                return success();
            }
        }
        // Fractions, exponents, minus zero and integers out of range are kept as floating point.
        const std::string copy(text);
        out = std::strtod(copy.c_str(), nullptr);
        return success();
    }

    std::string_view s_;
    JsonReadOptions options_;
    size_t pos_ = 0;
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (size_t i = 0; i < text.size();) {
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
    return StrictParser(text, options).parse_document();
}

Result<JsonTopLevel> read_json_top_level(std::string_view text, const JsonReadOptions& options) {
    return StrictParser(text, options).parse_top_level();
}

std::optional<std::int64_t> json_int64(const json& value) {
    if (value.type() == json::value_t::number_integer) return value.get<std::int64_t>();
    if (value.type() == json::value_t::number_unsigned &&
        value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    return std::nullopt;
}

}  // namespace qv
