/*
 * Checks that parse_hotkey gives one canonical text for equivalent spellings and an error naming
 * the text it refuses.
 */
#include "platform/global_hotkeys.hpp"

#include <gtest/gtest.h>

namespace qv::platform {
namespace {

// Letter case, spaces round the plus and key aliases do not matter, and modifiers come out in the
// order Control, Alt, Shift, Super: "Shift + Ctrl + k" becomes Control+Shift+K.
TEST(ParseHotkey, OneSpellingPerCombination) {
    struct Case {
        const char* text;
        const char* spelling;
    };
    const Case cases[] = {
        {"CommandOrControl+Shift+K", "Control+Shift+K"},
        {"ctrl+shift+k", "Control+Shift+K"},
        {"Shift + Ctrl + k", "Control+Shift+K"},
        {"Alt+F5", "Alt+F5"},
        {"Super+Space", "Super+Space"},
        {"Control+numpadadd", "Control+NumAdd"},  // "+" itself cannot be written in a combination
        {"F24", "F24"},
        {"Control+Alt+Shift+Super+9", "Control+Alt+Shift+Super+9"},
        {"ArrowUp", "Up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto hotkey = parse_hotkey(c.text);
        ASSERT_TRUE(hotkey.ok()) << hotkey.error();
        EXPECT_EQ(hotkey->text, c.spelling);
    }
}

TEST(ParseHotkey, RefusesWhatIsNotOneCombination) {
    // The refusals cover a missing key, an empty part, two keys, an unknown modifier, F0 and F25,
    // and a modifier after the key.
    for (const char* text :
         {"", "Ctrl+", "+K", "Ctrl+Shift", "K+J", "Hyper+K", "F25", "F0", "Ctrl++", "Ctrl+K+Shift"}) {
        SCOPED_TRACE(text);
        const auto hotkey = parse_hotkey(text);
        ASSERT_FALSE(hotkey.ok());
        EXPECT_EQ(hotkey.error(), std::string("atajo no válido: ") + text);
    }
}

}  // namespace
}  // namespace qv::platform
