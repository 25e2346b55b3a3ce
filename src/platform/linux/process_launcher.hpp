// Starting programs on Linux: posix_spawn with a clean child (descriptors from 3 up closed, signals reset,
// own session) and a background reaper, so no launched program inherits our sockets or becomes a zombie.
#pragma once

#include <chrono>

#include "platform/process_launcher.hpp"

namespace qv::platform {

class LinuxProcessLauncher final : public ProcessLauncher {
  public:
    struct Options {
        // The opener is "gio open", found on PATH.
        std::chrono::milliseconds open_timeout = kOpenHandlerTimeout;
    };

    LinuxProcessLauncher() = default;
    explicit LinuxProcessLauncher(Options options) : options_(options) {}

    using ProcessLauncher::spawn_detached;
    Outcome spawn_detached(const std::string& program, const std::vector<std::string>& args,
                           const std::optional<std::string>& working_dir) override;
    using ProcessLauncher::run_and_wait;
    Result<RunOutput> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds timeout, const std::string& input) override;
    Outcome open_with_default_handler(const std::string& target) override;

  private:
    Options options_;
};

}  // namespace qv::platform
