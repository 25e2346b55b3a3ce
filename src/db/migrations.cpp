/*
 * Brings a database schema up to the list of migrations it is given, using one connection for all
 * steps in sequence. The run first makes sure the bookkeeping table exists, then refuses a
 * database with a failed or unknown recorded version. Only after that does it walk the list,
 * comparing checksums of recorded migrations and applying the others. The first failure ends the
 * run with a text from errors.hpp, while migrations committed before it stay in place and are
 * recognised by the next run.
 */
#include "db/migrations.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include "db/embedded_migrations.hpp"
#include "db/errors.hpp"

namespace qv::db {
namespace {

// IF NOT EXISTS lets every run execute this first. The primary key allows one row per version, and
// installed_on is left to its default because apply does not supply it.
constexpr const char* kBookkeepingTable = R"(CREATE TABLE IF NOT EXISTS _schema_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
);)";

// The view covers all N elements, so the array must hold the script alone: a string literal would
// bring its terminating zero along. Nothing is copied, so the array has to outlive the view.
template <std::size_t N>
std::string_view text_of(const char (&bytes)[N]) {
    return std::string_view(bytes, N);
}

template <std::size_t N>
std::vector<unsigned char> bytes_of(const unsigned char (&bytes)[N]) {
    return std::vector<unsigned char>(bytes, bytes + N);
}

// Anything that is not the run's own SQL failing is reported without a version.
Failure run_error(const std::string& cause) {
    return fail(texts::migrations_failed(cause));
}

// Runs one script and records it in the same transaction, so the schema change and its row appear
// together or not at all.
asio::awaitable<Outcome> apply(PooledConnection& connection, const Migration& migration) {
    const auto started = std::chrono::steady_clock::now();
    if (auto begun = co_await connection.begin(); !begun) co_return run_error(begun.error());
    if (auto applied = co_await connection.execute_script(std::string(migration.sql)); !applied) {
        // The rollback's own result is dropped so that the caller sees the error that caused it.
        static_cast<void>(co_await connection.rollback());
        co_return fail(texts::migration_failed(migration.version, applied.error()));
    }
    // Written with -1 inside the transaction: a crash before the time is measured still leaves a row
    // that counts as applied.
    // Parameters are built before the co_await: g++ 12 cannot keep an initializer list alive across it.
    Params row{migration.version, std::string(migration.description), Blob{migration.checksum}};
    auto recorded = co_await connection.execute(
        "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
        "VALUES (?1, ?2, TRUE, ?3, -1)",
        std::move(row));
    if (!recorded) {
        static_cast<void>(co_await connection.rollback());
        co_return run_error(recorded.error());
    }
    if (auto committed = co_await connection.commit(); !committed) co_return run_error(committed.error());
    // The clock is read after the commit so that the time includes it, which is why the value
    // needs a separate UPDATE. If that UPDATE fails, the run stops, but the migration is already
    // committed and the next run accepts its row.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
            .count();
    Params timing{std::int64_t{elapsed}, migration.version};
    auto timed = co_await connection.execute(
        "UPDATE _schema_migrations SET execution_time = ?1 WHERE version = ?2", std::move(timing));
    if (!timed) co_return run_error(timed.error());
    co_return success();
}

}  // namespace

const std::vector<Migration>& embedded_migrations() {
    // Built on the first call and kept until the program ends, so the returned reference and the
    // views in it stay valid.
    static const std::vector<Migration> migrations{
        {1, "init", text_of(k_0001_init_sql), bytes_of(k_0001_init_sha384)},
        {2, "states", text_of(k_0002_states_sql), bytes_of(k_0002_states_sha384)},
        {3, "position order", text_of(k_0003_position_order_sql), bytes_of(k_0003_position_order_sha384)},
    };
    return migrations;
}

asio::awaitable<Outcome> run_migrations(PooledConnection& connection,
                                        const std::vector<Migration>& migrations) {
    if (auto created = co_await connection.execute_script(kBookkeepingTable); !created)
        co_return run_error(created.error());

    auto partial = co_await connection.fetch_optional(
        "SELECT version FROM _schema_migrations WHERE success = false ORDER BY version LIMIT 1");
    if (!partial) co_return run_error(partial.error());
    // Two layers are tested here: the result says whether the query worked, the optional inside it
    // whether a row was found. No row is the normal case.
    if (*partial) {
        auto version = read_int64(**partial, "version");
        if (!version) co_return run_error(version.error());
        co_return fail(texts::migration_partially_applied(*version));
    }

    auto rows = co_await connection.fetch_all(
        std::string("SELECT version, checksum FROM _schema_migrations ORDER BY version"));
    if (!rows) co_return run_error(rows.error());
    std::map<std::int64_t, Value> applied;
    for (const auto& row : *rows) {
        auto version = read_int64(row, "version");
        if (!version) co_return run_error(version.error());
        auto checksum = row.column("checksum");
        if (!checksum) co_return run_error(checksum.error());
        applied.emplace(*version, **checksum);
    }

    // Every recorded version must be known before any checksum is compared.
    for (const auto& [version, checksum] : applied) {
        // The capture makes a named copy because not every compiler lets a lambda capture a
        // structured binding directly. With 1, 2 and 4 recorded and a list of 1 to 3, the run
        // fails on 4 and migration 3 is not applied.
        const bool known =
            std::any_of(migrations.begin(), migrations.end(),
                        [version = version](const Migration& m) { return m.version == version; });
        if (!known) co_return fail(texts::migration_missing(version));
    }

    // List order is execution order, so a migration may build on those before it. With only
    // version 1 recorded, 1 is compared, then 2 and 3 are applied.
    for (const auto& migration : migrations) {
        const auto recorded = applied.find(migration.version);
        if (recorded == applied.end()) {
            if (auto outcome = co_await apply(connection, migration); !outcome) co_return outcome;
            continue;
        }
        // get_if yields null when the column came back as another type, which counts as a changed
        // checksum.
        const auto* blob = std::get_if<Blob>(&recorded->second);
        if (!blob || blob->bytes != migration.checksum)
            co_return fail(texts::migration_modified(migration.version));
    }
    co_return success();
}

}  // namespace qv::db
