// Process entry of the hub.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "lib/run.hpp"

// Large blocks (a phone's message may be 64 MiB, and so may its parsed form) are mapped on their own and
// handed back to the system when freed. glibc's default raises this threshold after each such block, so
// that the next ones of up to 32 MiB (the steps by which a message's buffer grows) come from per-thread
// heaps that keep their pages: two phones sending large messages then left the hub hundreds of MiB
// larger for good.
constexpr int kOwnMappingBytes = 1 << 20;

int main(int argc, char** argv) {
    ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    return qv::lib::run(argc, argv);
}
