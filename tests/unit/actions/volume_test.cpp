/*
 * Checks that the "volume_set" action turns a percentage into the 0 to 1 scalar the audio part
 * takes, and that bad input or a failing audio part comes back as an error. Each case uses a new
 * fake platform, whose recorded calls show whether the audio part was reached.
 */
#include "actions/volume.hpp"

#include <gtest/gtest.h>

#include "actions/registry.hpp"
#include "platform/fake/platform.hpp"

namespace qv::actions {
namespace {

TEST(ActionVolumeSet, SetsTheMasterVolumeFromAPercentage) {
    struct Case {
        const char* data;
        std::vector<std::string> calls;
        const char* error;  // nullptr: success
    };
    // The level is divided by 100 and held within 0 to 1, so 33.3 gives 0.333 and 150 gives 1.
    // 18446744073709551615 is above the signed 64-bit range and must still count as a large
    // positive number, not wrap to -1 and end up as 0.
    const Case cases[] = {
        {R"({"level":50})", {"set master volume 0.5"}, nullptr},
        {R"({"level":33.3})", {"set master volume 0.333"}, nullptr},
        {R"({"level":150})", {"set master volume 1"}, nullptr},
        {R"({"level":-20})", {"set master volume 0"}, nullptr},
        {R"({"level":0,"other":"x"})", {"set master volume 0"}, nullptr},
        {R"({"level":1e300})", {"set master volume 1"}, nullptr},
        {R"({"level":18446744073709551615})", {"set master volume 1"}, nullptr},
        // Checked before the sound server is reached.
        {R"({"level":"50"})", {}, "falta el campo 'level'"},
        {R"({"level":null})", {}, "falta el campo 'level'"},
        {R"({"Level":50})", {}, "falta el campo 'level'"},
        {R"([50])", {}, "falta el campo 'level'"},
        {"null", {}, "falta el campo 'level'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        platform::FakePlatform fake;
        const auto outcome =
            run_registered_action(build_action_registry(fake), "volume_set", json::parse(c.data));
        EXPECT_EQ(fake.calls(), c.calls);
        if (c.error) {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error(), c.error);
        } else {
            EXPECT_TRUE(outcome.ok()) << outcome.error();
        }
    }
}

// Calls the action directly, without the registry.
TEST(ActionVolumeSet, ReportsTheSoundServersFailureUnchanged) {
    platform::FakePlatform fake;
    fake.audio.fail_at = 0;
    const auto outcome = action_volume_set(json::parse(R"({"level":10})"), fake);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "fallo simulado");
}

}  // namespace
}  // namespace qv::actions
