// Device: one paired phone as the devices table keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db_pool.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::pairing {

struct Device {
    std::string id;
    std::string name;
    std::string token;  // as stored: the SHA-256 hex of the phone's token; never written out
    std::int64_t trusted = 0;
    std::string created_at;
    std::optional<std::string> last_seen_at;
    bool operator==(const Device&) const = default;
};

Result<Device> device_from_row(const db::Row& row);
void serialize_device(const Device& device, JsonWriter& out);  // no token member at all
void serialize_device_list(const std::vector<Device>& devices, JsonWriter& out);

}  // namespace qv::pairing
