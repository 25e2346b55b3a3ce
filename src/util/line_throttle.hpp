// Diagnostic lines about something a peer can make happen again and again (a flood of connections, say):
// the first of each kind goes out at once, later ones of the same kind at most once per interval, each
// carrying how many were held back since the last one shown. Standard error stays readable under attack.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv {

class LineThrottle {
  public:
    using Sink = std::function<void(std::string_view)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds kDefaultInterval{60};

    explicit LineThrottle(Sink sink, std::chrono::steady_clock::duration interval = kDefaultInterval,
                          Clock now = std::chrono::steady_clock::now);
    LineThrottle(const LineThrottle&) = delete;
    LineThrottle& operator=(const LineThrottle&) = delete;

    // Safe from any thread. The sink is called outside the lock.
    void write(std::string_view kind, std::string line);

  private:
    struct Kind {
        std::chrono::steady_clock::time_point shown_at;
        std::size_t held_back = 0;
    };

    Sink sink_;
    std::chrono::steady_clock::duration interval_;
    Clock now_;
    std::mutex mutex_;
    std::unordered_map<std::string, Kind> kinds_;
};

}  // namespace qv
