// Reading members of JSON objects that came from outside (button data, protocol answers, request
// bodies). Every reader takes any value: one that is not an object has no members at all, and a
// member of another type than the one asked for reads as absent, never as an error of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace qv {

// The member, or null when `object` is null, not an object, or has no such key (keys are exact).
const json* json_member(const json* object, std::string_view key);
const json* json_member(const json& object, std::string_view key);
// The member when it is itself an object.
const json* json_object_member(const json* object, std::string_view key);

// The text when the member holds one (empty included).
std::optional<std::string> optional_string(const json& object, std::string_view key);
// The text when the member holds a non-empty one; white space counts as content.
std::optional<std::string> optional_non_empty_string(const json& object, std::string_view key);
std::optional<bool> optional_bool(const json* object, std::string_view key);
// A whole, non-negative JSON integer: 2.5, 10.0, -5 and "5" are all absent.
std::optional<std::uint64_t> optional_count(const json& object, std::string_view key);

// Each required reader fails with the missing-field text naming `key`.
// A string that is absent, not a JSON string, or empty is missing.
Result<std::string> required_string(const json& object, std::string_view key);
// Absent or not an array is missing (an empty array is present). Items that are not strings are skipped.
Result<std::vector<std::string>> required_string_list(const json& object, std::string_view key);
// Absent or not a JSON number is missing; integers and fractions are both accepted.
Result<double> required_number(const json& object, std::string_view key);

}  // namespace qv
