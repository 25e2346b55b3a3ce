// What a phone connection shares with the rest of the hub: writing one message on its socket and
// re-sending the deck to every phone.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "db/db_pool.hpp"
#include "transport/messages.hpp"

namespace qv::transport {
class ConnectedDevices;
}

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
asio::awaitable<void> broadcast_pages(db::DbPool pool, std::shared_ptr<transport::ConnectedDevices> phones);

}  // namespace qv::server
