/*
 * Checks LineThrottle, which passes on the first line of a kind and then at most one per interval,
 * adding how many were held back since the last one shown. Every case gets a throttle of its own
 * with an interval of one second, a sink that collects the lines, and a clock the test sets by
 * hand.
 */
#include "util/line_throttle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

TEST(LineThrottle, ShowsTheFirstOfEachKindAndThenOnePerIntervalWithTheCountHeldBack) {
    struct Write {
        // Offset from the start of the case, not from the write before.
        std::chrono::milliseconds at;
        const char* kind;
        const char* line;
    };
    struct Case {
        const char* name;
        std::vector<Write> writes;
        Lines shown;
    };
    // The end of the interval belongs to the next one: a line at 999ms is held back, one at 1000ms
    // is shown.
    const Case cases[] = {
        {"one line", {{0ms, "a", "uno"}}, {"uno"}},
        {"repeats within the interval are held back",
         {{0ms, "a", "uno"}, {10ms, "a", "dos"}, {999ms, "a", "tres"}},
         {"uno"}},
        {"the next after the interval tells how many were held back",
         {{0ms, "a", "uno"}, {10ms, "a", "dos"}, {20ms, "a", "tres"}, {1000ms, "a", "cuatro"}},
         {"uno", "cuatro (y 2 más desde el aviso anterior)"}},
        {"nothing held back, nothing added", {{0ms, "a", "uno"}, {1000ms, "a", "dos"}}, {"uno", "dos"}},
        // The count starts again after each line shown.
        {"counts per interval",
         {{0ms, "a", "1"},
          {1ms, "a", "2"},
          {1000ms, "a", "3"},
          {1001ms, "a", "4"},
          {1002ms, "a", "5"},
          {2000ms, "a", "6"}},
         {"1", "3 (y 1 más desde el aviso anterior)", "6 (y 2 más desde el aviso anterior)"}},
        {"kinds are throttled apart",
         {{0ms, "a", "uno"}, {1ms, "b", "otro"}, {2ms, "a", "dos"}, {3ms, "b", "otro más"}},
         {"uno", "otro"}},
        // The interval runs from the last line shown, not from the last one held back.
        {"held-back lines do not push the interval on",
         {{0ms, "a", "uno"}, {600ms, "a", "dos"}, {1000ms, "a", "tres"}},
         {"uno", "tres (y 1 más desde el aviso anterior)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lines shown;
        auto now = std::chrono::steady_clock::time_point{} + 1h;
        // Kept apart because now is overwritten before each write.
        const auto start = now;
        // The clock reads now by reference, so assigning to it moves the throttle's time with no
        // waiting. shown and now are declared before the throttle and so outlive it.
        LineThrottle throttle([&](std::string_view line) { shown.emplace_back(line); }, 1s,
                              [&] { return now; });
        for (const auto& write : c.writes) {
            now = start + write.at;
            throttle.write(write.kind, write.line);
        }
        // Compares the full list, so an extra line fails as surely as a missing one or a wrong
        // count.
        EXPECT_EQ(shown, c.shown);
    }
}

}  // namespace
}  // namespace qv
