// What a logged-in phone's messages do: answer it, change the deck and show every phone the new deck,
// or run a button's action and tell the phone how it went.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/app_state.hpp"
#include "transport/messages.hpp"

namespace qv::server {

namespace asio = boost::asio;

// This phone's socket as the dispatcher uses it: a direct reply is written at once, ahead of anything
// waiting in the phone's queue. A failed write is the connection's business; it notices on its own.
class PhoneReplies {
  public:
    virtual ~PhoneReplies() = default;
    virtual asio::awaitable<void> send(transport::ServerMsg msg) = 0;
};

// One text frame from the phone. A frame that does not read as a message is dropped unanswered.
asio::awaitable<void> handle_client_message(std::shared_ptr<AppState> app, PhoneReplies& phone,
                                            std::string text);

}  // namespace qv::server
