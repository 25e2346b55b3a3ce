/*
 * Passes an upgraded phone socket to serve_phone_connection and finishes when that does.
 */
#include "server/ws.hpp"

#include "server/phone_connection.hpp"

namespace qv::server {

asio::awaitable<void> serve_phone(PhoneSocket ws, std::shared_ptr<AppState> app) {
    co_await serve_phone_connection(std::move(ws), std::move(app));
}

}  // namespace qv::server
