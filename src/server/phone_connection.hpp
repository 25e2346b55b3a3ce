// One phone's WebSocket from the upgrade to its end: the hello and the way in (pairing's business),
// then the phone's queue and its frames until either side ends it. Every limit and time limit of a
// phone's socket is here.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "app/app_state.hpp"
#include "server/pre_login_gate.hpp"

namespace qv::server {

namespace asio = boost::asio;

// On the bare socket: the WebSocket layer keeps the phone's time limits itself, and a press then pays
// for no timed stream under it.
using PhoneSocket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

// Largest message of a logged-in phone (button edits may carry images as text). Before login the pass's
// limits apply instead.
inline constexpr std::size_t kPhoneMessageMax = std::size_t{64} << 20;
// How long the WebSocket upgrade may take. Once upgraded, the hub sends no pings and ends no
// connection for silence; the phone or the network does.
inline constexpr std::chrono::seconds kPhoneUpgradeLimit{30};

// Text messages a phone sends while its pairing waits for the desktop, kept for the main loop. The socket
// is read meanwhile only to notice a phone that hangs up; past this many, reading stops until the answer.
inline constexpr std::size_t kEarlyMessagesMax = 32;

// Runs one connection to its end; the socket has already answered the upgrade. `pass` holds the
// connection's place among those that have not logged in (and their limits) until the phone logs in or
// is paired. Every step of the connection and every completion of its socket and clocks runs on the
// caller's executor, which must run one thing at a time (a strand, or a context of one thread), so that
// the pending read and a write never touch the stream at once. The socket's executor must be the same.
// A fault of ours ends this connection with a log line, never the caller.
asio::awaitable<void> serve_phone_connection(PhoneSocket ws, std::shared_ptr<AppState> app,
                                             PreLoginPass pass);

}  // namespace qv::server
