// A phone's way in after its hello: a login by device token, or a pairing the desktop user approves.
// The phone hears the outcome ("welcome", "pending" then "approved", or "rejected") through `phone`.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "pairing/pairing_deps.hpp"
#include "transport/messages.hpp"
#include "transport/phone_replies.hpp"

namespace qv::pairing {

namespace asio = boost::asio;

// How a waiting pairing learns that its phone has gone: `hung_up` completes when the phone has closed
// its connection (or lost it) and never otherwise. It is cancelled when the desktop answers first.
class HangUpWatch {
  public:
    virtual ~HangUpWatch() = default;
    virtual asio::awaitable<void> hung_up() = 0;
};

// The id of the trusted device the phone now is, or nothing when it may not go on (it has been told
// why, unless it has gone). A pairing waits for the desktop's answer however long it takes, but not for
// a phone that has hung up: its request then leaves the list.
asio::awaitable<std::optional<std::string>> log_in_or_pair(PairingDeps deps, transport::PhoneReplies& phone,
                                                           HangUpWatch& watch,
                                                           transport::client_msg::Hello hello);

// The device was seen now (its connection has begun).
asio::awaitable<void> mark_device_seen(db::DbPool pool, std::string device_id);

}  // namespace qv::pairing
