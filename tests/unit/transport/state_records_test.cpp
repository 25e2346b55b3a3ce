/*
 * Checks how app run states become JSON: the bare state text, an entry with key, label and value
 * written into a JsonWriter, and the smaller payload announcing one change. The state text is the
 * building block that appears as the value in the other two.
 */
#include "transport/state_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv::monitors {
namespace {

TEST(SerializeAppRunState, WritesLowerCaseTexts) {
    struct Case {
        AppRunState state;
        const char* text;
    };
    // These texts are returned without quotes; the quotes seen in the later tests belong to the
    // JSON string around them.
    const Case cases[] = {
        {AppRunState::off, "off"},
        {AppRunState::launching, "launching"},
        {AppRunState::running, "running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(serialize_app_run_state(c.state), c.text);
    }
}

TEST(SerializeStateEntry, WritesKeyLabelValueInThatOrder) {
    struct Case {
        StateEntry entry;
        const char* text;
    };
    const Case cases[] = {
        {{"spotify", "Spotify", AppRunState::running},
         R"({"key":"spotify","label":"Spotify","value":"running"})"},
        {{"obs", "OBS", AppRunState::launching}, R"({"key":"obs","label":"OBS","value":"launching"})"},
        {{"", "", AppRunState::off}, R"({"key":"","label":"","value":"off"})"},
        {{"k\"1", "Música\n\x01", AppRunState::off},
         R"({"key":"k\"1","label":"Música\n\u0001","value":"off"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new writer for each case, because its text builds up over successive calls.
        JsonWriter out;
        serialize_state_entry(c.entry, out);
        EXPECT_EQ(out.text(), c.text);
    }
}

TEST(SerializeStateEntry, SitsInsideAListLikeAnyValue) {
    JsonWriter out;
    // The comma between the entries has to come from the writer, as neither call is told its place
    // in the list.
    out.begin_array();
    serialize_state_entry({"a", "A", AppRunState::off}, out);
    serialize_state_entry({"b", "B", AppRunState::running}, out);
    out.end_array();
    EXPECT_EQ(out.text(),
              R"([{"key":"a","label":"A","value":"off"},{"key":"b","label":"B","value":"running"}])");
}

// The payload has no label and no type tag, unlike a full entry or the state_changed client
// message.
TEST(StateChangedPayload, WritesKeyThenValue) {
    struct Case {
        const char* key;
        AppRunState state;
        const char* text;
    };
    const Case cases[] = {
        {"obs", AppRunState::launching, R"({"key":"obs","value":"launching"})"},
        {"discord_mute", AppRunState::off, R"({"key":"discord_mute","value":"off"})"},
        {"spotify", AppRunState::running, R"({"key":"spotify","value":"running"})"},
        {"a\\b", AppRunState::off, R"({"key":"a\\b","value":"off"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(state_changed_payload(c.key, c.state), c.text);
    }
}

}  // namespace
}  // namespace qv::monitors
