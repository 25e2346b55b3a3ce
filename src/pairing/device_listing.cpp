/*
 * Gathers what the desktop shows about phones and writes it as one JSON object with three arrays.
 * The trusted devices come from the database, the other two lists from registries in memory, which
 * are consulted after the query has succeeded.
 */
#include "pairing/device_listing.hpp"

#include "transport/connected_devices.hpp"

namespace qv::pairing {

namespace {
// The selected names must cover each column device_from_row reads.
constexpr const char* kListTrustedDevices =
    "SELECT id, name, token, trusted, created_at, last_seen_at FROM devices WHERE trusted = 1 "
    "ORDER BY created_at DESC";
}  // namespace

void serialize_device_listing(const DeviceListing& listing, JsonWriter& out) {
    out.begin_object().key("trusted");
    serialize_device_list(listing.trusted, out);
    out.key("pending").begin_array();
    for (const auto& request : listing.pending) serialize_pairing_request(request, out);
    out.end_array().key("connected").begin_array();
    for (const auto& id : listing.connected) out.string(id);
    out.end_array().end_object();
}

// Taking deps by value keeps the pool and the shared pointers alive in the coroutine frame while
// the query is suspended.
asio::awaitable<Result<DeviceListing>> collect_device_listing(PairingDeps deps) {
    auto rows = co_await deps.pool.fetch_all(kListTrustedDevices);
    if (!rows) co_return rows.failure();
    DeviceListing listing;
    listing.trusted.reserve(rows->size());
    for (const auto& row : *rows) {
        auto device = device_from_row(row);
        // One unreadable row fails the whole listing instead of silently leaving a device out.
        if (!device) co_return device.failure();
        listing.trusted.push_back(std::move(*device));
    }
    listing.pending = collect_pending_requests(*deps.pending);
    listing.connected = transport::collect_connected_devices(*deps.phones);
    co_return listing;
}

}  // namespace qv::pairing
