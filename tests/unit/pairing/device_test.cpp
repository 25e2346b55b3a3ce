/*
 * Checks a device record on its way from a database row to JSON, and the shortening of device
 * names. device_from_row gets rows from a temporary SQLite database, so it meets the storage
 * classes that SQLite really returns, while the serializers get devices built by hand. Together
 * the tests hold that a value of the wrong type is refused with an error naming its column, and
 * that the token is read from the row but stays out of the JSON.
 */
#include "pairing/device.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "unit/content/temp_database.hpp"

namespace qv::pairing {
namespace {

std::string json_of(const Device& device) {
    JsonWriter out;
    serialize_device(device, out);
    return out.take();
}

TEST(LimitDeviceName, CutsAfter64CharactersNeverInsideOne) {
    // The std::string(n, c) constructor repeats a single byte, so characters of several bytes need
    // this helper.
    const auto repeat = [](const std::string& piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct Case {
        const char* name;
        std::string given;
        std::string kept;
    };
    // The limit counts characters, not bytes: 65 times "ñ" is 130 bytes, of which 64 characters or
    // 128 bytes stay. In the mixed case 63 letters and one four-byte character make 64 characters
    // in 67 bytes, so that character survives whole and only the "b" goes.
    const Case cases[] = {
        {"empty", "", ""},
        {"short", "Móvil de Ana", "Móvil de Ana"},
        {"exactly 64", std::string(64, 'a'), std::string(64, 'a')},
        {"65", std::string(65, 'a'), std::string(64, 'a')},
        {"two-byte characters", repeat("ñ", 65), repeat("ñ", 64)},
        {"three-byte characters", repeat("€", 100), repeat("€", 64)},
        {"four-byte characters", repeat("📱", 65), repeat("📱", 64)},
        {"mixed, the 64th of four bytes", std::string(63, 'a') + "📱b", std::string(63, 'a') + "📱"},
        // A stray byte is one character; it is kept as it came.
        {"bytes that are not UTF-8", std::string(70, '\xff'), std::string(64, '\xff')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(limit_device_name(c.given), c.kept);
    }
}

TEST(DeviceJson, WritesEveryMemberButTheToken) {
    struct Case {
        Device device;
        const char* json;
    };
    // The trusted number is written as it is, 2 and -1 included, and not turned into a boolean. An
    // absent last_seen_at becomes null, while a present but empty one becomes "".
    const Case cases[] = {
        {{"d1", "Pixel 8", "0123456789abcdef0123456789abcdef", 1, "2025-03-01 18:04:09", std::nullopt},
         R"({"id":"d1","name":"Pixel 8","trusted":1,"created_at":"2025-03-01 18:04:09","last_seen_at":null})"},
        {{"d2", "Móvil de \"Ñandú\"\t", "secret-token", 2, "2025-03-01 18:04:09", "2025-03-02 07:00:00"},
         R"({"id":"d2","name":"Móvil de \"Ñandú\"\t","trusted":2,"created_at":"2025-03-01 18:04:09",)"
         R"("last_seen_at":"2025-03-02 07:00:00"})"},
        {{"", "", "", -1, "", ""}, R"({"id":"","name":"","trusted":-1,"created_at":"","last_seen_at":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto json = json_of(c.device);
        EXPECT_EQ(json, c.json);
        // Searching for an empty string succeeds at position 0, so the device with an empty token
        // would fail this check for no reason.
        if (!c.device.token.empty()) {
            EXPECT_EQ(json.find(c.device.token), std::string::npos);
        }
        EXPECT_EQ(json.find("token"), std::string::npos);
    }

    JsonWriter out;
    // The list must be the single-device texts joined by commas, so both serializers have to agree
    // on every member.
    serialize_device_list({cases[0].device, cases[2].device}, out);
    EXPECT_EQ(out.text(), std::string("[") + cases[0].json + "," + cases[2].json + "]");
    JsonWriter empty;
    serialize_device_list({}, empty);
    EXPECT_EQ(empty.text(), "[]");
}

TEST(DeviceFromRow, ReadsTheStoredValuesUnchanged) {
    test_support::TempDatabase db;
    db.open();
    const std::string columns = "SELECT id, name, token, trusted, created_at, last_seen_at FROM devices ";
    // No dates are given here: created_at comes from the column default and last_seen_at stays
    // NULL, which must read as absent.
    db.exec("INSERT INTO devices (id, name, token, trusted) VALUES ('d1', 'Pixel', 'h1', 1)");
    db.exec(
        "INSERT INTO devices (id, name, token, trusted, created_at, last_seen_at) "
        "VALUES ('d2', 'Móvil', 'h2', 2, '2025-03-01 18:04:09', '2025-03-02 07:00:00')");

    const auto fresh = db.rows(columns + "WHERE id = 'd1'");
    ASSERT_EQ(fresh.size(), 1u);
    const auto d1 = device_from_row(fresh[0]);
    ASSERT_TRUE(d1.ok()) << d1.error();
    // The column default writes SQLite's UTC text form, kept as written.
    EXPECT_TRUE(std::regex_match(d1->created_at, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)")))
        << d1->created_at;
    // created_at depends on when the row was inserted, so it is compared with itself; the pattern
    // above has already checked its form.
    EXPECT_EQ(*d1, (Device{"d1", "Pixel", "h1", 1, d1->created_at, std::nullopt}));

    const auto seen = db.rows(columns + "WHERE id = 'd2'");
    ASSERT_EQ(seen.size(), 1u);
    const auto d2 = device_from_row(seen[0]);
    ASSERT_TRUE(d2.ok()) << d2.error();
    EXPECT_EQ(*d2, (Device{"d2", "Móvil", "h2", 2, "2025-03-01 18:04:09", "2025-03-02 07:00:00"}));
}

TEST(DeviceFromRow, FailsOnWrongStorageClassOrMissingColumn) {
    struct Case {
        const char* select;  // columns read from the one stored device
        const char* error;
    };
    // Each select changes one column by an alias or leaves it out, so the stored row stays good
    // and one read fails. Even lossless conversions are refused: neither 1.0 nor '1' passes as the
    // integer 1, and X'6869', the bytes of "hi", does not pass as text. A column left out gives a
    // different error from one of the wrong type.
    const Case cases[] = {
        {"id, name, token, 1.0 AS trusted, created_at, last_seen_at",
         "error occurred while decoding column trusted: mismatched types; expected INTEGER, found REAL"},
        {"id, name, token, '1' AS trusted, created_at, last_seen_at",
         "error occurred while decoding column trusted: mismatched types; expected INTEGER, found TEXT"},
        {"id, X'6869' AS name, token, trusted, created_at, last_seen_at",
         "error occurred while decoding column name: mismatched types; expected TEXT, found BLOB"},
        {"id, name, 7 AS token, trusted, created_at, last_seen_at",
         "error occurred while decoding column token: mismatched types; expected TEXT, found INTEGER"},
        {"id, name, token, trusted, created_at, 5 AS last_seen_at",
         "error occurred while decoding column last_seen_at: mismatched types; expected TEXT, found INTEGER"},
        {"id, name, token, trusted, created_at", "no column found for name: last_seen_at"},
        {"id, name, trusted, created_at, last_seen_at", "no column found for name: token"},
    };
    test_support::TempDatabase db;
    db.open();
    db.exec("INSERT INTO devices (id, name, token, trusted) VALUES ('d1', 'Pixel', 'h1', 1)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.select);
        const auto rows = db.rows(std::string("SELECT ") + c.select + " FROM devices");
        ASSERT_EQ(rows.size(), 1u);
        const auto device = device_from_row(rows[0]);
        ASSERT_FALSE(device.ok());
        EXPECT_EQ(device.error(), c.error);
    }

    // NULL reads as 0 or the empty text, and as absent for last_seen_at.
    const auto nulls = db.rows(
        "SELECT NULL AS id, NULL AS name, NULL AS token, NULL AS trusted, "
        "NULL AS created_at, NULL AS last_seen_at");
    const auto empty = device_from_row(nulls[0]);
    ASSERT_TRUE(empty.ok()) << empty.error();
    // After reading, a NULL trusted can thus no longer be told from a stored 0, nor a NULL name
    // from an empty one.
    EXPECT_EQ(*empty, Device{});
}

}  // namespace
}  // namespace qv::pairing
