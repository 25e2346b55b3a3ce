// Opening the local database at start-up: the pool, the migrations, the wait for a file another process
// holds, and the rebuild of a file that is not a database of ours.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "db/db_pool.hpp"
#include "util/result.hpp"

namespace qv::db {

// Opens the pool and brings the schema up to date; on failure the pool is closed and the file released.
asio::awaitable<Result<DbPool>> open_database(std::string path);

// What a failed open says about the file, and so what start-up may do about it.
enum class OpenFailure {
    locked,  // another process holds it: wait, never rebuild
    broken,  // not a database, or a migration history this hub did not write: set aside and rebuild
    other,   // the disk, the folder, memory, …: the file may be fine, so it is left alone
};
OpenFailure classify_open_failure(std::string_view error);

// How long start-up keeps trying a database that another process has locked, on top of the wait of
// each attempt's own statements.
inline constexpr std::chrono::milliseconds kLockedDatabaseWait{20'000};

// open_database; while the file is locked, again until `locked_wait` has passed (then a failure that
// leaves the file as it is); a broken file is set aside and opened once more afresh.
asio::awaitable<Result<DbPool>> init_database(std::string path,
                                              std::chrono::milliseconds locked_wait = kLockedDatabaseWait);

// Moves the file and its "-wal", "-shm" and "-journal" companions aside as
// "<name>.broken-<UTC YYYYMMDDTHHMMSSZ>" (plus "-2", "-3", … when taken); missing ones are skipped and
// nothing is reported.
void remove_database_files(const std::string& path);

}  // namespace qv::db
