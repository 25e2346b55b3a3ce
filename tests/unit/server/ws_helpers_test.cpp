/*
 * Checks how server messages reach a socket and how the deck reaches the phones. The first test
 * writes through FakeWs, which notes each frame and completes with an error the test picks, so no
 * network is involved. The second changes a hub's database, broadcasts, and compares the phone's
 * queue with the content the hub keeps afterwards.
 */
#include "server/ws_helpers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "transport/connected_devices.hpp"
#include "transport/content_state.hpp"
#include "unit/server/test_hub.hpp"

namespace qv::server {
namespace {

using Lines = std::vector<std::string>;
using boost::system::error_code;

// Stands in for a WebSocket stream: records each frame with its kind and answers with a chosen error.
struct FakeWs {
    // Starts as binary, so a sender that forgets to choose text mode shows up in the recorded
    // frame.
    bool text_mode = false;
    Lines frames;
    // The result of every write; the default value means success.
    error_code answer;

    void text(bool on) { text_mode = on; }

    template <class Token>
    auto async_write(asio::const_buffer buffer, Token&& token) {
        // The bytes are copied into a string before the operation starts. With an awaitable token
        // the start is put off until the co_await, and the buffer is only a view of the caller's
        // memory.
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, std::string frame) {
                frames.push_back((text_mode ? "text " : "binary ") + frame);
                // Taken before the handler is moved into the posted function, since it must be
                // read from an intact handler.
                auto executor = asio::get_associated_executor(handler);
                // Posting keeps the handler from running inside the call that started the write,
                // as Asio's operations promise.
                asio::post(executor, [handler = std::move(handler), ec = answer, n = frame.size()]() mutable {
                    std::move(handler)(ec, n);
                });
            },
            token, std::string(static_cast<const char*>(buffer.data()), buffer.size()));
    }
};

TEST(SendServerMsg, WritesOneTextFrameAndHandsBackTheSocketError) {
    struct Case {
        transport::ServerMsg msg;
        error_code answer;
        std::string frame;
    };
    const Case cases[] = {
        {.msg = transport::server_msg::Pong{}, .answer = {}, .frame = R"(text {"type":"pong"})"},
        {.msg = transport::server_msg::MacroDone{"B"},
         .answer = {},
         .frame = R"(text {"type":"macro_done","button_id":"B"})"},
        {.msg = transport::server_msg::Error{"x"},
         .answer = asio::error::broken_pipe,
         .frame = R"(text {"type":"error","message":"x"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        asio::io_context io;
        FakeWs ws;
        ws.answer = c.answer;
        // A value that no case expects, so a coroutine that never finishes cannot pass as a
        // success.
        error_code got = asio::error::would_block;
        // The coroutine refers to locals of this loop pass, which is sound because io.run returns
        // only after it has ended.
        asio::co_spawn(
            io, [&]() -> asio::awaitable<void> { got = co_await send_server_msg(ws, c.msg); },
            asio::detached);
        io.run();
        // One frame is expected even when the write fails, so the message is not tried again.
        EXPECT_EQ(ws.frames, Lines{c.frame});
        EXPECT_EQ(got, c.answer);
    }
}

TEST(BroadcastPages, SendsTheDeckOrTheErrorReadingItToEveryPhone) {
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        std::string message_start;
    };
    const Case cases[] = {
        {"readable",
         {"INSERT INTO pages (id, name, rows, cols, position) VALUES ('p1', 'Inicio', 2, 3, 0)"},
         R"({"type":"state","pages":[{"id":"p1","name":"Inicio","rows":2,"cols":3,"position":0}],"buttons":[]})"},
        {"unreadable", {"DROP TABLE buttons"}, R"({"type":"error","message":"no se pudo leer el estado: )"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One case drops a table, so the database cannot be shared between cases.
        test_support::TestHub hub;
        for (const auto& sql : c.setup) hub.db.exec(sql);
        hub.db.run(broadcast_pages(hub.app()));
        const Lines got = hub.phone_received();
        ASSERT_EQ(got.size(), 1u);
        // For the readable deck the start is the whole message; for the error it stops before the
        // database's own wording.
        EXPECT_EQ(got[0].substr(0, c.message_start.size()), c.message_start);
        // What went out is what the hub now holds for the next request.
        const auto held = hub.app()->content->held();
        ASSERT_NE(held, nullptr);
        // Compares the full text, which also covers the part of the error that the prefix leaves
        // out.
        EXPECT_EQ(*held->message(), got[0]);
    }
}

}  // namespace
}  // namespace qv::server
