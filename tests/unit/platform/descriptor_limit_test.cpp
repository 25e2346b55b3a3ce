/*
 * Checks that raising the descriptor limit brings the process's soft RLIMIT_NOFILE up to its hard
 * limit, returns that value and leaves the hard limit alone.
 */
#include "platform/descriptor_limit.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::platform {
namespace {

TEST(RaiseDescriptorLimit, LiftsTheSoftLimitToTheHardOne) {
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    struct Case {
        const char* name;
        rlim_t soft;
    };
    const Case cases[] = {
        {"a low soft limit", std::min<rlim_t>(64, original.rlim_max)},
        {"already at the hard limit", original.rlim_max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the soft value changes: an unprivileged process that lowers its hard limit cannot
        // raise it again.
        rlimit lowered = original;
        lowered.rlim_cur = c.soft;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        EXPECT_EQ(raise_descriptor_limit(), original.rlim_max);
        rlimit now{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
        EXPECT_EQ(now.rlim_cur, original.rlim_max);
        EXPECT_EQ(now.rlim_max, original.rlim_max);
    }
    // The limit is process-wide, so later tests would inherit it.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
}

}  // namespace
}  // namespace qv::platform
