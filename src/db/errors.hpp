// The texts of database failures. They reach phones and the desktop inside other messages, so they are
// kept word for word in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::db::texts {

// SQLite's extended result code and its own message.
inline std::string database_error(int extended_code, std::string_view message) {
    // The code is written in decimal: 2067 with "UNIQUE constraint failed: t.a" gives "error
    // returned from database: (code: 2067) UNIQUE constraint failed: t.a".
    return "error returned from database: (code: " + std::to_string(extended_code) + ") " +
           std::string(message);
}
inline std::string io_error(std::string_view cause) {
    return "error communicating with database: " + std::string(cause);
}
inline std::string pool_timed_out() {
    return "pool timed out while waiting for an open connection";
}
inline std::string pool_closed() {
    return "attempted to acquire a connection on a closed pool";
}
inline std::string worker_crashed() {
    return "attempted to communicate with a crashed background worker";
}
inline std::string row_not_found() {
    return "no rows returned by a query that expected to return at least one row";
}
inline std::string column_decode(std::string_view column, std::string_view cause) {
    return "error occurred while decoding column " + std::string(column) + ": " + std::string(cause);
}
inline std::string column_not_found(std::string_view column) {
    return "no column found for name: " + std::string(column);
}

// run_migrations reports the lowest version whose row has success = false, and stops before it
// executes any migration.
inline std::string migration_partially_applied(std::int64_t version) {
    return "migration " + std::to_string(version) +
           " is partially applied; fix and remove row from `_schema_migrations` table";
}
// Names a version that the table records but the list given to run_migrations lacks; with several
// such versions it is the lowest.
inline std::string migration_missing(std::int64_t version) {
    return "migration " + std::to_string(version) +
           " was previously applied but is missing in the resolved migrations";
}
// Chosen when the recorded checksum differs from the migration's own, and also when the recorded
// value is not a blob.
inline std::string migration_modified(std::int64_t version) {
    return "migration " + std::to_string(version) + " was previously applied but has been modified";
}
// Used only when a migration's own SQL script fails. Version 2 with cause "x" gives "while
// executing migration 2: x".
inline std::string migration_failed(std::int64_t version, std::string_view cause) {
    return "while executing migration " + std::to_string(version) + ": " + std::string(cause);
}
// The counterpart without a version, for failures around the scripts: bookkeeping queries, reading
// their rows, begin and commit.
inline std::string migrations_failed(std::string_view cause) {
    return "while executing migrations: " + std::string(cause);
}

}  // namespace qv::db::texts
