// What a logged-in phone's messages do: answer it, change the deck and show every phone the new deck,
// or run a button's action and tell the phone how it went.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "transport/messages.hpp"
#include "transport/phone_replies.hpp"

namespace qv::server {

namespace asio = boost::asio;

using transport::PhoneReplies;

// One text frame from the phone. A frame that does not read as a message is dropped unanswered.
asio::awaitable<void> handle_client_message(std::shared_ptr<AppState> app, PhoneReplies& phone,
                                            std::string text);

}  // namespace qv::server
