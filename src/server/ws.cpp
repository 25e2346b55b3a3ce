#include "server/ws.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qv::server {

// PLACEHOLDER until the phone protocol lands here: ends every upgraded connection with a normal close,
// so that the route and the upgrade can be exercised on their own.
asio::awaitable<void> serve_phone(PhoneSocket ws, std::shared_ptr<AppState> app) {
    (void)app;
    auto [ec] = co_await ws.async_close(boost::beast::websocket::close_code::normal,
                                        asio::as_tuple(asio::use_awaitable));
    (void)ec;
}

}  // namespace qv::server
