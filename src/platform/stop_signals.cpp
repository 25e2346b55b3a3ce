#include "platform/stop_signals.hpp"

#include <signal.h>

#include <cstdlib>

namespace qv::platform {

StopSignals::StopSignals(boost::asio::any_io_executor executor, std::function<void()> on_stop,
                         std::chrono::milliseconds grace)
    : signals_(executor, SIGTERM, SIGINT), deadline_(executor), on_stop_(std::move(on_stop)), grace_(grace) {
    wait();
}

void StopSignals::wait() {
    signals_.async_wait([this](const boost::system::error_code& error, int) {
        if (error) return;
        if (!stopping_) {
            stopping_ = true;
            on_stop_();
            // Nothing is saved at the end anyway; what matters is that the stop never hangs.
            deadline_.expires_after(grace_);
            deadline_.async_wait([](const boost::system::error_code& timer_error) {
                if (!timer_error) std::_Exit(0);
            });
        }
        wait();
    });
}

}  // namespace qv::platform
