// An OBS button's action as the dispatchers run it: settings from the action data and the PC's
// credential store, then one command sent to OBS.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "db/db_pool.hpp"
#include "obs/client.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv {
class BlockingPool;
}

namespace qv::obs {

struct CredentialStore;

// What an OBS button uses of the hub: the local database (to clean a legacy password from a button),
// the blocking pool and the credential store. Without a pool the settings are read where the caller
// runs; without a store nothing is stored, nothing can be.
struct ObsActionDeps {
    db::DbPool pool;
    BlockingPool* blocking = nullptr;
    std::shared_ptr<CredentialStore> credentials;
    // Awaited once a button's stored data has been changed (its legacy password removed), so that
    // whoever holds the deck in memory reads it again.
    std::function<asio::awaitable<void>()> button_changed;
};

// Parses the settings (off the run time's threads: the credential store is a synchronous D-Bus call)
// and runs the command. When the action data still carries a password that the store now holds, the
// copy in the local button `button_id` is removed, so it does not stay in clear text in the database.
asio::awaitable<Outcome> run_obs_action(ObsActionDeps deps, std::optional<std::string> button_id,
                                        json action_data, ObsLimits limits = {});

// Drops `password` from the stored action data of one button, only when it is a text equal to
// `password` (a different one was never copied to the store). Returns the number of rows changed.
asio::awaitable<Result<std::uint64_t>> forget_legacy_password(db::DbPool pool, std::string button_id,
                                                              std::string password);

}  // namespace qv::obs
