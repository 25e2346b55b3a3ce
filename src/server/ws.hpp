// The phone side of the server: what runs on a connection once GET /ws has been upgraded.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "lib/app_state.hpp"

namespace qv::server {

namespace asio = boost::asio;

using PhoneSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Runs one phone connection to its end; the socket has already answered the upgrade.
asio::awaitable<void> serve_phone(PhoneSocket ws, std::shared_ptr<AppState> app);

}  // namespace qv::server
