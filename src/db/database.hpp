// Opening the local database at start-up: the pool, the migrations, and the rebuild of a file that
// cannot be opened or migrated.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "db/db_pool.hpp"
#include "util/result.hpp"

namespace qv::db {

// Opens the pool and brings the schema up to date; on failure the pool is closed and the file released.
asio::awaitable<Result<DbPool>> open_database(std::string path);

// open_database, and after any failure one more attempt on a fresh file.
asio::awaitable<Result<DbPool>> init_database(std::string path);

// Moves the file and its "-wal", "-shm" and "-journal" companions aside as
// "<name>.broken-<UTC YYYYMMDDTHHMMSSZ>" (plus "-2", "-3", … when taken); missing ones are skipped and
// nothing is reported.
void remove_database_files(const std::string& path);

}  // namespace qv::db
