// The whole deck wrapped as the message a phone receives: on registration, on request and after every
// content change.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "db/db_pool.hpp"
#include "transport/messages.hpp"

namespace qv::transport {

// `state` with every page and button, or `error` when they cannot be read. Never fails.
boost::asio::awaitable<ServerMsg> push_content_state(db::DbPool pool);

}  // namespace qv::transport
