// SIGTERM (what a session manager sends at log-out) and SIGINT (Ctrl-C in a terminal) end the program
// the way its tray's quit item does, with exit code 0, instead of killing it.
#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

namespace qv::platform {

// The longest a stop may take: a program whose window loop does not end by then ends at once.
inline constexpr std::chrono::milliseconds kStopGrace{2'000};

class StopSignals {
  public:
    // `on_stop` runs once, on a thread of `executor`, at the first of the two signals; later ones change
    // nothing. Lives as long as the process.
    StopSignals(boost::asio::any_io_executor executor, std::function<void()> on_stop,
                std::chrono::milliseconds grace = kStopGrace);
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    void wait();
    boost::asio::signal_set signals_;
    boost::asio::steady_timer deadline_;
    std::function<void()> on_stop_;
    std::chrono::milliseconds grace_;
    bool stopping_ = false;
};

}  // namespace qv::platform
