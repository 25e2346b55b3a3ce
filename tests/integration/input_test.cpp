// Keys, text and media keys as an X server of the test's own receives them from the real keyboard backend.
#include <signal.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "actions/input.hpp"
#include "actions/registry.hpp"
#include "platform/fake/platform.hpp"
#include "platform/linux/xdo_keyboard.hpp"
#include "x_server.hpp"  // after GoogleTest: Xlib's macros

namespace qv {
namespace {

using Keys = std::vector<std::string>;

class KeyboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);  // as the hub does
        ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start";
    }

    // Runs one action through the registry on a platform whose keyboard is the real one.
    Outcome run(platform::Keyboard& keyboard, const char* type, const json& data) {
        platform::FakePlatform fakes;
        platform::Platform& f = fakes.platform();
        platform::Platform real{f.launcher, f.processes, f.foreground, f.events, f.clock,   f.audio, keyboard,
                                f.screen,   f.clipboard, f.backlight,  f.theme,  f.session, f.trash};
        return actions::run_registered_action(actions::build_action_registry(real), type, data);
    }

    test_x::XServer server_;
};

TEST_F(KeyboardTest, CombinationsArriveInPressOrderAndReleaseInReverse) {
    struct Case {
        const char* keys;  // JSON array
        Keys events;
    };
    const Case cases[] = {
        {R"(["ctrl","shift","esc"])",
         {"down Control_L", "down Shift_L", "down Escape", "up Escape", "up Shift_L", "up Control_L"}},
        {R"(["Win","alt","del"])",
         {"down Super_L", "down Alt_L", "down Delete", "up Delete", "up Alt_L", "up Super_L"}},
        {R"(["ctrl","c"])", {"down Control_L", "down c", "up c", "up Control_L"}},
        // Keys missing from the keymap are bound for the moment they are used, and come through as
        // themselves.
        {R"(["ctrl","ñ"])", {"down Control_L", "down ntilde", "up ntilde", "up Control_L"}},
        {R"(["f13"])", {"down F13", "up F13"}},
        {R"(["f24","€"])", {"down F24", "down U20AC", "up U20AC", "up F24"}},
        // Keypad digits whatever Num Lock says, and Num Lock left alone.
        {R"(["numpad5","numpad.","numpad*"])",
         {"down KP_5", "down KP_Decimal", "down KP_Multiply", "up KP_Multiply", "up KP_Decimal", "up KP_5"}},
        {R"(["enter"])", {"down Return", "up Return"}},
        {R"(["space","backspace","tab","up"])",
         {"down space", "down BackSpace", "down Tab", "down Up", "up Up", "up Tab", "up BackSpace",
          "up space"}},
    };
    platform::XdoKeyboard keyboard(server_.name());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        test_x::KeyRecorder recorder(server_.name());
        ASSERT_TRUE(recorder.ok());
        const auto keymap = recorder.keymap();
        const auto outcome = run(keyboard, "shortcut", json{{"keys", json::parse(c.keys)}});
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        EXPECT_EQ(recorder.finish().keys, c.events);
        EXPECT_TRUE(recorder.keys_down().empty());
        EXPECT_EQ(recorder.keymap(), keymap);  // every temporary binding undone
    }
}

TEST_F(KeyboardTest, TextIsTypedExactlyWhateverTheLayout) {
    struct Case {
        std::string text;
        std::string typed;  // what an application reads (a line feed arrives as the Return key: "\r")
    };
    const Case cases[] = {
        {"Hola, Mundo! 123 ~_~", "Hola, Mundo! 123 ~_~"},
        {"é€日本😀", "é€日本😀"},
        {"a\tb\nC", "a\tb\rC"},
    };
    platform::XdoKeyboard keyboard(server_.name());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test_x::KeyRecorder recorder(server_.name());
        ASSERT_TRUE(recorder.ok());
        const auto keymap = recorder.keymap();
        const auto outcome = run(keyboard, "type_text", json{{"text", c.text}});
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        EXPECT_EQ(recorder.finish().text, c.typed);
        EXPECT_TRUE(recorder.keys_down().empty());
        EXPECT_EQ(recorder.keymap(), keymap);
    }
}

// A symbol keeps the keycode it was bound to while the keyboard is open, so an application that reads a
// key event late still finds it; it costs one change to bind and one to give the keymap back.
TEST_F(KeyboardTest, BoundKeysStayBoundUntilTheKeyboardCloses) {
    struct Case {
        const char* what;
        std::function<Outcome(platform::KeyboardSession&)> use;
        std::string typed;
        int keymap_changes;
    };
    const Case cases[] = {
        {"typed again", [](auto& s) { return s.type_text("ñ€ñ€ñ"); }, "ñ€ñ€ñ", 4},
        {"clicked again",
         [](auto& s) {
             for (int i = 0; i < 3; ++i)
                 if (auto clicked = s.click(U'ñ'); !clicked) return clicked;
             return Outcome(success());
         },
         "ñññ", 2},
        {"held while another is typed",
         [](auto& s) {
             if (auto pressed = s.press(U'ñ'); !pressed) return pressed;
             return s.type_text("€");
         },
         "ñ€", 4},
        {"only the keymap's own keys", [](auto& s) { return s.type_text("abc"); }, "abc", 0},
    };
    platform::XdoKeyboard keyboard(server_.name());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_x::KeyRecorder recorder(server_.name());
        ASSERT_TRUE(recorder.ok());
        const auto keymap = recorder.keymap();
        {
            auto session = platform::KeyboardSession::open(keyboard);
            ASSERT_TRUE(session.ok()) << session.error();
            const auto outcome = c.use(*session);
            ASSERT_TRUE(outcome.ok()) << outcome.error();
        }
        const auto record = recorder.finish();
        EXPECT_EQ(record.text, c.typed);
        EXPECT_EQ(record.keymap_changes, c.keymap_changes);
        EXPECT_TRUE(recorder.keys_down().empty());
        EXPECT_EQ(recorder.keymap(), keymap);
    }
}

