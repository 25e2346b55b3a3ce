/*
 * Checks how a base URL and a token become a PairingInfo, and how that value is written as JSON.
 * The JSON and address tests compare against fixed texts. The success cases of make_pairing_info
 * instead call render_qr_svg on the expected addresses, so they pin which address goes into which
 * code, not what the SVG contains. The last test works at the size limit of a QR code, where the
 * two codes fail in different ways.
 */
#include "pairing/pairing_info.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pairing/qr.hpp"

namespace qv::pairing {
namespace {

// Quotes and escapes one text through append_json_string, so the expected JSON can hold a whole
// SVG without escaping it by hand.
std::string json_string(const std::string& text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

std::string json_of(const PairingInfo& info) {
    JsonWriter out;
    serialize_pairing_info(info, out);
    return out.take();
}

TEST(PairingInfoJson, WritesTheFiveTextsInOrder) {
    struct Case {
        PairingInfo info;
        const char* json;
    };
    // PairingInfo is filled by position: url, qr_svg, pairing_token, expo_qr_svg, expo_url. The
    // quotes and the newline in the fourth text must come out escaped.
    const Case cases[] = {
        {{"u", "<svg/>", "0123456789ab", "<svg a=\"b\"/>\n", "exp://h:8081"},
         R"({"url":"u","qr_svg":"<svg/>","pairing_token":"0123456789ab","expo_qr_svg":"<svg a=\"b\"/>\n",)"
         R"("expo_url":"exp://h:8081"})"},
        // A code that could not be made is an empty text, never null or missing.
        {{"", "", "", "", ""}, R"({"url":"","qr_svg":"","pairing_token":"","expo_qr_svg":"","expo_url":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json_of(c.info), c.json);
    }
}

TEST(ExpoUrl, TakesTheHostOfTheBaseUrl) {
    struct Case {
        const char* base_url;
        const char* expo_url;
    };
    const Case cases[] = {
        {"http://192.168.1.20:1430", "exp://192.168.1.20:8081"},
        {"http://127.0.0.1:1430", "exp://127.0.0.1:8081"},
        {"http://http://10.0.0.2:1430", "exp://10.0.0.2:8081"},  // every leading "http://" goes
        {"192.168.1.20:1430", "exp://192.168.1.20:8081"},
        {"http://192.168.1.20", "exp://192.168.1.20:8081"},  // no port: the whole rest
        {"http://192.168.1.20:1430/x:y", "exp://192.168.1.20:8081"},
        {"https://host:1430", "exp://https:8081"},  // only "http://" is removed
        {"HTTP://host:1430", "exp://HTTP:8081"},    // and only in lower case
        {"http://[::1]:1430", "exp://[:8081"},
        {"http://", "exp://:8081"},
        {"", "exp://:8081"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base_url);
        EXPECT_EQ(expo_url_for(c.base_url), c.expo_url);
    }
}

TEST(MakePairingInfo, BuildsBothAddressesAndTheirCodes) {
    struct Case {
        std::string base_url;
        std::string token;
        std::string url;
        std::string expo_url;
    };
    const Case cases[] = {
        {"http://192.168.1.20:1430", "0123456789ab", "http://192.168.1.20:1430/?token=0123456789ab",
         "exp://192.168.1.20:8081"},
        {"http://127.0.0.1:1430", "abcdef012345", "http://127.0.0.1:1430/?token=abcdef012345",
         "exp://127.0.0.1:8081"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base_url);
        const auto info = make_pairing_info(c.base_url, c.token);
        ASSERT_TRUE(info.ok()) << info.error();
        const auto qr = render_qr_svg(c.url);
        const auto expo_qr = render_qr_svg(c.expo_url);
        ASSERT_TRUE(qr.ok() && expo_qr.ok());
        EXPECT_EQ(*info, (PairingInfo{c.url, *qr, c.token, *expo_qr, c.expo_url}));
        EXPECT_EQ(json_of(*info), "{\"url\":" + json_string(c.url) + ",\"qr_svg\":" + json_string(*qr) +
                                      ",\"pairing_token\":" + json_string(c.token) +
                                      ",\"expo_qr_svg\":" + json_string(*expo_qr) +
                                      ",\"expo_url\":" + json_string(c.expo_url) + "}");
    }
}

TEST(MakePairingInfo, FailsOnlyWhenThePairingAddressHasNoCode) {
    // The second address is 3 bytes longer than the first: only its code is too large.
    const std::string host(2321, 'x');
    const auto only_expo_too_long = make_pairing_info(host, "");
    ASSERT_TRUE(only_expo_too_long.ok()) << only_expo_too_long.error();
    EXPECT_EQ(only_expo_too_long->url, host + "/?token=");
    EXPECT_FALSE(only_expo_too_long->qr_svg.empty());
    EXPECT_EQ(only_expo_too_long->expo_url, "exp://" + host + ":8081");
    EXPECT_EQ(only_expo_too_long->expo_qr_svg, "");

    // The pairing address is 7 + 2400 + 5 + 8 + 12 = 2432 bytes, and 2432 * 8 + 20 gives the 19476
    // bits named in the error.
    const auto both_too_long =
        make_pairing_info("http://" + std::string(2400, 'x') + ":1430", "0123456789ab");
    ASSERT_FALSE(both_too_long.ok());
    EXPECT_EQ(both_too_long.error(), "Data length = 19476 bits, Max capacity = 18672 bits");
}

}  // namespace
}  // namespace qv::pairing
