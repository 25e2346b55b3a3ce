// The hub's own IPv4 address on the local network, as phones should reach it.
#pragma once

#include <string>

namespace qv::pairing {

// The address of the interface the system would use towards the internet (the default route), found
// without sending anything; without such a route, the first address of an interface that is up (not
// loopback, not link-local); "127.0.0.1" only when the machine has no network at all. Never fails.
std::string local_ipv4();

}  // namespace qv::pairing
