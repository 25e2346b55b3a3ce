/*
 * Runs an OBS button from stored action data to sent command. The settings are parsed first, on
 * the blocking pool when there is one, which may copy an old password into the credential store.
 * If the store then holds that same password, the button's row is cleaned and the deck's holder
 * told. The command runs last, whether or not the cleaning worked.
 */
#include "obs/obs_action.hpp"

#include <memory>
#include <utility>

#include "obs/credential_store.hpp"
#include "obs/settings.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/texts.hpp"

namespace qv::obs {
namespace {

// Stands in when the hub was set up without a store: nothing is stored, nothing can be.
struct NoCredentialStore final : CredentialStore {
    Result<std::optional<std::string>> read_secret(std::string_view) override {
        return std::optional<std::string>();
    }
    // Failing here matters: a button's old password then counts as not moved, so
    // legacy_password_in_store stays false and the database keeps its only copy.
    Outcome write_secret(std::string_view, std::string_view, std::string_view) override {
        return fail(texts::credential_store_missing());
    }
    Outcome delete_secret(std::string_view) override { return success(); }
};

asio::awaitable<Result<ObsSettings>> read_settings(const ObsActionDeps& deps, json action_data) {
    std::shared_ptr<CredentialStore> store = deps.credentials;
    if (!store) store = std::make_shared<NoCredentialStore>();
    // The closure owns the data and a share of the store, so it depends on no local of this
    // coroutine when run on the pool.
    auto parse = [store, data = std::move(action_data)]() { return parse_obs_settings(data, *store); };
    if (deps.blocking == nullptr) co_return parse();
    co_return co_await run_blocking(*deps.blocking, std::move(parse));
}

}  // namespace

asio::awaitable<Result<std::uint64_t>> forget_legacy_password(db::DbPool pool, std::string button_id,
                                                              std::string password) {
    // json_remove keeps the other members and their order as stored.
    std::string sql =
        "UPDATE buttons SET action_data = json_remove(action_data, '$.password') "
        "WHERE id = ?1 AND json_valid(action_data) AND json_type(action_data, '$.password') = 'text' "
        "AND json_extract(action_data, '$.password') = ?2";
    db::Params params{std::move(button_id), std::move(password)};
    co_return co_await pool.execute(std::move(sql), std::move(params));
}

asio::awaitable<Outcome> run_obs_action(ObsActionDeps deps, std::optional<std::string> button_id,
                                        json action_data, ObsLimits limits) {
    auto settings = co_await read_settings(deps, std::move(action_data));
    if (!settings) co_return settings.failure();
    if (settings->legacy_password_in_store && button_id && !button_id->empty()) {
        // The flag is set only along with a password, so the dereference holds; the password is
        // copied because the command still needs it.
        auto forgotten = co_await forget_legacy_password(deps.pool, *button_id, *settings->password);
        if (!forgotten) log::err_line(texts::obs_legacy_cleanup_failed_line(forgotten.error()));
        // Zero rows means the button is not in this database or its password has changed since, so
        // there is nothing to reload.
        if (forgotten && *forgotten > 0 && deps.button_changed) co_await deps.button_changed();
    }
    co_return co_await run_obs_command(std::move(*settings), limits);
}

}  // namespace qv::obs
