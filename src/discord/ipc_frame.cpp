/*
 * Converts between JSON payloads and frame bytes, and splits a connected socket into two handles.
 * The templates in the header do the socket reads and writes and call the encoder and parser here.
 */
#include "discord/ipc_frame.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qv::discord {

Result<std::string> ipc_payload_text(const json& payload) {
    try {
        return payload.dump();
    } catch (const json::exception& e) {
        return fail(e.what());
    }
}

std::string quoted_json(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Opcode 1 with payload "{}" gives 01 00 00 00, 02 00 00 00, then the two payload bytes. The
// length must fit 32 bits, which write_ipc_frame checks beforehand.
std::string encode_ipc_frame(std::uint32_t opcode, std::string_view payload_text) {
    std::string bytes;
    bytes.reserve(8 + payload_text.size());
    const auto put_le32 = [&bytes](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put_le32(opcode);
    put_le32(static_cast<std::uint32_t>(payload_text.size()));
    bytes.append(payload_text);
    return bytes;
}

json parse_ipc_payload(std::string_view bytes) {
    // Duplicate keys are valid JSON: the last one wins, as with any lenient reader.
    JsonReadOptions options;
    options.reject_duplicate_keys = false;
    auto value = read_json(bytes, options);
    if (!value) return json();
    return std::move(*value);
}

Result<std::pair<IpcSocket, IpcSocket>> split_ipc_pipe(IpcSocket whole) {
    const int copy = ::fcntl(whole.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail(texts::os_error(errno));
    boost::system::error_code ec;
    IpcSocket write_half(whole.get_executor());
    write_half.assign(asio::local::stream_protocol(), copy, ec);
    // The copy is not yet owned by write_half, so it has to be closed by hand; `whole` closes
    // itself on return.
    if (ec) {
        ::close(copy);
        return fail(ec.message());
    }
    return std::pair<IpcSocket, IpcSocket>(std::move(whole), std::move(write_half));
}

}  // namespace qv::discord
