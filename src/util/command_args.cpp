/*
 * Reads typed values out of a command's JSON arguments and words the rejection when one does not
 * fit. The required readers first fetch the member through one shared lookup, then test its type,
 * and the integer ones also its range. A wrong kind of value is worded as "invalid type", a number
 * that is no integer in range as "invalid value". Each failure is wrapped with the key and the
 * command, so callers can pass the text on as it is.
 */
#include "util/command_args.hpp"

#include "util/texts.hpp"

namespace qv {
namespace {

// Names the value's kind, and for booleans, strings and numbers also the value. Arrays and objects
// are named by kind alone, which keeps the text short.
std::string unexpected(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::string:
            // With the default handler `dump` throws on invalid UTF-8; `replace` lets a broken
            // string still be described.
            return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

// An integer within [low, high], or the mismatch text.
Result<std::int64_t> integer_in(const json& value, std::int64_t low, std::int64_t high,
                                std::string_view expected) {
    if (!value.is_number()) return fail(describe_mismatch(value, expected));
    const auto number = json_int64(value);
    // With the port limits, 70000 gives "invalid value: integer `70000`, expected an integer from
    // 0 to 65535".
    if (!number || *number < low || *number > high) {
        // A fraction, or an integer beyond range: the right kind, the wrong value.
        return fail("invalid value: " + unexpected(value) + ", expected " + std::string(expected));
    }
    return *number;
}

// `high` must fit in `T`, or the cast below would change values. One bad element refuses the whole
// list, and an empty array gives an empty list.
template <class T>
Result<std::vector<T>> integer_list(const json& args, std::string_view command, std::string_view key,
                                    std::int64_t high, std::string_view expected) {
    auto member = required_arg(args, command, key);
    if (!member) return member.failure();
    const json& value = **member;
    if (!value.is_array()) return fail(invalid_args(command, key, describe_mismatch(value, "a sequence")));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto number = integer_in(element, 0, high, expected);
        // The text names the key and the offending value, not its position in the list.
        if (!number) return fail(invalid_args(command, key, number.error()));
        out.push_back(static_cast<T>(*number));
    }
    return out;
}

}  // namespace

std::string describe_mismatch(const json& value, std::string_view expected) {
    return "invalid type: " + unexpected(value) + ", expected " + std::string(expected);
}

// The key and the command change places in the call to the text function; both are string views,
// so the compiler would not notice a mix-up.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause) {
    return texts::invalid_args(key, command, cause);
}

// The pointer leads into `args`, which must outlive it. A member holding null counts as present,
// and arguments that are not an object are answered as a missing key.
Result<const json*> required_arg(const json& args, std::string_view command, std::string_view key) {
    if (args.is_object()) {
        const auto member = args.find(key);
        if (member != args.end()) return &*member;
    }
    return fail(invalid_args(command, key, texts::missing_required_key(command, key)));
}

Result<std::string> read_string_arg(const json& args, std::string_view command, std::string_view key) {
    auto member = required_arg(args, command, key);
    if (!member) return member.failure();
    if (!(*member)->is_string())
        return fail(invalid_args(command, key, describe_mismatch(**member, "a string")));
    return (*member)->get<std::string>();
}

Result<std::optional<std::string>> read_optional_string_arg(const json& args, std::string_view command,
                                                            std::string_view key) {
    // Unlike the required readers, arguments that are not an object mean none here, not a
    // rejection.
    if (!args.is_object()) return std::optional<std::string>();
    const auto member = args.find(key);
    if (member == args.end() || member->is_null()) return std::optional<std::string>();
    if (!member->is_string()) return fail(invalid_args(command, key, describe_mismatch(*member, "a string")));
    return std::optional<std::string>(member->get<std::string>());
}

// Returns a copy, so the result may outlive `args`.
Result<json> read_json_arg(const json& args, std::string_view command, std::string_view key) {
    auto member = required_arg(args, command, key);
    if (!member) return member.failure();
    return **member;
}

// Integers beyond 2^53 may be rounded, since the result is a double.
Result<double> read_number_arg(const json& args, std::string_view command, std::string_view key) {
    auto member = required_arg(args, command, key);
    if (!member) return member.failure();
    if (!(*member)->is_number())
        return fail(invalid_args(command, key, describe_mismatch(**member, "a number")));
    return (*member)->get<double>();
}

// Port 0 is accepted; a caller that cannot use it must refuse it itself.
Result<std::uint16_t> read_port_arg(const json& args, std::string_view command, std::string_view key) {
    auto member = required_arg(args, command, key);
    if (!member) return member.failure();
    auto port = integer_in(**member, 0, 65535, "an integer from 0 to 65535");
    if (!port) return fail(invalid_args(command, key, port.error()));
    return static_cast<std::uint16_t>(*port);
}

Result<std::vector<std::uint32_t>> read_id_list_arg(const json& args, std::string_view command,
                                                    std::string_view key) {
    // The limit is the largest 32-bit unsigned value, which is why the range check works in 64
    // bits.
    return integer_list<std::uint32_t>(args, command, key, 4294967295LL, "an integer from 0 to 4294967295");
}

Result<std::vector<std::uint8_t>> read_byte_list_arg(const json& args, std::string_view command,
                                                     std::string_view key) {
    return integer_list<std::uint8_t>(args, command, key, 255, "an integer from 0 to 255");
}

}  // namespace qv
