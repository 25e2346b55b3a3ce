#include "transport/content_state.hpp"

#include "content/content.hpp"
#include "util/texts.hpp"

namespace qv::transport {

boost::asio::awaitable<ServerMsg> push_content_state(db::DbPool pool) {
    auto state = co_await content::load_state(std::move(pool));
    if (!state) co_return server_msg::Error{texts::content_state_unreadable(state.error())};
    co_return server_msg::State{std::move(state->pages), std::move(state->buttons)};
}

}  // namespace qv::transport
