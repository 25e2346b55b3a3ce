/*
 * Runs the keyboard actions (shortcut, type_text, media) through the registry on a fake platform
 * that logs its calls in order, then compares that whole log and the error text. A clean run opens
 * the keyboard, sends presses, releases or characters, and closes it. Setting fail_at makes the
 * call with that number fail, counting from 0 for the opening, which shows what is undone
 * afterwards. Key names are checked directly against parse_key, and capture_region_keys is called
 * on the fake's keyboard without the registry.
 */
#include "actions/input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/registry.hpp"
#include "platform/fake/platform.hpp"

namespace qv::actions {
namespace {

using Calls = std::vector<std::string>;

// Builds a new registry for this one call, so nothing carries over between runs except what the
// fake itself recorded. The data is passed as JSON text to keep the tables readable.
Outcome run(platform::FakePlatform& fake, const char* type, const std::string& data) {
    return run_registered_action(build_action_registry(fake), type, json::parse(data));
}

TEST(ParseKey, TrimsLowerCasesAndLooksTheNameUp) {
    struct Case {
        std::string name;
        const char* key;  // key_label of the key; nullptr: refused
    };
    // The name is trimmed, then lower-cased, then looked up; a name not in the table is accepted
    // only if exactly one character is left. " CTRL " becomes "ctrl" and gives Control_L, and "É"
    // becomes "é" and is typed as that character. "İ" is one character as stored but two after
    // lower-casing, so it is refused: the count is taken after the conversion.
    const Case cases[] = {
        {"ctrl", "Control_L"},
        {" CTRL ", "Control_L"},
        {"Control", "Control_L"},
        {"\u00A0tab\u3000", "Tab"},  // any Unicode white space is trimmed
        {"Espacio", "space"},
        {"space", "space"},
        {"win", "Super_L"},
        {"cmd", "Super_L"},
        {"META", "Super_L"},
        {"super", "Super_L"},
        {"alt", "Alt_L"},
        {"esc", "Escape"},
        {"escape", "Escape"},
        {"del", "Delete"},
        {"Supr", "Delete"},
        {"delete", "Delete"},
        {"shift", "Shift_L"},
        {"enter", "Return"},
        {"return", "Return"},
        {"numpadenter", "Return"},  // the main Return key, not the keypad's
        {"backspace", "BackSpace"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"f1", "F1"},
        {"F12", "F12"},
        {"f13", "F13"},
        {"f24", "F24"},
        {"numpad0", "KP_0"},
        {"numpad5", "KP_5"},  // the keypad's 5, not the main 5
        {"numpad9", "KP_9"},
        {"numpad*", "KP_Multiply"},
        {"numpad+", "KP_Add"},
        {"numpad-", "KP_Subtract"},
        {"numpad.", "KP_Decimal"},
        {"numpad/", "KP_Divide"},
        {"5", "'5'"},
        {"A", "'a'"},  // lower-cased: it types a unless Shift is in the combination
        {"ñ", "'ñ'"},
        {"É", "'é'"},
        {"日", "'日'"},
        {"😀", "'😀'"},
        {"+", "'+'"},
        {" ", nullptr},     // trimmed to nothing
        {"\u1E9E", "'ß'"},  // capital sharp s lower-cases to one character
        // Refused, each named as stored.
        {"", nullptr},
        {" Hyper ", nullptr},
        {"ab", nullptr},
        {"e\u0301", nullptr},    // e and a combining accent: two characters
        {"\u0130", nullptr},     // İ lower-cases to i and a combining dot
        {"\u200Btab", nullptr},  // zero-width space is not white space
        {"f0", nullptr},
        {"f25", nullptr},
        {"numpad10", nullptr},
        {"numpad,", nullptr},  // no keypad separator
        {"home", nullptr},
        {"pageup", nullptr},
        {"insert", nullptr},
        {"numlock", nullptr},
        {"ctrl+c", nullptr},
    };
    for (const auto& c : cases) {
        // The quotes make leading and trailing blanks visible in a failure message.
        SCOPED_TRACE("'" + c.name + "'");
        const auto key = parse_key(c.name);
        if (c.key) {
            ASSERT_TRUE(key.ok()) << key.error();
            EXPECT_EQ(platform::key_label(*key), c.key);
        } else {
            ASSERT_FALSE(key.ok());
            // The error repeats the name as stored, not the trimmed, lower-cased form that was
            // looked up, so " Hyper " keeps its capital and both blanks.
            EXPECT_EQ(key.error(), "tecla no reconocida: " + c.name);
        }
    }
}

TEST(Shortcut, HoldsAllButTheLastClicksItAndReleasesInReverse) {
    struct Case {
        const char* data;
        Calls keys;  // the calls between opening and closing the keyboard
    };
    // In ["ctrl","ctrl"] the first is held and the second is clicked, which gives two presses
    // followed by two releases. Skipping items that are not strings happens before the last key is
    // picked, so [5,"ctrl",null,"c"] acts as ["ctrl","c"].
    const Case cases[] = {
        {R"({"keys":["ctrl","shift","esc"]})",
         {"down Control_L", "down Shift_L", "down Escape", "up Escape", "up Shift_L", "up Control_L"}},
        {R"({"keys":["a"]})", {"down 'a'", "up 'a'"}},
        // Named twice: pressed twice, released twice.
        {R"({"keys":["ctrl","ctrl"]})", {"down Control_L", "down Control_L", "up Control_L", "up Control_L"}},
        // Items that are not strings are skipped.
        {R"({"keys":[5,"ctrl",null,"c"]})", {"down Control_L", "down 'c'", "up 'c'", "up Control_L"}},
        {R"({"keys":["Win"," Shift ","S"]})",
         {"down Super_L", "down Shift_L", "down 's'", "up 's'", "up Shift_L", "up Super_L"}},
        {R"({"keys":["numpad5"],"extra":1})", {"down KP_5", "up KP_5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        platform::FakePlatform fake;
        const auto outcome = run(fake, "shortcut", c.data);
        EXPECT_TRUE(outcome.ok()) << outcome.error();
        // The rows list only the key calls; opening and closing are added here. Comparing the
        // whole list also catches an extra call or a session left open.
        Calls expected = {"keyboard open"};
        expected.insert(expected.end(), c.keys.begin(), c.keys.end());
        expected.push_back("keyboard close");
        EXPECT_EQ(fake.calls(), expected);
    }
}

TEST(Shortcut, RefusesBeforeOpeningTheKeyboard) {
    struct Case {
        const char* data;
        const char* error;
    };
    // Two different errors cover lists without keys: a 'keys' value that is not an array counts as
    // a missing field, while an array with no strings in it, such as [1,null,{"k":"ctrl"}], is an
    // empty shortcut. With several unknown names the first is reported, including its blanks,
    // hence the two spaces after the colon.
    const Case cases[] = {
        {R"({"keys":["ctrl","Hyper","c"]})", "tecla no reconocida: Hyper"},
        {R"({"keys":["ctrl"," Hyper ","bogus"]})", "tecla no reconocida:  Hyper "},  // the first one
        {R"({"keys":[]})", "atajo vacío"},
        {R"({"keys":[1,null,{"k":"ctrl"}]})", "atajo vacío"},
        {R"({"keys":"ctrl"})", "falta el campo 'keys'"},
        {R"({"keys":null})", "falta el campo 'keys'"},
        {R"({})", "falta el campo 'keys'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        platform::FakePlatform fake;
        const auto outcome = run(fake, "shortcut", c.data);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.error);
        // The names are all parsed before the session starts. If "ctrl" were pressed before
        // "Hyper" was found to be unknown, a refused shortcut would already have sent a key.
        EXPECT_TRUE(fake.calls().empty());
    }
}

TEST(Shortcut, AFailedStepLeavesNoKeyHeld) {
    // Calls of a clean run: 0 open, 1 down Control, 2 down Shift, 3 down Escape, 4 up Escape, 5 up Shift,
    // 6 up Control, 7 close. Each row fails one of them; whatever is down by then goes up, last first.
    const std::vector<Calls> expected = {
        {"keyboard open"},
        {"keyboard open", "down Control_L", "keyboard close"},
        {"keyboard open", "down Control_L", "down Shift_L", "up Control_L", "keyboard close"},
        {"keyboard open", "down Control_L", "down Shift_L", "down Escape", "up Shift_L", "up Control_L",
         "keyboard close"},
        // A release that failed is tried once more as the session ends.
        {"keyboard open", "down Control_L", "down Shift_L", "down Escape", "up Escape", "up Escape",
         "up Shift_L", "up Control_L", "keyboard close"},
        {"keyboard open", "down Control_L", "down Shift_L", "down Escape", "up Escape", "up Shift_L",
         "up Shift_L", "up Control_L", "keyboard close"},
        {"keyboard open", "down Control_L", "down Shift_L", "down Escape", "up Escape", "up Shift_L",
         "up Control_L", "up Control_L", "keyboard close"},
    };
    // The row index is also the number of the call that fails, so rows must stay in call order.
    // The failing call is logged too: in row 2 "down Shift_L" appears, but no "up Shift_L"
    // follows, because a press that failed does not count as held. Row 0 has no close, as the
    // keyboard was never opened.
    for (std::size_t fail_at = 0; fail_at < expected.size(); ++fail_at) {
        SCOPED_TRACE(fail_at);
        platform::FakePlatform fake;
        fake.keyboard.fail_at = static_cast<int>(fail_at);
        const auto outcome = run(fake, "shortcut", R"({"keys":["ctrl","shift","esc"]})");
        ASSERT_FALSE(outcome.ok());
        // The first failure is what the action reports, even though the releases that follow it
        // succeed.
        EXPECT_EQ(outcome.error(), "fallo simulado");
        EXPECT_EQ(fake.calls(), expected[fail_at]);
    }
}

TEST(TypeText, TypesEachCharacterWithTabAndLineFeedAsKeys) {
    struct Case {
        std::string text;
        Calls keys;
    };
    // Characters are whole code points, not bytes: "é€日本😀" gives five calls although it takes 15
    // bytes in UTF-8. Tab and line feed become a press and release of Tab and Return, while the
    // other characters are sent as themselves.
    const Case cases[] = {
        {"a\tb\n", {"type a", "down Tab", "up Tab", "type b", "down Return", "up Return"}},
        {"é€日本😀", {"type é", "type €", "type 日", "type 本", "type 😀"}},
        {"A \r", {"type A", "type  ", "type \r"}},  // carriage return is a character like any other
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        platform::FakePlatform fake;
        // dump() escapes the tab and line feed, which may not stand raw inside a JSON string, and
        // the parse in run() restores them.
        const auto outcome = run(fake, "type_text", json({{"text", c.text}}).dump());
        EXPECT_TRUE(outcome.ok()) << outcome.error();
        Calls expected = {"keyboard open"};
        expected.insert(expected.end(), c.keys.begin(), c.keys.end());
        expected.push_back("keyboard close");
        EXPECT_EQ(fake.calls(), expected);
    }
}

TEST(TypeText, RefusesATextWithNulBeforeAnyKey) {
    platform::FakePlatform fake;
    // The explicit length is needed: built from the literal alone, the string would stop at the
    // NUL and hold just "ab". With 4 it holds a, b, NUL and c.
    const auto outcome = run(fake, "type_text", json({{"text", std::string("ab\0c", 4)}}).dump());
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "el texto contiene un carácter NUL");
    // The session opens, yet not even the a and b before the NUL are typed, so the whole text is
    // checked ahead of its first character. The extra parentheses keep the commas inside the
    // braces from splitting the macro's arguments.
    EXPECT_EQ(fake.calls(), (Calls{"keyboard open", "keyboard close"}));
}

TEST(TypeText, StopsAtTheFirstFailedCharacter) {
    platform::FakePlatform fake;
    fake.keyboard.fail_at = 2;  // open, a, then b fails
    const auto outcome = run(fake, "type_text", R"({"text":"abc"})");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "fallo simulado");
    // The failed b is in the log because the fake records a call even when it fails. The c is not
    // attempted, and the keyboard is still closed.
    EXPECT_EQ(fake.calls(), (Calls{"keyboard open", "type a", "type b", "keyboard close"}));
}

TEST(Media, ClicksTheMediaKeyOfTheAction) {
    struct Case {
        const char* action;
        const char* key;
    };
    const Case cases[] = {
        {"play_pause", "XF86AudioPlay"},
        {"next", "XF86AudioNext"},
        {"prev", "XF86AudioPrev"},
        {"volume_up", "XF86AudioRaiseVolume"},
        {"volume_down", "XF86AudioLowerVolume"},
        {"mute", "XF86AudioMute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        platform::FakePlatform fake;
        const auto outcome = run(fake, "media", json({{"action", c.action}}).dump());
        EXPECT_TRUE(outcome.ok()) << outcome.error();
        // A media key is a plain click: one press and one release inside its own session. The
        // std::string wrappers are needed because two character pointers cannot be joined with +.
        EXPECT_EQ(fake.calls(), (Calls{"keyboard open", std::string("down ") + c.key,
                                       std::string("up ") + c.key, "keyboard close"}));
    }
}

TEST(Media, RefusesUnknownActionsBeforeOpeningTheKeyboard) {
    struct Case {
        const char* data;
        const char* error;
    };
    // Action names are matched as written, without the trimming and lower-casing that parse_key
    // applies to key names, so "PLAY_PAUSE" and " mute" are unknown. An empty name never gets that
    // far, since the field reader already counts it as missing.
    const Case cases[] = {
        {R"({"action":"PLAY_PAUSE"})", "acción multimedia desconocida: PLAY_PAUSE"},
        {R"({"action":"stop"})", "acción multimedia desconocida: stop"},
        {R"({"action":" mute"})", "acción multimedia desconocida:  mute"},
        {R"({"action":""})", "falta el campo 'action'"},
        {R"({"action":3})", "falta el campo 'action'"},
        {R"("mute")", "falta el campo 'action'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        platform::FakePlatform fake;
        const auto outcome = run(fake, "media", c.data);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_TRUE(fake.calls().empty());
    }
}

TEST(CaptureRegionKeys, ClicksPrint) {
    platform::FakePlatform fake;
    // Takes only the keyboard, not the platform or any JSON data, and opens and closes the session
    // itself.
    EXPECT_TRUE(capture_region_keys(fake.keyboard).ok());
    EXPECT_EQ(fake.calls(), (Calls{"keyboard open", "down Print", "up Print", "keyboard close"}));
}

TEST(KeyboardOpening, AFailureToOpenIsTheActionsError) {
    struct Case {
        const char* type;
        const char* data;
    };
    const Case cases[] = {
        {"shortcut", R"({"keys":["ctrl","c"]})"},
        {"type_text", R"({"text":"x"})"},
        {"media", R"({"action":"mute"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        platform::FakePlatform fake;
        // Call 0 is the opening itself. Since it failed there is no session to end, and the log
        // holds that single call without a close.
        fake.keyboard.fail_at = 0;
        const auto outcome = run(fake, c.type, c.data);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), "fallo simulado");
        EXPECT_EQ(fake.calls(), Calls{"keyboard open"});
    }
}

}  // namespace
}  // namespace qv::actions
