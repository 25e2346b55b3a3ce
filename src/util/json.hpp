// JSON for the hub: a compact writer that keeps the declared member order of typed records, and one
// strict reader for everything that comes from outside (phones, pages, webhook peers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace qv {

// Free-form values: objects keep their members in ascending byte order of the keys.
using json = nlohmann::json;

// Compact writer: no white space, members in the order they are written. Commas are placed by the
// writer, so callers only say what comes next. Writing never fails: bytes that are not valid UTF-8
// come out as U+FFFD so the output always stays valid JSON.
class JsonWriter {
  public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    JsonWriter& optional_string(const std::optional<std::string>& text);  // absent is null
    JsonWriter& int64(std::int64_t number);
    JsonWriter& uint64(std::uint64_t number);
    JsonWriter& boolean(bool flag);
    JsonWriter& null();
    JsonWriter& value(const json& free_form);
    JsonWriter& raw(std::string_view already_written);  // one complete JSON value

    // Shorthand for key + value.
    template <class V>
    JsonWriter& member(std::string_view name, V&& v);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void before_value();
    std::string out_;
    std::vector<bool> first_;  // one entry per open container: nothing written in it yet
    bool after_key_ = false;
};

void append_json_string(std::string& out, std::string_view text);

template <class V>
JsonWriter& JsonWriter::member(std::string_view name, V&& v) {
    key(name);
    using T = std::decay_t<V>;
    if constexpr (std::is_same_v<T, bool>) {
        return boolean(v);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return optional_string(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return int64(v);
    } else if constexpr (std::is_integral_v<T>) {
        return uint64(v);
    } else if constexpr (std::is_same_v<T, json>) {
        return value(v);
    } else {
        return string(std::string_view(v));
    }
}

// Strict reading (RFC 8259 only): one value, then nothing but white space; no comments, no trailing
// commas; strings must be valid UTF-8 without raw control characters or lone surrogates; nesting is
// limited. Numbers keep their class: an integer written without fraction or exponent that fits in
// 64 signed bits is an integer; everything else (3.0, 1e2, -0, out of range) is a floating-point
// number, so callers can refuse it where an integer is required. Never throws.
struct JsonReadOptions {
    int max_depth = 127;                // containers nested deeper than this fail
    bool reject_duplicate_keys = true;  // otherwise the last one wins
};

Result<json> read_json(std::string_view text, const JsonReadOptions& options = {});

// The outermost value read member by member, keeping every member of the outer object in order
// (duplicates included), for readers that must see each key as written.
struct JsonTopLevel {
    bool is_array = false;
    std::vector<std::pair<std::string, json>> members;  // outer object
    std::vector<json> elements;                         // outer array
};
Result<JsonTopLevel> read_json_top_level(std::string_view text, const JsonReadOptions& options = {});

// A 64-bit signed integer written as one: no fraction, no exponent, in range.
std::optional<std::int64_t> json_int64(const json& value);

}  // namespace qv
