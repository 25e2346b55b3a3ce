// One running hub per user: the first process holds a lock and listens on a Unix socket beside it; a
// later launch hands its arguments over that socket and ends, and the first one brings its window up.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/app_config.hpp"
#include "util/result.hpp"

namespace qv::shell {

struct LaunchRequest {
    std::vector<std::string> args;  // the whole argument list, program name first
    std::string cwd;
};

// $XDG_RUNTIME_DIR when set; else a private folder /tmp/<identifier>-<uid> (created 0700, refused
// when it belongs to someone else or others may enter it).
Result<std::filesystem::path> instance_dir(std::string_view identifier, const EnvLookup& env = process_env);

class SingleInstance;

struct InstanceClaim {
    std::unique_ptr<SingleInstance> primary;  // set: this process is the one that runs
    bool handed_over = false;                 // set: another process runs and has our request
    // Set: another process holds the lock but did not take the request in time. This process must not
    // run a second copy either; the text says why the handover failed.
    std::string unreachable;
};

inline constexpr std::chrono::milliseconds kHandoverWait{10000};

// Takes the lock `<identifier>.lock` in `dir`, or, when another process holds it, sends `request` to
// its socket `<identifier>.sock` and waits for its acknowledgement. A process that holds the lock but
// does not answer yet (still starting) is tried again until `wait` has passed. Fails only when the
// lock itself cannot be used.
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& dir, std::string_view identifier,
                                            const LaunchRequest& request,
                                            std::chrono::milliseconds wait = kHandoverWait);

class SingleInstance {
  public:
    ~SingleInstance();  // stops listening, removes the socket, releases the lock
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Starts answering later launches on a thread of its own; `on_launch` runs on that thread, once per
    // launch, after the launch has been acknowledged. Requests that came before this call waited in the
    // socket's queue and are answered now.
    void listen(std::function<void(LaunchRequest)> on_launch);

    const std::filesystem::path& socket_path() const { return socket_path_; }

  private:
    friend Result<InstanceClaim> claim_single_instance(const std::filesystem::path&, std::string_view,
                                                       const LaunchRequest&, std::chrono::milliseconds);
    SingleInstance() = default;
    void serve(std::function<void(LaunchRequest)> on_launch);

    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::filesystem::path socket_path_;
    std::thread thread_;
};

// The acknowledgement and request formats, for tests: one JSON line {"args":[...],"cwd":"..."}.
std::string encode_launch_request(const LaunchRequest& request);
Result<LaunchRequest> decode_launch_request(std::string_view line);

}  // namespace qv::shell
