#include "server/ws_helpers.hpp"

#include "transport/connected_devices.hpp"
#include "transport/content_state.hpp"

namespace qv::server {

asio::awaitable<void> broadcast_pages(db::DbPool pool, std::shared_ptr<transport::ConnectedDevices> phones) {
    auto msg = co_await transport::push_content_state(std::move(pool));
    transport::broadcast(*phones, std::move(msg));
}

}  // namespace qv::server
