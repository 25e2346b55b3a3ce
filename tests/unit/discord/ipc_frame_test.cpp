/*
 * Drives the frame writer and reader over connected socket pairs, so that what crosses the socket
 * is compared as raw bytes and not only as parsed JSON. A frame is eight header bytes, the opcode
 * and then the payload length as little-endian 32-bit numbers, followed by that many bytes of JSON
 * text. Table cases that use a socket pair make a new one each time, so bytes left over by one
 * case cannot reach the next. Failures come back as result texts, which the tests compare
 * literally. A hand-made stream stands in for the socket where a write has to stall or fail on
 * demand.
 */
#include "discord/ipc_frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/discord/fake_discord_peer.hpp"
#include "util/ids.hpp"
#include "util/runtime.hpp"

namespace qv::discord {
namespace {

using testing::connected_pair;
using testing::frame_bytes;
using ::testing::StartsWith;

std::string hex_of(const std::string& bytes) {
    return ids::to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

class IpcFrameTest : public ::testing::Test {
  protected:
    // Blocks the test thread until the coroutine has finished on the runtime's executor, so the
    // peer calls that follow see its completed effect.
    template <class T>
    T run(asio::awaitable<T> task) {
        return run_sync(runtime_.executor(), std::move(task));
    }
    Runtime runtime_{1};
};

TEST_F(IpcFrameTest, WritesCompactSortedFramesByteForByte) {
    struct Case {
        std::uint32_t opcode;
        json payload;
        std::string header_hex;
        std::string text;
    };
    // Built with the members out of order: they go out sorted by key.
    json handshake_x = json::object();
    handshake_x["v"] = 1;
    handshake_x["client_id"] = "x";
    json handshake_id = json::object();
    handshake_id["v"] = 1;
    handshake_id["client_id"] = "1234567890123456789";
    // The header is written out by hand so that byte order and length are both pinned:
    // {"client_id":"x","v":1} is 23 bytes long, 0x17, which goes out as 17 00 00 00 after the four
    // opcode bytes. The id of 19 digits adds 18 bytes, giving 41 or 0x29. A null payload still has
    // a body, the four letters of null.
    const Case cases[] = {
        {0, handshake_x, "0000000017000000", R"({"client_id":"x","v":1})"},
        {0, handshake_id, "0000000029000000", R"({"client_id":"1234567890123456789","v":1})"},
        {1, json::parse(R"({"nonce":"00000000-0000-4000-8000-000000000000","cmd":"SET_VOICE_SETTINGS",
                           "args":{"mute":true}})"),
         "0100000060000000",
         R"({"args":{"mute":true},"cmd":"SET_VOICE_SETTINGS","nonce":"00000000-0000-4000-8000-000000000000"})"},
        {1, json(), "0100000004000000", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto [hub, peer] = connected_pair(runtime_.executor());
        const auto written = run(write_ipc_frame(hub, c.opcode, c.payload));
        ASSERT_TRUE(written.ok()) << written.error();
        // Asks for exactly one frame's worth, for example 8 + 4 = 12 bytes for null, so that
        // anything beyond it is left for the pending-bytes check.
        const auto bytes = peer->read_bytes(8 + c.text.size());
        ASSERT_TRUE(bytes);
        EXPECT_EQ(hex_of(bytes->substr(0, 8)), c.header_hex);
        EXPECT_EQ(bytes->substr(8), c.text);
        EXPECT_FALSE(peer->has_pending_bytes());  // nothing after the payload
    }
}

TEST_F(IpcFrameTest, ReadsAnyOpcodeAndTakesUnreadablePayloadsAsNull) {
    struct Case {
        const char* name;
        std::string bytes;  // what the peer sends before a frame {"n":2} with opcode 1
        std::uint32_t opcode;
        std::string payload;  // as the hub holds it, written back out
    };
    // A payload that is not exactly one JSON value is read as null and is not an error. "1 2"
    // matters because it begins with a valid value: the reader has to reject the whole text and
    // not keep the 1. Opcodes 2 and 3 show that the reader hands on the number it finds.
    const Case cases[] = {
        {"empty payload", frame_bytes(1, ""), 1, "null"},
        {"plain text", frame_bytes(1, "hola"), 1, "null"},
        {"opcode 3", frame_bytes(3, R"({"a":1})"), 3, R"({"a":1})"},
        {"keys held sorted",
         frame_bytes(1, R"({"evt":"ERROR","data":{"message":"x","code":4000},"cmd":"A"})"), 1,
         R"({"cmd":"A","data":{"code":4000,"message":"x"},"evt":"ERROR"})"},
        {"repeated key: last wins", frame_bytes(2, R"({"a":1,"a":2})"), 2, R"({"a":2})"},
        {"two values", frame_bytes(1, "1 2"), 1, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [hub, peer] = connected_pair(runtime_.executor());
        // Both frames go out in one piece, so a reader that took more bytes than the first header
        // announces would swallow the start of the second.
        peer->send_raw(c.bytes + frame_bytes(1, R"({"n":2})"));
        const auto first = run(read_ipc_frame(hub));
        ASSERT_TRUE(first.ok()) << first.error();
        EXPECT_EQ(first->opcode, c.opcode);
        EXPECT_EQ(first->payload.dump(), c.payload);
        // The stream stays in step: the next frame reads normally.
        const auto second = run(read_ipc_frame(hub));
        ASSERT_TRUE(second.ok()) << second.error();
        EXPECT_EQ(second->payload.dump(), R"({"n":2})");
    }
}

TEST_F(IpcFrameTest, AStreamThatEndsInsideAFrameIsAnEarlyEof) {
    const std::string whole = frame_bytes(1, R"({"evt":"READY"})");
    struct Case {
        const char* name;
        std::string sent;
    };
    // The whole frame is 8 header bytes and 15 payload bytes. The cuts at 0, 5, 8 and 12 therefore
    // end before the header, inside it, right after it, and 4 bytes into the payload. All give the
    // same text, even the one where no frame had begun.
    const Case cases[] = {
        {"nothing", ""},
        {"5 header bytes", whole.substr(0, 5)},
        {"header only", whole.substr(0, 8)},
        {"half the payload", whole.substr(0, 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [hub, peer] = connected_pair(runtime_.executor());
        peer->send_raw(c.sent);
        // Closing makes the missing bytes an end of stream; with the connection left open the read
        // would go on waiting for them.
        peer->close_connection();
        const auto read = run(read_ipc_frame(hub));
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), "early eof");
    }
}

TEST_F(IpcFrameTest, RefusesALengthAboveTheBoundBeforeReadingThePayload) {
    struct Case {
        std::uint32_t length;
        std::uint32_t bound;
        const char* error;  // empty: read (and the peer's early end then shows)
    };
    // The second row shows that the default bound is 1048576 and is itself allowed, since only one
    // more is refused. The first row also pins that the length is handled as unsigned: all bits
    // set must read as 4294967295 and not as -1.
    const Case cases[] = {
        {0xFFFFFFFFu, kMaxFrameLength, "trama de Discord demasiado grande: 4294967295 bytes"},
        {kMaxFrameLength + 1, kMaxFrameLength, "trama de Discord demasiado grande: 1048577 bytes"},
        {17, 16, "trama de Discord demasiado grande: 17 bytes"},
        {16, 16, "early eof"},  // at the bound the payload is awaited
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        auto [hub, peer] = connected_pair(runtime_.executor());
        // Keeps only the opcode bytes of a helper frame, so that a length with no payload behind
        // it can be put after them. A refusal text instead of "early eof" then proves that the
        // length was judged before the payload was read.
        std::string header = frame_bytes(1, "").substr(0, 4);
        // Lowest byte first: 1048577 is 0x00100001 and is sent as 01 00 10 00.
        for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>((c.length >> (8 * i)) & 0xFF));
        peer->send_raw(header);
        peer->close_connection();
        const auto read = run(read_ipc_frame(hub, c.bound));
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.error);
    }
}

// A stream whose every write takes no bytes, or fails with the given error.
class StuckStream {
  public:
    using executor_type = asio::any_io_executor;
    // The error is fixed for the stream's lifetime; a default-constructed one means success, which
    // together with zero bytes is the "takes nothing" case.
    StuckStream(executor_type executor, boost::system::error_code error)
        : executor_(executor), error_(error) {}
    // Asio's composed operations ask the stream for its executor through this name and the
    // executor_type alias, so both have to stay.
    executor_type get_executor() const { return executor_; }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers&, Token&& token) {
        // Counted at the call and not when the handler runs, so the figure is the number of
        // attempts the writer made.
        ++calls;
        // The handler is posted and not called on the spot, because asio does not let an
        // asynchronous operation complete from inside the function that starts it. The error is
        // copied first, so the posted work needs nothing from the stream.
        auto initiation = [this](auto handler) {
            auto error = error_;
            asio::post(executor_,
                       [handler = std::move(handler), error]() mutable { handler(error, std::size_t{0}); });
        };
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            std::move(initiation), token);
    }

