// DiscordState: what the voice commands share with the Discord connection: the write half of the
// current connection and the last voice flags that Discord reported.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "discord/async_mutex.hpp"
#include "discord/ipc_frame.hpp"

namespace qv::discord {

class DiscordState {
  public:
    // The connection slot is held for the whole write of a frame, so its lock is awaitable; the
    // flags are only copied in and out, under plain locks of their own.
    asio::awaitable<AsyncMutex::Lock> lock_conn() { return conn_mutex_.lock(); }
    // The write half, or none while there is no connection. Only with the lock from lock_conn held.
    std::optional<IpcSocket>& conn(const AsyncMutex::Lock& held);

    // Nothing until Discord has reported the flag; never reset, so a lost connection keeps the last.
    std::optional<bool> mute() const;
    std::optional<bool> deaf() const;
    void store_mute(bool flag);
    void store_deaf(bool flag);

  private:
    AsyncMutex conn_mutex_;
    std::optional<IpcSocket> conn_;
    mutable std::mutex mute_mutex_;
    std::optional<bool> mute_;
    mutable std::mutex deaf_mutex_;
    std::optional<bool> deaf_;
};

// No connection and no flags yet.
std::shared_ptr<DiscordState> new_discord_state();

}  // namespace qv::discord
