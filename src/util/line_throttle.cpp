/*
 * Decides under the lock whether a line of a given kind is due, then adds the held-back count and
 * calls the sink after releasing it.
 */
#include "util/line_throttle.hpp"

#include <utility>

#include "util/texts.hpp"

namespace qv {

LineThrottle::LineThrottle(Sink sink, std::chrono::steady_clock::duration interval, Clock now)
    : sink_(std::move(sink)), interval_(interval), now_(std::move(now)) {}

void LineThrottle::write(std::string_view kind, std::string line) {
    const auto now = now_();
    std::size_t held_back = 0;
    {
        std::lock_guard lock(mutex_);
        auto [it, first] = kinds_.try_emplace(std::string(kind));
        Kind& seen = it->second;
        // Held lines leave shown_at alone, so a steady flood still surfaces: with 60 s, lines at
        // 0, 10 and 70 show the first and third.
        if (!first && now - seen.shown_at < interval_) {
            ++seen.held_back;
            return;
        }
        held_back = seen.held_back;
        seen.held_back = 0;
        seen.shown_at = now;
    }
    if (held_back > 0) line += texts::lines_held_back(held_back);
    if (sink_) sink_(line);
}

}  // namespace qv
