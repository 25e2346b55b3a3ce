// One phone's socket as the code answering it sees it: a direct reply is written at once, ahead of
// anything waiting in the phone's queue. A failed write is the connection's business; it notices on
// its own.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "transport/messages.hpp"

namespace qv::transport {

class PhoneReplies {
  public:
    virtual ~PhoneReplies() = default;
    virtual boost::asio::awaitable<void> send(ServerMsg msg) = 0;
    // A message already serialised (and perhaps shared with other phones), written as it is.
    virtual boost::asio::awaitable<void> send_text(SharedText text) = 0;
};

}  // namespace qv::transport
