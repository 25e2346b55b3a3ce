/*
 * Checks the listing of trusted devices, waiting pairing requests and connected phones, both as a
 * gathered structure and as JSON. The gathering tests first fill the sources of a PairingHub: rows
 * in the devices table, entries in the pending registry and senders in the phones registry. Then
 * hub.db.run drives collect_device_listing to its result, which is compared list by list, or by
 * its error when the table cannot be read.
 */
#include "pairing/device_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "transport/connected_devices.hpp"
#include "unit/pairing/pairing_hub.hpp"

namespace qv::pairing {
namespace {

std::string json_of(const DeviceListing& listing) {
    JsonWriter out;
    serialize_device_listing(listing, out);
    return out.take();
}

TEST(DeviceListingJson, WritesTheThreeListsInOrder) {
    struct Case {
        DeviceListing listing;
        const char* json;
    };
    // An empty listing still writes all three keys, each with an empty array. In the second case
    // the devices carry the tokens "f00dfeed" and "c0ffee", which the expected text leaves out,
    // and a missing last_seen_at is written as null instead of being dropped.
    const Case cases[] = {
        {{}, R"({"trusted":[],"pending":[],"connected":[]})"},
        {{{{"d1", "Pixel", "f00dfeed", 1, "2025-03-01 18:04:09", std::nullopt},
           {"d2", "iPhone", "c0ffee", 1, "2025-02-01 08:00:00", "2025-03-02 07:00:00"}},
          {{"r-1", "Tablet"}},
          {"d2", "d9"}},
         R"({"trusted":[{"id":"d1","name":"Pixel","trusted":1,"created_at":"2025-03-01 18:04:09","last_seen_at":null},)"
         R"({"id":"d2","name":"iPhone","trusted":1,"created_at":"2025-02-01 08:00:00",)"
         R"("last_seen_at":"2025-03-02 07:00:00"}],)"
         R"("pending":[{"request_id":"r-1","device_name":"Tablet"}],"connected":["d2","d9"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json_of(c.listing), c.json);
    }
}

TEST(CollectDeviceListing, ListsTrustedDevicesNewestFirstWithRequestsAndConnections) {
    test_support::PairingHub hub;
    // The rows go in as old, new, mid, so the expected new, mid, old shows the sorting by
    // created_at. The rows with trusted 0 and 2 have the latest date and would head the list if
    // anything but exactly 1 passed the filter.
    hub.db.exec(
        "INSERT INTO devices (id, name, token, trusted, created_at, last_seen_at) VALUES "
        "('old', 'Pixel', 'h-old', 1, '2025-01-01 10:00:00', '2025-03-02 07:00:00'), "
        "('new', 'iPhone', 'h-new', 1, '2025-03-01 10:00:00', NULL), "
        "('mid', 'Tablet', 'h-mid', 1, '2025-02-01 10:00:00', NULL), "
        "('untrusted', 'Otro', 'h-untrusted', 0, '2025-04-01 10:00:00', NULL), "
        "('two', 'Raro', 'h-two', 2, '2025-04-01 10:00:00', NULL)");
    asio::io_context io;
    // Holds the receiving ends until the test is over, so both sides of each channel exist while
    // the listing is taken.
    std::vector<DecisionReceiver> waiting;
    for (const auto& [id, name] : {std::pair{"r-1", "Reloj"}, {"r-2", "Portátil"}}) {
        auto [sender, receiver] = make_decision_channel(io.get_executor());
        hub.deps.pending->insert(id, PendingPairing{name, std::move(sender)});
        waiting.push_back(std::move(receiver));
    }
    std::vector<transport::OutboxReceiver> phones;
    // "gone-since" has no row in devices: connected ids come from the phones registry and are not
    // matched against the table.
    for (const char* id : {"new", "gone-since"}) {
        auto [sender, receiver] = transport::make_outbox();
        hub.deps.phones->insert(id, std::move(sender));
        phones.push_back(std::move(receiver));
    }

    auto listing = hub.db.run(collect_device_listing(hub.deps));
    ASSERT_TRUE(listing.ok()) << listing.error();
    std::vector<std::string> trusted_ids;
    for (const auto& device : listing->trusted) trusted_ids.push_back(device.id);
    EXPECT_EQ(trusted_ids, (std::vector<std::string>{"new", "mid", "old"}));
    // The structure still carries the token "h-old"; leaving it out is the serializer's part,
    // which the search at the end checks.
    EXPECT_EQ(listing->trusted[2],
              (Device{"old", "Pixel", "h-old", 1, "2025-01-01 10:00:00", "2025-03-02 07:00:00"}));
    // Requests and connections are sorted here because the test expects no order of them. The
    // trusted list is compared as it comes, since its order is part of the result.
    std::sort(listing->pending.begin(), listing->pending.end(),
              [](const auto& a, const auto& b) { return a.request_id < b.request_id; });
    EXPECT_EQ(listing->pending, (std::vector<PairingRequest>{{"r-1", "Reloj"}, {"r-2", "Portátil"}}));
    std::sort(listing->connected.begin(), listing->connected.end());
    EXPECT_EQ(listing->connected, (std::vector<std::string>{"gone-since", "new"}));

    // Listing only copies: the requests still wait and the phones stay registered.
    EXPECT_EQ(hub.deps.pending->size(), 2u);
    EXPECT_EQ(transport::collect_connected_devices(*hub.deps.phones).size(), 2u);
    const auto json = json_of(*listing);
    for (const char* token : {"h-old", "h-new", "h-mid", "token"})
        EXPECT_EQ(json.find(token), std::string::npos);
}

TEST(CollectDeviceListing, FailsWholeWhenTheDevicesCannotBeRead) {
    struct Case {
        const char* name;
        const char* sql;
        const char* error;
    };
    // The first case fails in the query itself, the second while a row is decoded: x'00ff' is a
    // blob literal, and SQLite keeps it as a BLOB in the name column.
    const Case cases[] = {
        {"no table", "DROP TABLE devices", "error returned from database: (code: 1) no such table: devices"},
        {"a name that is not text",
         "INSERT INTO devices (id, name, token, trusted) VALUES ('d1', x'00ff', 'h1', 1)",
         "error occurred while decoding column name: mismatched types; expected TEXT, found BLOB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::PairingHub hub;
        hub.db.exec(c.sql);
        asio::io_context io;
        auto [sender, receiver] = make_decision_channel(io.get_executor());
        // This request could be listed without the database, so it shows that a failed read gives
        // an error and not a partial listing, and that the request stays waiting.
        hub.deps.pending->insert("r-1", PendingPairing{"Reloj", std::move(sender)});
        const auto listing = hub.db.run(collect_device_listing(hub.deps));
        ASSERT_FALSE(listing.ok());
        EXPECT_EQ(listing.error(), c.error);
        EXPECT_EQ(hub.deps.pending->size(), 1u);
        EXPECT_TRUE(hub.events->calls().empty());
    }
}

}  // namespace
}  // namespace qv::pairing
