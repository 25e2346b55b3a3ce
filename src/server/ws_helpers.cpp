#include "server/ws_helpers.hpp"

#include "transport/connected_devices.hpp"
#include "transport/content_state.hpp"

namespace qv::server {

asio::awaitable<void> broadcast_pages(std::shared_ptr<AppState> app) {
    // What is held after the read: this read's view, or a newer one that finished first.
    auto held = co_await app->content->reload(app->pool);
    transport::broadcast(*app->connected_devices, held->message());
}

asio::awaitable<void> change_deck(std::shared_ptr<AppState> app, content::DeckChange change) {
    co_await app->content->change(app->pool, app->connected_devices, std::move(change));
}

}  // namespace qv::server
