// Reading a command's arguments from the page's JSON object, with the bridge's own (English) texts:
// "invalid args `key` for command `name`: " followed by what was wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace qv {

// How a value that did not fit is described: "invalid type: string \"55\", expected a number",
// "invalid value: integer `70000`, expected an integer from 0 to 65535".
std::string describe_mismatch(const json& value, std::string_view expected);

// For readers of other types (lists of records): the rejection for `key` with its cause.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause);

// The member `key`, or the rejection for a missing required key.
Result<const json*> required_arg(const json& args, std::string_view command, std::string_view key);

Result<std::string> read_string_arg(const json& args, std::string_view command, std::string_view key);
// Absent and null both mean none.
Result<std::optional<std::string>> read_optional_string_arg(const json& args, std::string_view command,
                                                            std::string_view key);
// Any value, null included; only absence is refused.
Result<json> read_json_arg(const json& args, std::string_view command, std::string_view key);
// Any number, integer or fraction.
Result<double> read_number_arg(const json& args, std::string_view command, std::string_view key);
Result<std::uint16_t> read_port_arg(const json& args, std::string_view command, std::string_view key);
Result<std::vector<std::uint32_t>> read_id_list_arg(const json& args, std::string_view command,
                                                    std::string_view key);
Result<std::vector<std::uint8_t>> read_byte_list_arg(const json& args, std::string_view command,
                                                     std::string_view key);

}  // namespace qv
