// A stand-in for OBS Studio's WebSocket server on 127.0.0.1, following a script, and a port that listens
// without ever answering. Both record what the hub did, so tests can compare frames byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace qv::obs::fake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct ServerStep {
    enum class Kind { SendText, SendBinary, Ping, Read, Close, HangUp };
    Kind kind;
    std::string text;
    std::uint16_t close_code = 0;
};

inline ServerStep send_text(std::string text) {
    return {ServerStep::Kind::SendText, std::move(text)};
}
inline ServerStep send_binary(std::string bytes) {
    return {ServerStep::Kind::SendBinary, std::move(bytes)};
}
inline ServerStep ping() {
    return {ServerStep::Kind::Ping, ""};
}
inline ServerStep read_frame() {
    return {ServerStep::Kind::Read, ""};
}
// Sends a close frame with this code and waits for the hub's answer; the session ends there.
inline ServerStep close_with(std::uint16_t code) {
    return {ServerStep::Kind::Close, "", code};
}
// Ends the TCP stream (FIN) without a close frame.
inline ServerStep hang_up() {
    return {ServerStep::Kind::HangUp, ""};
}

// Serves one WebSocket connection with the script, then reads whatever else comes until the hub goes.
// What it saw, in order: "recv <text>" per text frame, "recv binary", "close none" or
// "close <code> <reason>" for the hub's close frame, "server closed" after a scripted close, "gone" when
// the connection ended without a close frame.
class FakeObsServer {
  public:
    explicit FakeObsServer(std::vector<ServerStep> script)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), script_(std::move(script)) {
        asio::co_spawn(io_, serve(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FakeObsServer() {
        io_.stop();
        thread_.join();
    }
    FakeObsServer(const FakeObsServer&) = delete;
    FakeObsServer& operator=(const FakeObsServer&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // Waits for the session to end (the hub has returned, so it has dropped its end already).
    std::vector<std::string> seen() {
        if (done_future_.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return {"session did not end"};
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    static constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

    void record(std::string line) {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(line));
    }

    // One frame; false once the connection has ended (recorded).
    asio::awaitable<bool> read_one(websocket::stream<beast::tcp_stream>& ws) {
        beast::flat_buffer buffer;
        auto [ec, size] = co_await ws.async_read(buffer, use_nothrow);
        (void)size;
        if (ec == websocket::error::closed) {
            const auto reason = ws.reason();
            if (reason.code == websocket::close_code::none && reason.reason.empty())
                record("close none");
            else
                record("close " + std::to_string(reason.code) + " " +
                       std::string(reason.reason.data(), reason.reason.size()));
            co_return false;
        }
        if (ec) {
            record("gone");
            co_return false;
        }
        record(ws.got_text() ? "recv " + beast::buffers_to_string(buffer.data()) : "recv binary");
        co_return true;
    }

    asio::awaitable<void> session(websocket::stream<beast::tcp_stream>& ws) {
        auto [accept_ec] = co_await ws.async_accept(use_nothrow);
        if (accept_ec) {
            record("handshake failed: " + accept_ec.message());
            co_return;
        }
        for (const auto& step : script_) {
            switch (step.kind) {
                case ServerStep::Kind::SendText:
                case ServerStep::Kind::SendBinary: {
                    ws.text(step.kind == ServerStep::Kind::SendText);
                    auto [ec, size] = co_await ws.async_write(asio::buffer(step.text), use_nothrow);
                    (void)size;
                    if (ec) {
                        record("write failed: " + ec.message());
                        co_return;
                    }
                    break;
                }
                case ServerStep::Kind::Ping: {
                    const websocket::ping_data payload;
                    auto [ec] = co_await ws.async_ping(payload, use_nothrow);
                    if (ec) {
                        record("ping failed: " + ec.message());
                        co_return;
                    }
                    break;
                }
                case ServerStep::Kind::Read:
                    if (!co_await read_one(ws)) co_return;
                    break;
                case ServerStep::Kind::Close: {
                    const websocket::close_reason reason(step.close_code);
                    auto [ec] = co_await ws.async_close(reason, use_nothrow);
                    (void)ec;
                    record("server closed");
                    co_return;
                }
                case ServerStep::Kind::HangUp: {
                    boost::system::error_code ignored;
                    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_send, ignored);
                    break;
                }
            }
        }
        while (co_await read_one(ws)) {
        }
    }

    asio::awaitable<void> serve() {
        auto [ec, socket] = co_await acceptor_.async_accept(use_nothrow);
        if (!ec) {
            websocket::stream<beast::tcp_stream> ws(std::move(socket));
            co_await session(ws);
        } else {
            record("accept failed: " + ec.message());
        }
        done_.set_value();
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::vector<ServerStep> script_;
    std::promise<void> done_;
    std::future<void> done_future_ = done_.get_future();
    std::mutex mutex_;
    std::vector<std::string> seen_;
    std::thread thread_;
};

// Listens on 127.0.0.1 and never accepts: the kernel completes TCP connections into the backlog, where
// they wait unanswered.
class ListeningPort {
  public:
    ListeningPort() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // Whether anyone connected (the connection still waits in the backlog).
    bool was_connected() {
        acceptor_.non_blocking(true);
        boost::system::error_code ec;
        tcp::socket peer(io_);
        acceptor_.accept(peer, ec);
        return !ec;
    }

  private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
};

// A port on 127.0.0.1 where nothing listens any more.
inline std::uint16_t closed_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace qv::obs::fake
