// The hub's own IPv4 address on the local network, as phones should reach it.
#pragma once

#include <string>

namespace qv::pairing {

// The address of the interface the system would use towards the internet (the default route), found
// without sending anything; "127.0.0.1" when there is no such route. Never fails.
std::string local_ipv4();

}  // namespace qv::pairing
