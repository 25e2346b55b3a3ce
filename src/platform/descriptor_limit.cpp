/*
 * Reads the limit, then raises its soft part to the hard one, which needs no privilege; returns 0
 * when it cannot be read.
 */
#include "platform/descriptor_limit.hpp"

namespace qv::platform {

rlim_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : before;
}

}  // namespace qv::platform
