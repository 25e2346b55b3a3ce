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

#include "app/app_state.hpp"
#include "content/deck_changes.hpp"
#include "transport/messages.hpp"

namespace qv::server {

namespace asio = boost::asio;

// One text frame holding `text` whole, whatever its size (the phone socket does not fragment). The
// result is the socket's own error; what it means is the caller's decision. `WsStream` is a WebSocket
// stream (text/async_write as Beast's), borrowed exclusively for the call; a template so that this
// header needs no Beast include. `text` must outlive the call.
template <class WsStream>
asio::awaitable<boost::system::error_code> send_text_frame(WsStream& ws, const std::string& text) {
    ws.text(true);
    auto [ec, written] = co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    (void)written;
    co_return ec;
}

// One text frame with the message's JSON.
template <class WsStream>
asio::awaitable<boost::system::error_code> send_server_msg(WsStream& ws, const transport::ServerMsg& msg) {
    const std::string text = transport::serialize_server_msg(msg);
    co_return co_await send_text_frame(ws, text);
}

// The deck is read again into the hub's memory, and its one serialised text (or the error reading it)
// goes to every phone.
asio::awaitable<void> broadcast_pages(std::shared_ptr<AppState> app);

// A phone's change to the deck: every phone is sent the changed deck at once, and the database is
// written after (see ContentMemory::change).
asio::awaitable<void> change_deck(std::shared_ptr<AppState> app, content::DeckChange change);

}  // namespace qv::server
