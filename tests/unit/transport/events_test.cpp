/*
 * Checks the two notices the transport sends to the desktop through an event sink: each emit
 * function must make a single call, recorded as the event name, a space and the JSON payload.
 */
#include "transport/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/event_sink.hpp"

namespace qv::transport {
namespace {

using Lines = std::vector<std::string>;

TEST(PhoneEvents, DevicePendingNamesTheDeviceBeforeTheRequest) {
    struct Case {
        std::string device_name;
        std::string request_id;
        std::string line;
    };
    const Case cases[] = {
        {"Móvil de Ana", "r-1", R"(device-pending {"device_name":"Móvil de Ana","request_id":"r-1"})"},
        // Whatever the values, the order of the keys stays.
        {"zzz", "aaa", R"(device-pending {"device_name":"zzz","request_id":"aaa"})"},
        {"", "", R"(device-pending {"device_name":"","request_id":""})"},
        {"a \"b\"\n", "\\", R"(device-pending {"device_name":"a \"b\"\n","request_id":"\\"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        for (int fail_at : {-1, 0}) {  // a desktop that cannot be told changes nothing for the caller
            platform::FakeEventSink sink;
            // Index 0 makes the first call fail and -1 matches no call, so both the working and
            // the failing sink are covered.
            sink.fail_at = fail_at;
            emit_device_pending(sink, c.device_name, c.request_id);
            // A list of one line also proves that a failed call is not tried again.
            EXPECT_EQ(sink.calls(), Lines{c.line});
        }
    }
}

TEST(PhoneEvents, DevicesChangedCarriesNull) {
    for (int fail_at : {-1, 0}) {
        platform::FakeEventSink sink;
        sink.fail_at = fail_at;
        emit_devices_changed(sink);
        // The payload is the JSON literal null, not an empty text or object.
        EXPECT_EQ(sink.calls(), Lines{"devices-changed null"});
    }
}

}  // namespace
}  // namespace qv::transport
