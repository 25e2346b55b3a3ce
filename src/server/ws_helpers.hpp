// What a phone connection shares with the rest of the hub: writing one message on its socket,
// re-sending the deck to every phone, and the task that runs a macro a phone started.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "lib/app_state.hpp"
#include "macros/macro.hpp"
#include "transport/messages.hpp"

namespace qv::server {

namespace asio = boost::asio;

// One text frame with the message's JSON. The result is the socket's own error; what it means is the
// caller's decision. `WsStream` is a WebSocket stream (text/async_write as Beast's), borrowed
// exclusively for the call; a template so that this header needs no Beast include.
template <class WsStream>
asio::awaitable<boost::system::error_code> send_server_msg(WsStream& ws, const transport::ServerMsg& msg) {
    const std::string text = transport::serialize_server_msg(msg);
    ws.text(true);
    auto [ec, written] = co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    (void)written;
    co_return ec;
}

// After a content change: the deck (or the error reading it) to every phone.
asio::awaitable<void> broadcast_pages(std::shared_ptr<AppState> app);

// A macro started from a phone. Detached by its starter, it runs to its end whether or not that phone
// stays connected.
asio::awaitable<void> ws_macro_task(std::shared_ptr<AppState> app, std::string button_id,
                                    std::vector<macros::MacroStep> steps);

}  // namespace qv::server
