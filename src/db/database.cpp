#include "db/database.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "db/errors.hpp"
#include "db/migrations.hpp"
#include "util/log.hpp"

namespace qv::db {
namespace {

constexpr std::array<const char*, 4> kFileSuffixes{"", "-wal", "-shm", "-journal"};

std::string utc_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Never replaces an existing file, even one that appeared after the name was chosen.
bool rename_without_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;  // the file system may not support the flag
    if (exists(to)) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

asio::awaitable<Result<DbPool>> open_database(std::string path) {
    PoolOptions options{path};  // named: g++ 12 destroys a braced temporary inside co_await twice
    auto pool = co_await DbPool::open(std::move(options));
    if (!pool) co_return pool.failure();
    Outcome migrated = success();
    {
        auto connection = co_await pool->acquire();
        if (!connection)
            migrated = fail(texts::migrations_failed(connection.error()));
        else
            migrated = co_await run_migrations(*connection, embedded_migrations());
    }  // the connection goes back to the pool before any close
    if (!migrated) {
        co_await pool->close();
        co_return migrated.failure();
    }
    log::out_line("[db] base de datos lista en " + path);
    co_return pool;
}

asio::awaitable<Result<DbPool>> init_database(std::string path) {
    auto first = co_await open_database(path);
    if (first) co_return first;
    log::err_line("[db] fallo aplicando migraciones (" + first.error() +
                  "); se recrea la base de datos local desde cero");
    remove_database_files(path);
    co_return co_await open_database(path);
}

// Recovery keeps the old files: they may hold pages and paired phones worth restoring by hand, and a
// failure that was only passing (a lock, a full disk) must not cost the user their data.
void remove_database_files(const std::string& path) {
    const std::string mark = ".broken-" + utc_timestamp();
    // One suffix for the whole set, so that a file and its journal stay recognisably together.
    std::string suffix;
    for (int attempt = 2; attempt < 1000; ++attempt) {
        bool taken = false;
        for (const char* companion : kFileSuffixes) taken = taken || exists(path + companion + mark + suffix);
        if (!taken) break;
        suffix = "-" + std::to_string(attempt);
    }
    for (const char* companion : kFileSuffixes) {
        const std::string from = path + companion;
        if (!exists(from)) continue;
        static_cast<void>(rename_without_replacing(from, from + mark + suffix));
    }
}

}  // namespace qv::db
