/*
 * Answers the two update commands, looking for a newer version and installing it, as coroutines
 * that return JSON or a failure. Both build a fresh Updater from the settings and the running
 * version, and both answer null when there is nothing newer. Installing also takes a flag that
 * admits one call at a time, downloads, switches the installed version and then restarts. Empty
 * hooks in UpdateDeps fall back to the real settings, flag, folder and restart.
 */
#include "updater/update_commands.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/http_client.hpp"
#include "platform/self_restart.hpp"
#include "updater/installation.hpp"
#include "updater/updater.hpp"
#include "util/texts.hpp"

namespace qv::updater {
namespace {

Result<Updater> build_updater(const UpdateDeps& deps) {
    auto settings = deps.settings ? deps.settings() : shell::load_updater_settings(deps.config);
    if (!settings) return settings.failure();
    auto current = shell::parse_semver(deps.config.version);
    if (!current) return current.failure();
    return Updater::build(*settings, *current);
}

// Calls that bring no flag of their own share this one, so they exclude each other across the
// whole process.
std::shared_ptr<std::atomic<bool>> process_install_flag() {
    static const auto flag = std::make_shared<std::atomic<bool>>(false);
    return flag;
}

// Holds the install flag for one call; a call that restarts the program keeps it until the end.
class InstallTurn {
  public:
    explicit InstallTurn(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {
        bool expected = false;
        // Only the call that changes false to true holds the turn; testing and setting in one step
        // keeps two simultaneous calls from both succeeding.
        held_ = flag_->compare_exchange_strong(expected, true);
    }
    ~InstallTurn() {
        // A call that was refused must not clear the flag, which belongs to the call still
        // running.
        if (held_ && !keep_) flag_->store(false);
    }
    InstallTurn(const InstallTurn&) = delete;
    InstallTurn& operator=(const InstallTurn&) = delete;
    bool held() const { return held_; }
    void keep() { keep_ = true; }

  private:
    std::shared_ptr<std::atomic<bool>> flag_;
    bool held_ = false;
    bool keep_ = false;
};

Outcome platform_restart(const std::filesystem::path& program) {
    // The successor is arranged before this process is told to end, so a failure here leaves the
    // program running.
    if (auto started = platform::start_after_this_process(program); !started)
        return fail(texts::update_restart_failed(started.error()));
    platform::end_this_process();
    return success();
}

}  // namespace

asio::awaitable<Result<json>> check_for_update(UpdateDeps deps) {
    auto updater = build_updater(deps);
    if (!updater) co_return updater.failure();
    auto update = co_await updater->check(*deps.http);
    if (!update) co_return update.failure();
    if (!*update) co_return json(nullptr);
    co_return json((*update)->version);
}

asio::awaitable<Result<json>> install_update(UpdateDeps deps) {
    // The turn lives in the coroutine's frame, so it lasts across every co_await and is released
    // by each early return.
    InstallTurn turn(deps.installing ? deps.installing : process_install_flag());
    if (!turn.held()) co_return fail(texts::update_in_progress());

    auto updater = build_updater(deps);
    if (!updater) co_return updater.failure();
    // Checks again instead of taking a version from the caller, so what gets installed is what is
    // offered now.
    auto update = co_await updater->check(*deps.http);
    if (!update) co_return update.failure();
    if (!*update) co_return json(nullptr);

    auto root = deps.install_root ? deps.install_root() : default_install_root();
    if (!root) co_return fail(texts::update_install_failed(root.error()));
    auto installed =
        co_await updater->download_and_install(*deps.http, *deps.blocking, std::move(**update), *root);
    if (!installed) co_return installed.failure();

    auto restart = deps.restart ? deps.restart : platform_restart;
    // The path goes through the `current` link, which already points to the new version.
    if (auto restarted = restart(current_program(*root)); !restarted) co_return restarted.failure();
    turn.keep();  // the process is ending: no second install may start meanwhile
    // Gives the process time to end. If it is still running afterwards, the caller gets a failure,
    // and the kept flag makes later installs answer that one is in progress.
    asio::steady_timer wait(co_await asio::this_coro::executor, deps.restart_wait);
    co_await wait.async_wait(asio::use_awaitable);
    co_return fail(texts::update_restart_failed("el programa sigue en marcha"));
}

}  // namespace qv::updater
