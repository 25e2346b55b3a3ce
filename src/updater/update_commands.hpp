// Bodies of the desktop commands check_for_update and install_update. Each call builds its own
// updater from the settings and makes a fresh check; only one install runs at a time in the process.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "shell/app_config.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace qv::net {
class HttpClient;
}

namespace qv::updater {

// How long install_update waits for the process to end after asking for the restart.
inline constexpr std::chrono::milliseconds kRestartWait{30'000};

struct UpdateDeps {
    std::shared_ptr<net::HttpClient> http;
    BlockingPool* blocking = nullptr;
    shell::AppConfig config = shell::compiled_app_config();  // the running version
    // Empty: the settings file and the environment.
    std::function<Result<shell::UpdaterSettings>()> settings;
    // Empty: <data folder>/app.
    std::function<Result<std::filesystem::path>()> install_root;
    // Starts `program` with this process's arguments once this process has ended, and ends it as a stop
    // signal does. Empty: the platform's.
    std::function<Outcome(const std::filesystem::path& program)> restart;
    std::chrono::milliseconds restart_wait = kRestartWait;
    // Set while an install runs. Empty: the one of this process.
    std::shared_ptr<std::atomic<bool>> installing;
};

// The newer version's text, or null.
asio::awaitable<Result<json>> check_for_update(UpdateDeps deps);

// Null when there is nothing newer. After a successful install the process restarts and the call does
// not answer (unless the process is still there after `restart_wait`, which is reported as a failure).
asio::awaitable<Result<json>> install_update(UpdateDeps deps);

}  // namespace qv::updater
