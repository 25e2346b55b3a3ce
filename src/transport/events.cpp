/*
 * Builds the JSON payloads of two named events and hands them to the `EventSink`; the answer of
 * `emit` is discarded, so a caller never learns of a failure.
 */
#include "transport/events.hpp"

#include "util/json.hpp"

namespace qv::transport {

void emit_device_pending(platform::EventSink& app, std::string_view device_name,
                         std::string_view request_id) {
    JsonWriter payload;
    payload.begin_object().member("device_name", device_name).member("request_id", request_id).end_object();
    (void)app.emit("device-pending", payload.text());
}

void emit_devices_changed(platform::EventSink& app) {
    (void)app.emit("devices-changed", "null");
}

}  // namespace qv::transport
