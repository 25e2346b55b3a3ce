/*
 * Guards the connection slot with an awaitable lock that the caller takes first and shows to conn,
 * and each voice flag with a mutex held only for the copy.
 */
#include "discord/discord_state.hpp"

#include <cassert>

namespace qv::discord {

std::optional<IpcSocket>& DiscordState::conn(const AsyncMutex::Lock& held) {
    // A lock from another DiscordState would not guard this slot.
    assert(held.holds(conn_mutex_));
    (void)held;
    return conn_;
}

std::optional<bool> DiscordState::mute() const {
    std::lock_guard lock(mute_mutex_);
    return mute_;
}

std::optional<bool> DiscordState::deaf() const {
    std::lock_guard lock(deaf_mutex_);
    return deaf_;
}

void DiscordState::store_mute(bool flag) {
    std::lock_guard lock(mute_mutex_);
    mute_ = flag;
}

void DiscordState::store_deaf(bool flag) {
    std::lock_guard lock(deaf_mutex_);
    deaf_ = flag;
}

std::shared_ptr<DiscordState> new_discord_state() {
    return std::make_shared<DiscordState>();
}

}  // namespace qv::discord
