#include "server/ws_helpers.hpp"

#include "macros/app_state_executor.hpp"
#include "transport/connected_devices.hpp"
#include "transport/content_state.hpp"

namespace qv::server {

asio::awaitable<void> broadcast_pages(std::shared_ptr<AppState> app) {
    auto msg = co_await transport::push_content_state(app->pool);
    transport::broadcast(*app->connected_devices, std::move(msg));
}

asio::awaitable<void> ws_macro_task(std::shared_ptr<AppState> app, std::string button_id,
                                    std::vector<macros::MacroStep> steps) {
    co_await macros::run_macro_task(std::move(button_id), std::move(steps), std::move(app));
}

}  // namespace qv::server
