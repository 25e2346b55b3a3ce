/*
 * Converts devices between database rows, Device values and JSON, and shortens the names phones
 * send. A row is read column by column and the first failed read ends the conversion, so a caller
 * gets either a complete Device or that read's failure. The list writer hands each element to the
 * single-device writer, so both outputs have the same shape and the same omission.
 */
#include "pairing/device.hpp"

#include "util/utf8.hpp"

namespace qv::pairing {

std::string limit_device_name(std::string_view name) {
    std::size_t end = 0;
    // Counts characters but advances by bytes: 70 ASCII letters stop at byte 64, while 64 two-byte
    // letters keep all 128 bytes.
    for (std::size_t count = 0; end < name.size() && count < kDeviceNameMax; ++count) {
        const std::size_t length = utf8::sequence_length(name, end);
        end += length == 0 ? 1 : length;  // a stray byte counts as one character
    }
    return std::string(name.substr(0, end));
}

Result<Device> device_from_row(const db::Row& row) {
    Device device;
    auto id = db::read_text(row, "id");
    if (!id) return id.failure();
    device.id = std::move(*id);
    auto name = db::read_text(row, "name");
    if (!name) return name.failure();
    device.name = std::move(*name);
    auto token = db::read_text(row, "token");
    if (!token) return token.failure();
    device.token = std::move(*token);
    // Carried as stored, not reduced to a flag.
    auto trusted = db::read_int64(row, "trusted");
    if (!trusted) return trusted.failure();
    device.trusted = *trusted;
    auto created_at = db::read_text(row, "created_at");
    if (!created_at) return created_at.failure();
    device.created_at = std::move(*created_at);
    // Read as optional, so a device without a value here still loads; a failed read remains an
    // error.
    auto last_seen_at = db::read_optional_text(row, "last_seen_at");
    if (!last_seen_at) return last_seen_at.failure();
    device.last_seen_at = std::move(*last_seen_at);
    return device;
}

void serialize_device(const Device& device, JsonWriter& out) {
    // The token is the phone's login secret (even hashed): it has no member here, under any name.
    out.begin_object()
        .member("id", device.id)
        .member("name", device.name)
        .member("trusted", device.trusted)
        .member("created_at", device.created_at)
        .member("last_seen_at", device.last_seen_at)
        .end_object();
}

void serialize_device_list(const std::vector<Device>& devices, JsonWriter& out) {
    out.begin_array();
    for (const auto& device : devices) serialize_device(device, out);
    out.end_array();
}

}  // namespace qv::pairing