    int calls = 0;

  private:
    executor_type executor_;
    boost::system::error_code error_;
};

TEST_F(IpcFrameTest, AWriteThatTakesNothingOrFailsEndsTheFrame) {
    struct Case {
        boost::system::error_code error;
        const char* text;
    };
    // With no error and zero bytes, a loop that looked only at the error code would try for ever;
    // the writer has to turn lack of progress into an error of its own.
    const Case cases[] = {
        {{}, "write zero"},
        {asio::error::broken_pipe, "Broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        StuckStream stream(runtime_.executor(), c.error);
        const auto written = run(write_ipc_frame(stream, 1, json::object()));
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error(), c.text);
        EXPECT_EQ(stream.calls, 1);  // not retried
    }
}

TEST_F(IpcFrameTest, APayloadThatCannotBeSerialisedWritesNothing) {
    auto [hub, peer] = connected_pair(runtime_.executor());
    json payload = json::object();
    // The byte FF occurs nowhere in valid UTF-8. The JSON library stores such a string without
    // complaint and throws only when it is serialised, which the writer must turn into a failed
    // result.
    payload["cmd"] = std::string("\xFF");
    const auto written = run(write_ipc_frame(hub, 1, payload));
    ASSERT_FALSE(written.ok());
    EXPECT_THAT(written.error(), StartsWith("[json.exception.type_error.316]"));
    // The text has to be produced before the header is sent. A header already on the wire would
    // leave the peer waiting for a payload that never comes.
    EXPECT_FALSE(peer->has_pending_bytes());
    // Quoting the same value in an error text never fails.
    EXPECT_EQ(quoted_json(payload), "{\"cmd\":\"\xEF\xBF\xBD\"}");
}