// More symbols than the keymap has free keycodes: the one unused for longest gives its keycode up.
TEST_F(KeyboardTest, MoreNewSymbolsThanFreeKeycodesAreStillTypedExactly) {
    test_x::KeyRecorder recorder(server_.name());
    ASSERT_TRUE(recorder.ok());
    const auto keymap = recorder.keymap();
    int min_code = 0, max_code = 0;
    {
        Display* display = XOpenDisplay(server_.name().c_str());
        ASSERT_NE(display, nullptr);
        XDisplayKeycodes(display, &min_code, &max_code);
        XCloseDisplay(display);
    }
    const std::size_t per_code = keymap.size() / static_cast<std::size_t>(max_code - min_code + 1);
    int free_codes = 0;
    for (std::size_t row = 0; row < keymap.size(); row += per_code)
        free_codes += std::all_of(keymap.begin() + row, keymap.begin() + row + per_code,
                                  [](KeySym s) { return s == NoSymbol; });
    ASSERT_GT(free_codes, 0);
    // Distinct ideographs, then the first ones again: those had their keycodes taken and are bound anew.
    std::u32string characters;
    for (int i = 0; i < free_codes + 3; ++i) characters += static_cast<char32_t>(0x4E00 + i);
    characters += U"\u4E00\u4E01";
    std::string text;
    for (const char32_t c : characters) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    platform::XdoKeyboard keyboard(server_.name());
    const auto outcome = run(keyboard, "type_text", json{{"text", text}});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    const auto record = recorder.finish();
    EXPECT_EQ(record.text, text);
    // Each first use binds, as do the two typed again after losing their keycodes; closing frees each once.
    EXPECT_EQ(record.keymap_changes, (free_codes + 3 + 2) + free_codes);
    EXPECT_EQ(recorder.keymap(), keymap);
}

TEST_F(KeyboardTest, LineFeedAndTabArePressesOfReturnAndTab) {
    platform::XdoKeyboard keyboard(server_.name());
    test_x::KeyRecorder recorder(server_.name());
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(run(keyboard, "type_text", json{{"text", "\n\t"}}).ok());
    EXPECT_EQ(recorder.finish().keys, (Keys{"down Return", "up Return", "down Tab", "up Tab"}));
}

TEST_F(KeyboardTest, MediaKeysAndTheRegionCaptureKeyAreClicked) {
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
    platform::XdoKeyboard keyboard(server_.name());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        test_x::KeyRecorder recorder(server_.name());
        ASSERT_TRUE(recorder.ok());
        ASSERT_TRUE(run(keyboard, "media", json{{"action", c.action}}).ok());
        EXPECT_EQ(recorder.finish().keys, (Keys{std::string("down ") + c.key, std::string("up ") + c.key}));
    }
    test_x::KeyRecorder recorder(server_.name());
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(actions::capture_region_keys(keyboard).ok());
    EXPECT_EQ(recorder.finish().keys, (Keys{"down Print", "up Print"}));
}

TEST_F(KeyboardTest, KeysStillHeldGoUpWhenTheSessionEnds) {
    platform::XdoKeyboard keyboard(server_.name());
    test_x::KeyRecorder recorder(server_.name());
    ASSERT_TRUE(recorder.ok());
    {
        auto session = platform::KeyboardSession::open(keyboard);
        ASSERT_TRUE(session.ok()) << session.error();
        ASSERT_TRUE(session->press(platform::NamedKey::Control).ok());
        ASSERT_TRUE(session->press(U'ñ').ok());
        EXPECT_FALSE(recorder.keys_down().empty());
    }
    EXPECT_EQ(recorder.finish().keys, (Keys{"down Control_L", "down ntilde", "up ntilde", "up Control_L"}));
    EXPECT_TRUE(recorder.keys_down().empty());
}

TEST_F(KeyboardTest, NoDisplayOrALostOneIsAnErrorNotTheEnd) {
    EXPECT_EQ(platform::XdoKeyboard("").open().error(),
              "no se pudo abrir la pantalla X (DISPLAY sin definir)");
    EXPECT_EQ(platform::XdoKeyboard(":4094").open().error(), "no se pudo abrir la pantalla X (:4094)");

    platform::XdoKeyboard keyboard(server_.name());
    auto device = keyboard.open();
    ASSERT_TRUE(device.ok()) << device.error();
    server_.stop();
    const auto sent = (*device)->key_down(platform::NamedKey::Shift);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "se perdió la conexión con la pantalla X (" + server_.name() + ")");
    EXPECT_FALSE((*device)->key_up(platform::NamedKey::Shift).ok());
    device->reset();  // and closing what is left of it ends nothing either
}

}  // namespace
}  // namespace qv
