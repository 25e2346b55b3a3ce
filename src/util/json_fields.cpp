/*
 * Typed access to members of untrusted JSON, built in layers: one lookup deals with null,
 * non-object and missing keys, the optional readers add a type check, and the required readers
 * turn absence into a failure naming the key. Lookups return pointers into the caller's document,
 * while the optional and required readers return copies.
 */
#include "util/json_fields.hpp"

#include "util/texts.hpp"

namespace qv {

const json* json_member(const json* object, std::string_view key) {
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto found = object->find(key);
    // The pointer refers to the value inside `object`, so it lasts only while that document lives
    // and the member is not removed. A member holding JSON null still gives a non-null pointer.
    return found == object->end() ? nullptr : &*found;
}

const json* json_member(const json& object, std::string_view key) {
    return json_member(&object, key);
}

const json* json_object_member(const json* object, std::string_view key) {
    const json* value = json_member(object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

std::optional<std::string> optional_string(const json& object, std::string_view key) {
    const json* value = json_member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::string> optional_non_empty_string(const json& object, std::string_view key) {
    auto text = optional_string(object, key);
    if (text && text->empty()) return std::nullopt;
    return text;
}

std::optional<bool> optional_bool(const json* object, std::string_view key) {
    const json* value = json_member(object, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::uint64_t> optional_count(const json& object, std::string_view key) {
    const json* value = json_member(object, key);
    if (value == nullptr) return std::nullopt;
    // Unsigned must be tested first, because is_number_integer() is also true for unsigned values:
    // 2^63 read as int64_t would turn negative and be refused. Non-negative numbers from read_json
    // are stored as signed and take the next branch.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

Result<std::string> required_string(const json& object, std::string_view key) {
    auto text = optional_non_empty_string(object, key);
    if (!text) return fail(texts::missing_field(key));
    return std::move(*text);
}

Result<std::vector<std::string>> required_string_list(const json& object, std::string_view key) {
    const json* value = json_member(object, key);
    if (value == nullptr || !value->is_array()) return fail(texts::missing_field(key));
    std::vector<std::string> items;
    // Order is kept: ["a", 5, "b"] gives a and b, while [5] succeeds with an empty list.
    for (const auto& item : *value)
        if (item.is_string()) items.push_back(item.get<std::string>());
    return items;
}

Result<double> required_number(const json& object, std::string_view key) {
    const json* value = json_member(object, key);
    if (value == nullptr || !value->is_number()) return fail(texts::missing_field(key));
    return value->get<double>();
}

}  // namespace qv
