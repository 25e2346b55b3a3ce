// Device: one paired phone as the devices table keeps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// A name is only a label for the desktop user; a phone may send anything. Longer names are cut to this
// many characters (code points, never inside one) when the phone asks to pair, not refused: a phone that
// calls itself by a long name still pairs.
inline constexpr std::size_t kDeviceNameMax = 64;

std::string limit_device_name(std::string_view name);

Result<Device> device_from_row(const db::Row& row);
void serialize_device(const Device& device, JsonWriter& out);  // no token member at all
void serialize_device_list(const std::vector<Device>& devices, JsonWriter& out);

}  // namespace qv::pairing
