// What the desktop lists about phones: the trusted devices, the requests waiting for an answer and
// the phones connected right now.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "pairing/device.hpp"
#include "pairing/pairing_deps.hpp"
#include "pairing/pending_pairings.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::pairing {

struct DeviceListing {
    std::vector<Device> trusted;          // newest first
    std::vector<PairingRequest> pending;  // no particular order
    std::vector<std::string> connected;   // device ids, no particular order
};

// Device tokens are never written, not even hashed.
void serialize_device_listing(const DeviceListing& listing, JsonWriter& out);

// Reads the trusted devices, then copies the waiting requests, then the connected ids: each guard is
// released before the next is taken, so the three lists are not one snapshot. A database error fails
// the whole listing with its text.
asio::awaitable<Result<DeviceListing>> collect_device_listing(PairingDeps deps);

}  // namespace qv::pairing
