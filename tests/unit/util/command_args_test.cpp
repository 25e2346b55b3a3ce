/*
 * Checks the readers that take one named argument out of a command's JSON arguments, and the exact
 * text they give when it is missing or unfit. That text starts with the key and the command and
 * ends with the cause. args_of parses the arguments, and error_of runs a reader and reduces its
 * result to the error text, so that readers with different value types can share the same checks.
 */
#include "util/command_args.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Dereferences the parse result without a check, so the text passed in must be valid strict JSON.
json args_of(const char* text) {
    return *read_json(text);  // the bridge reads page arguments with the strict reader
}

// Runs one reader and gives its error text, or "" when it read the value.
template <class Reader>
std::string error_of(Reader reader, const char* args, const char* command, const char* key) {
    // A result that was read becomes "", which is why comparing with an error text also catches a
    // value accepted by mistake.
    const auto result = reader(args_of(args), command, key);
    return result.ok() ? std::string() : result.error();
}

TEST(CommandArgs, MissingRequiredKeyNamesKeyAndCommand) {
    EXPECT_EQ(
        error_of(read_string_arg, "{}", "approve_device", "requestId"),
        "invalid args `requestId` for command `approve_device`: command approve_device missing required key "
        "requestId");
    EXPECT_EQ(error_of(read_json_arg, R"({"actionType":"x"})", "run_action", "actionData"),
              "invalid args `actionData` for command `run_action`: command run_action missing required key "
              "actionData");
    // The readers return different types and can't sit in one plain array, so the loop goes over
    // names and picks the reader by name. The final branch takes whatever is not number, port or
    // ids, so a name added to the list needs a branch of its own.
    for (const auto* reader_name : {"number", "port", "ids", "bytes"}) {
        SCOPED_TRACE(reader_name);
        const std::string name = reader_name;
        const std::string error = name == "number" ? error_of(read_number_arg, "{}", "c", "k")
                                  : name == "port" ? error_of(read_port_arg, "{}", "c", "k")
                                  : name == "ids"  ? error_of(read_id_list_arg, "{}", "c", "k")
                                                   : error_of(read_byte_list_arg, "{}", "c", "k");
        EXPECT_EQ(error, "invalid args `k` for command `c`: command c missing required key k");
    }
}

TEST(CommandArgs, StringsAndOptionalStrings) {
    EXPECT_EQ(*read_string_arg(args_of(R"({"s":"hola"})"), "c", "s"), "hola");
    // For a required string, null is a value of the wrong type, not a missing key, so the error
    // differs from the one for {}.
    EXPECT_EQ(error_of(read_string_arg, R"({"s":null})", "c", "s"),
              "invalid args `s` for command `c`: invalid type: null, expected a string");
    EXPECT_EQ(
        error_of(read_string_arg, R"({"actionType":1})", "run_action", "actionType"),
        "invalid args `actionType` for command `run_action`: invalid type: integer `1`, expected a string");
    struct Case {
        const char* args;
        std::optional<std::string> value;
    };
    // For an optional string a missing key and null both read as no value. A value of another type
    // is still an error, as the check after the loop shows.
    const Case cases[] = {{"{}", std::nullopt}, {R"({"k":null})", std::nullopt}, {R"({"k":"v"})", "v"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto value = read_optional_string_arg(args_of(c.args), "c", "k");
        ASSERT_TRUE(value.ok());
        EXPECT_EQ(*value, c.value);
    }
    EXPECT_EQ(error_of(read_optional_string_arg, R"({"k":2})", "c", "k"),
              "invalid args `k` for command `c`: invalid type: integer `2`, expected a string");
    // The raw JSON reader takes null as a value; it fails when the key itself is missing.
    EXPECT_EQ(*read_json_arg(args_of(R"({"k":null})"), "c", "k"), json(nullptr));
}

TEST(CommandArgs, NumbersAndPorts) {
    EXPECT_DOUBLE_EQ(*read_number_arg(args_of(R"({"level":55.5})"), "set_session_volume", "level"), 55.5);
    // A whole number is accepted where a floating-point value is read.
    EXPECT_DOUBLE_EQ(*read_number_arg(args_of(R"({"level":40})"), "set_session_volume", "level"), 40);
    EXPECT_EQ(
        error_of(read_number_arg, R"({"level":"55"})", "set_session_volume", "level"),
        "invalid args `level` for command `set_session_volume`: invalid type: string \"55\", expected a "
        "number");
    struct Case {
        const char* args;
        const char* error;  // "" when read
    };
    // A number that does not fit is an invalid value, whether it is out of range or has a
    // fraction; something that is no number is an invalid type. Both ends of the range, 0 and
    // 65535, are accepted.
    const Case cases[] = {
        {R"({"port":8788})", ""},
        {R"({"port":0})", ""},
        {R"({"port":65535})", ""},
        {R"({"port":70000})", "invalid value: integer `70000`, expected an integer from 0 to 65535"},
        {R"({"port":-1})", "invalid value: integer `-1`, expected an integer from 0 to 65535"},
        {R"({"port":8788.5})", "invalid value: floating point `8788.5`, expected an integer from 0 to 65535"},
        {R"({"port":"8788"})", "invalid type: string \"8788\", expected an integer from 0 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string error = error_of(read_port_arg, c.args, "oauth_loopback", "port");
        // Tests the first character of the expected error: for "" that is the terminating zero,
        // which selects the empty text of a value that was read.
        EXPECT_EQ(error, *c.error
                             ? "invalid args `port` for command `oauth_loopback`: " + std::string(c.error)
                             : std::string());
    }
    EXPECT_EQ(*read_port_arg(args_of(R"({"port":8788})"), "c", "port"), 8788);
}

TEST(CommandArgs, IdAndByteLists) {
    // 4294967295 is the largest 32-bit unsigned value; one more is refused in the cases below.
    EXPECT_EQ(*read_id_list_arg(args_of(R"({"processIds":[0,4294967295]})"), "c", "processIds"),
              (std::vector<std::uint32_t>{0, 4294967295u}));
    EXPECT_EQ(*read_byte_list_arg(args_of(R"({"bytes":[0,255,7]})"), "c", "bytes"),
              (std::vector<std::uint8_t>{0, 255, 7}));
    struct Case {
        const char* args;
        bool bytes;
        const char* cause;
    };
    // One bad element fails the whole list, even after good ones: [1,-1] is refused because of its
    // second element. The cause quotes the element but not its place in the list.
    const Case cases[] = {
        {R"({"k":[256]})", true, "invalid value: integer `256`, expected an integer from 0 to 255"},
        {R"({"k":[1,-1]})", true, "invalid value: integer `-1`, expected an integer from 0 to 255"},
        {R"({"k":"abc"})", true, "invalid type: string \"abc\", expected a sequence"},
        {R"({"k":[4294967296]})", false,
         "invalid value: integer `4294967296`, expected an integer from 0 to 4294967295"},
        {R"({"k":[1,"2"]})", false, "invalid type: string \"2\", expected an integer from 0 to 4294967295"},
        {R"({"k":{}})", false, "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The two lists share their rules and differ in the upper limit of an element, 255 for
        // bytes and 4294967295 for ids.
        const std::string error = c.bytes ? error_of(read_byte_list_arg, c.args, "c", "k")
                                          : error_of(read_id_list_arg, c.args, "c", "k");
        EXPECT_EQ(error, "invalid args `k` for command `c`: " + std::string(c.cause));
    }
}

}  // namespace
}  // namespace qv
