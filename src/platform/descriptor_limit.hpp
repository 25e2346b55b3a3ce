// The process's limit on open descriptors. Every phone, pending pairing and outgoing request holds one,
// and the limit a desktop session starts programs with (often 1,024) is far below what the hub may need.
#pragma once

#include <sys/resource.h>

namespace qv::platform {

// Lifts the soft limit to the hard one; returns the soft limit now in force (unchanged when the
// system refuses).
rlim_t raise_descriptor_limit();

}  // namespace qv::platform
