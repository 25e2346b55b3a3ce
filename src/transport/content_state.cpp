#include "transport/content_state.hpp"

#include <utility>

#include "util/texts.hpp"

namespace qv::transport {

boost::asio::awaitable<ServerMsg> push_content_state(db::DbPool pool) {
    auto state = co_await content::load_state(std::move(pool));
    if (!state) co_return server_msg::Error{texts::content_state_unreadable(state.error())};
    co_return server_msg::State{std::move(state->pages), std::move(state->buttons)};
}

std::shared_ptr<const HeldContent> HeldContent::from_read(Result<content::ContentState> read) {
    auto held = std::make_shared<HeldContent>();
    if (!read) {
        held->error_ = read.error();
        held->message_ = share_server_msg(server_msg::Error{texts::content_state_unreadable(read.error())});
        return held;
    }
    held->records_.emplace(std::move(*read));
    const auto& buttons = held->records_->buttons;
    held->message_ = std::make_shared<const std::string>(serialize_state(held->records_->pages, buttons));
    held->buttons_by_id_.reserve(buttons.size());
    // Ids are unique in the table; should two rows ever share one, the first in position order wins.
    for (const auto& button : buttons) held->buttons_by_id_.emplace(button.id, &button);
    return held;
}

const content::Button* HeldContent::find_button(std::string_view id) const {
    const auto found = buttons_by_id_.find(id);
    return found == buttons_by_id_.end() ? nullptr : found->second;
}

boost::asio::awaitable<std::shared_ptr<const HeldContent>> ContentMemory::current(db::DbPool pool) {
    if (auto now = held(); now && now->readable()) co_return now;
    co_return co_await reload(std::move(pool));
}

boost::asio::awaitable<std::shared_ptr<const HeldContent>> ContentMemory::reload(db::DbPool pool) {
    std::uint64_t read_number = 0;
    {
        std::lock_guard lock(mutex_);
        read_number = ++reads_begun_;
    }
    auto made = HeldContent::from_read(co_await content::load_state(std::move(pool)));
    std::shared_ptr<const HeldContent> replaced;  // let go of after the lock is released
    std::lock_guard lock(mutex_);
    if (read_number > held_read_) {
        held_read_ = read_number;
        replaced = std::exchange(held_, std::move(made));
    }
    co_return held_;
}

std::shared_ptr<const HeldContent> ContentMemory::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::shared_ptr<ContentMemory> new_content_memory() {
    return std::make_shared<ContentMemory>();
}

boost::asio::awaitable<void> reread_content(std::shared_ptr<ContentMemory> memory, db::DbPool pool) {
    (void)co_await memory->reload(std::move(pool));
}

}  // namespace qv::transport