TEST_F(IpcFrameTest, SplitHalvesShareOneConnection) {
    auto [whole, peer] = connected_pair(runtime_.executor());
    auto halves = split_ipc_pipe(std::move(whole));
    ASSERT_TRUE(halves.ok()) << halves.error();
    // These names refer to the halves held inside the result and are not copies, so the result has
    // to outlive the pending read.
    auto& [reader, writer] = *halves;

    // A read waiting on one half does not hold up a write on the other.
    auto pending_read = asio::co_spawn(runtime_.executor(), read_ipc_frame(reader), asio::use_future);
    // The peer has sent nothing yet, so the read started above cannot have finished when this
    // write runs.
    const auto written = run(write_ipc_frame(writer, 1, json::parse(R"({"cmd":"X"})")));
    ASSERT_TRUE(written.ok()) << written.error();
    const auto frame = peer->read_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, R"({"cmd":"X"})");
    // Only this frame lets the pending read complete, and the future then hands its result to the
    // test thread.
    peer->send(1, R"({"evt":"Y"})");
    const auto read = pending_read.get();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->payload.dump(), R"({"evt":"Y"})");

    // The connection stays open while either half lives.
    reader.close();
    EXPECT_FALSE(peer->has_pending_bytes());
    writer.close();
    EXPECT_TRUE(peer->hub_closed());
}

}  // namespace
}  // namespace qv::discord
