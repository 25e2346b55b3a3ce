// Monotonic time and waiting, so that periodic tasks can be driven by tests instead of by the wall.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace qv::platform {

struct Clock {
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual time_point now() = 0;
    // Resumes on the caller's executor once `d` has passed; throws when the wait is cancelled, like a timer.
    virtual boost::asio::awaitable<void> sleep_for(duration d) = 0;
};

class SteadyClock final : public Clock {
  public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    boost::asio::awaitable<void> sleep_for(duration d) override;
};

}  // namespace qv::platform
