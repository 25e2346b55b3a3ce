/*
 * Checks key labels against Xlib's keysym names and follows a KeyboardSession from open to close
 * on a fake keyboard. The end of the session does the last work, releasing held keys and closing
 * the keyboard, so the tests end it in an inner block before they read the log.
 */
#include "platform/keyboard.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// After GoogleTest: Xlib defines macros (None, Bool, Status) that its headers would trip over.
#include <X11/Xlib.h>

#include "platform/fake/keyboard.hpp"

namespace qv::platform {
namespace {

using Calls = std::vector<std::string>;

TEST(KeyLabel, EveryNamedKeyIsAKeysymTheXServerKnows) {
    std::set<std::string> seen;
    // A key placed after PrintScreen in the enum would fall outside this loop. XStringToKeysym
    // needs no display connection, so no server has to run.
    for (int i = 0; i <= static_cast<int>(NamedKey::PrintScreen); ++i) {
        const auto label = key_label(static_cast<NamedKey>(i));
        SCOPED_TRACE(label);
        EXPECT_NE(XStringToKeysym(label.c_str()), NoSymbol);
        EXPECT_TRUE(seen.insert(label).second);  // no two keys share a name
    }
    EXPECT_EQ(key_label(function_key(13)), "F13");
    EXPECT_EQ(key_label(U'ñ'), "'ñ'");
}

TEST(KeyboardSession, TypeTextRefusesBadTextBeforeAnyKey) {
    struct Case {
        std::string text;
        const char* error;
    };
    // In the first two cases a good letter comes first, which shows that the text is checked
    // before anything is typed. The NUL case gives its length because a plain literal would end at
    // the NUL.
    const Case cases[] = {
        {std::string("a\0b", 3), "el texto contiene un carácter NUL"},
        {"a\xC3", "el texto no es UTF-8 válido"},
        {"\xED\xA0\x80", "el texto no es UTF-8 válido"},  // a lone surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FakeKeyboard keyboard;
        {
            auto session = KeyboardSession::open(keyboard);
            ASSERT_TRUE(session.ok());
            const auto typed = session->type_text(c.text);
            ASSERT_FALSE(typed.ok());
            EXPECT_EQ(typed.error(), c.error);
        }
        EXPECT_EQ(keyboard.calls(), (Calls{"keyboard open", "keyboard close"}));
    }
}

// The held keys go Control, Shift, Control; the release takes off the last Control, x changes
// nothing and the click leaves nothing held. Control and Shift remain, so the end sends up Shift,
// then up Control.
TEST(KeyboardSession, ReleasesWhatIsStillHeldLastFirstWhenItEnds) {
    FakeKeyboard keyboard;
    {
        auto session = KeyboardSession::open(keyboard);
        ASSERT_TRUE(session.ok());
        ASSERT_TRUE(session->press(NamedKey::Control).ok());
        ASSERT_TRUE(session->press(NamedKey::Shift).ok());
        ASSERT_TRUE(session->press(NamedKey::Control).ok());
        ASSERT_TRUE(session->release(NamedKey::Control).ok());  // the later of the two
        ASSERT_TRUE(session->release(U'x').ok());               // never pressed: sent, nothing to forget
        ASSERT_TRUE(session->click(U'a').ok());
    }
    EXPECT_EQ(keyboard.calls(),
              (Calls{"keyboard open", "down Control_L", "down Shift_L", "down Control_L", "up Control_L",
                     "up 'x'", "down 'a'", "up 'a'", "up Shift_L", "up Control_L", "keyboard close"}));
}

TEST(KeyboardSession, AMovedSessionReleasesOnlyOnce) {
    FakeKeyboard keyboard;
    {
        auto opened = KeyboardSession::open(keyboard);
        ASSERT_TRUE(opened.ok());
        ASSERT_TRUE(opened->press(NamedKey::Alt).ok());
        // moved is destroyed before opened, so it does the release and the close, and the emptied
        // opened adds nothing.
        KeyboardSession moved = std::move(*opened);
    }
    EXPECT_EQ(keyboard.calls(), (Calls{"keyboard open", "down Alt_L", "up Alt_L", "keyboard close"}));
}

}  // namespace
}  // namespace qv::platform
