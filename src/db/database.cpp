#include "db/database.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "db/errors.hpp"
#include "db/migrations.hpp"
#include "util/log.hpp"
#include "util/texts.hpp"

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

// Between two attempts on a locked file; each attempt already waits the connection's busy time-out.
constexpr std::chrono::milliseconds kLockedRetryPause{500};

constexpr int kSqliteError = 1;
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteConstraint = 19;
constexpr int kSqliteNotADatabase = 26;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// SQLite's primary result code inside an access-layer error text, or -1 when it carries none.
int primary_code(std::string_view error) {
    constexpr std::string_view kMark = "error returned from database: (code: ";
    const auto at = error.find(kMark);
    if (at == std::string_view::npos) return -1;
    const char* first = error.data() + at + kMark.size();
    int code = 0;
    const auto [end, ec] = std::from_chars(first, error.data() + error.size(), code);
    if (ec != std::errc{} || end == first) return -1;
    return code & 0xff;  // extended codes keep the primary one in the low byte
}

asio::awaitable<void> pause(std::chrono::milliseconds how_long) {
    asio::steady_timer timer(co_await asio::this_coro::executor, how_long);
    static_cast<void>(co_await timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

}  // namespace

OpenFailure classify_open_failure(std::string_view error) {
    const int code = primary_code(error);
    if (code == kSqliteBusy || code == kSqliteLocked) return OpenFailure::locked;
    if (code == kSqliteNotADatabase || code == kSqliteCorrupt) return OpenFailure::broken;
    // The bookkeeping of migrations names versions, checksums or columns this hub never wrote.
    const bool foreign_history = contains(error, "is partially applied") ||
                                 contains(error, "was previously applied but") ||
                                 contains(error, "error occurred while decoding column") ||
                                 contains(error, "no column found for name");
    if (foreign_history) return OpenFailure::broken;
    // A migration's own SQL refused by the schema already there (a table of the same name, …).
    if (contains(error, "while executing migration ") && (code == kSqliteError || code == kSqliteConstraint))
        return OpenFailure::broken;
    return OpenFailure::other;
}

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

asio::awaitable<Result<DbPool>> init_database(std::string path, std::chrono::milliseconds locked_wait) {
    const auto deadline = std::chrono::steady_clock::now() + locked_wait;
    auto first = co_await open_database(path);
    while (!first && classify_open_failure(first.error()) == OpenFailure::locked &&
           std::chrono::steady_clock::now() < deadline) {
        co_await pause(kLockedRetryPause);
        first = co_await open_database(path);
    }
    if (first) co_return first;
    switch (classify_open_failure(first.error())) {
        case OpenFailure::locked:
            co_return fail(::qv::texts::database_locked(path, first.error()));
        case OpenFailure::other:
            co_return first;
        case OpenFailure::broken:
            break;
    }
    log::err_line("[db] fallo aplicando migraciones (" + first.error() +
                  "); se recrea la base de datos local desde cero");
    remove_database_files(path);
    co_return co_await open_database(path);
}

// Recovery keeps the old files: they may hold pages and paired phones worth restoring by hand.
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
