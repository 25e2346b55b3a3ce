// Feeds arbitrary bytes to the phone-frame reader, which faces every host on the LAN before login:
// it must answer with a message or an error, never crash, throw, or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transport/messages.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    const auto msg = qv::transport::parse_client_msg(frame);
    if (!msg.ok()) return 0;

    // The reader keeps no state between frames: the same bytes give the same message.
    const auto again = qv::transport::parse_client_msg(frame);
    if (!again.ok() || !(*again == *msg)) __builtin_trap();

    // Whatever makes a message is first of all one strict JSON value within the nesting limit.
    if (!qv::read_json(frame, {.max_depth = 127, .reject_duplicate_keys = false}).ok()) __builtin_trap();
    return 0;
}
