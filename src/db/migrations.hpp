// The schema migrations compiled into the program and the runner that brings a database file up to
// date with them, refusing a file whose recorded history does not match.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/db_pool.hpp"
#include "util/result.hpp"

namespace qv::db {

struct Migration {
    std::int64_t version;
    std::string_view description;
    std::string_view sql;                 // exactly the bytes of the migration file
    std::vector<unsigned char> checksum;  // SHA-384 of `sql`
};

// Versions 1 ("init"), 2 ("states") and 3 ("position order"), in ascending order.
const std::vector<Migration>& embedded_migrations();

// Applies, each in its own transaction, the migrations the file lacks; `migrations` ascend by version.
asio::awaitable<Outcome> run_migrations(PooledConnection& connection,
                                        const std::vector<Migration>& migrations);

}  // namespace qv::db
