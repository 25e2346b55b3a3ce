// The two events that tell the desktop pages about phones: one is waiting for approval, or the set of
// devices has changed. Nobody waits on them: an event that cannot be delivered is dropped.
#pragma once

#include <string_view>

#include "platform/event_sink.hpp"

namespace qv::transport {

// "device-pending" {"device_name","request_id"}, in that order.
void emit_device_pending(platform::EventSink& app, std::string_view device_name, std::string_view request_id);

// "devices-changed" with the JSON null.
void emit_devices_changed(platform::EventSink& app);

}  // namespace qv::transport
