// Frames on the Discord client's local IPC socket: a little-endian opcode and payload length, then the
// payload, one JSON value as UTF-8. Reading and writing wait on the socket without holding a thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/texts.hpp"

namespace qv::discord {

namespace asio = boost::asio;

// One end of a connection to the Discord client; after set-up it is split into a read half and a
// write half of the same type.
using IpcSocket = asio::local::stream_protocol::socket;

inline constexpr std::uint32_t kOpHandshake = 0;
inline constexpr std::uint32_t kOpFrame = 1;

// The length field allows 4 GiB, and the payload buffer is made before the payload arrives. Nothing
// the hub asks for comes near this bound, so a larger length is a broken or hostile peer.
inline constexpr std::uint32_t kMaxFrameLength = 1024 * 1024;

struct IpcFrame {
    std::uint32_t opcode = 0;
    json payload;  // null when the payload was empty or not JSON
};

// Compact, object members in ascending byte order of their keys. Fails with the serialiser's text
// on a string that is not UTF-8.
Result<std::string> ipc_payload_text(const json& payload);
// The same for quoting a payload inside an error text: never fails (bad bytes become U+FFFD).
std::string quoted_json(const json& value);
// The eight header bytes followed by the payload.
std::string encode_ipc_frame(std::uint32_t opcode, std::string_view payload_text);
// Anything that is not one JSON value reads as null; this is not an error.
json parse_ipc_payload(std::string_view bytes);

// Two handles on the one connection, so that a read waiting for data never holds up a write; the
// connection closes once both are gone. Fails only when the descriptor cannot be duplicated.
Result<std::pair<IpcSocket, IpcSocket>> split_ipc_pipe(IpcSocket whole);

namespace detail {

template <class Stream>
asio::awaitable<Outcome> read_exactly(Stream& stream, char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(data + got, size - got),
                                                       asio::as_tuple(asio::use_awaitable));
        got += n;
        if (ec == asio::error::eof) co_return fail(texts::ipc_early_eof());
        if (ec) co_return fail(ec.message());
    }
    co_return success();
}

inline std::uint32_t read_le32(const char* bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

}  // namespace detail

// Writes the whole frame; a write that takes no bytes fails with "write zero", any other failure with
// the stream's own text.
template <class Stream>
asio::awaitable<Outcome> write_ipc_frame(Stream& stream, std::uint32_t opcode, const json& payload) {
    auto text = ipc_payload_text(payload);
    if (!text) co_return text.failure();
    if (text->size() > UINT32_MAX) co_return fail(texts::discord_frame_too_large(text->size()));
    const std::string bytes = encode_ipc_frame(opcode, *text);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        auto [ec, n] = co_await stream.async_write_some(
            asio::buffer(bytes.data() + sent, bytes.size() - sent), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return fail(ec.message());
        if (n == 0) co_return fail(texts::ipc_write_zero());
        sent += n;
    }
    co_return success();
}

// Reads one frame of any opcode. A stream that ends inside a frame fails with "early eof"; a length
// above `max_length` fails before anything is allocated for it.
template <class Stream>
asio::awaitable<Result<IpcFrame>> read_ipc_frame(Stream& stream, std::uint32_t max_length = kMaxFrameLength) {
    std::array<char, 8> header{};
    if (auto read = co_await detail::read_exactly(stream, header.data(), header.size()); !read)
        co_return read.failure();
    const std::uint32_t opcode = detail::read_le32(header.data());
    const std::uint32_t length = detail::read_le32(header.data() + 4);
    if (length > max_length) co_return fail(texts::discord_frame_too_large(length));
    std::string payload(length, '\0');
    if (auto read = co_await detail::read_exactly(stream, payload.data(), payload.size()); !read)
        co_return read.failure();
    co_return IpcFrame{opcode, parse_ipc_payload(payload)};
}

}  // namespace qv::discord
