// Finding and opening the Discord client's IPC socket, "discord-ipc-0" to "discord-ipc-9" in the
// user's runtime directory or one of the usual fall-back directories.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "util/environment.hpp"
#include "discord/ipc_frame.hpp"
#include "util/result.hpp"

namespace qv::discord {

struct PipeLocations {
    std::vector<std::filesystem::path> dirs;  // searched in this order for each number
    uid_t peer_uid = 0;                       // the only user a peer may run as
};

// $XDG_RUNTIME_DIR, $TMPDIR, $TMP, $TEMP and /tmp (unset, relative and repeated ones left out), each
// followed by its Flatpak and Snap subfolders; the peer must be this process's own user.
PipeLocations default_pipe_locations(const EnvLookup& env = process_env);

// The first socket that accepts, by number 0 to 9 and then by directory, whose peer runs as
// `peer_uid`. Every failure only moves on to the next candidate: a missing or stale socket file, a
// refusal, a full backlog (nobody waits for a busy client) or a peer of another user. Never blocks.
Result<IpcSocket> open_discord_pipe(const asio::any_io_executor& executor, const PipeLocations& where);
asio::awaitable<Result<IpcSocket>> open_discord_pipe(PipeLocations where);

// The user the peer of a connected Unix socket runs as must be `expected`: any local user can create
// a socket in a shared directory such as /tmp and would otherwise be handed the access token.
Outcome check_peer_uid(int fd, uid_t expected);

}  // namespace qv::discord
