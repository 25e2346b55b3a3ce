// Global shortcuts on an X server of the test's own: a grabbed combination pressed anywhere reaches the
// handler, and one that another program holds is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/linux/x11_global_hotkeys.hpp"
#include "platform/linux/xdo_keyboard.hpp"
#include "x_server.hpp"  // after GoogleTest: Xlib's macros

namespace qv {
namespace {

using namespace std::chrono_literals;

struct Heard {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(const platform::Hotkey& hotkey, bool pressed) {
        std::lock_guard lock(mutex);
        lines.push_back((pressed ? "press " : "release ") + hotkey.text);
    }
    std::vector<std::string> wait_for(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;  // only a hang guard
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
};

// Control+Shift+K as a user types it; the session lets go of every key at its end.
void press_control_shift_k(platform::Keyboard& keyboard) {
    auto session = platform::KeyboardSession::open(keyboard);
    ASSERT_TRUE(session.ok()) << session.error();
    for (const platform::Key key : {platform::Key(platform::NamedKey::Control),
                                    platform::Key(platform::NamedKey::Shift), platform::Key(U'k')})
        ASSERT_TRUE(session->press(key).ok());
}

TEST(X11GlobalHotkeys, AGrabbedCombinationReachesItsHandlerUntilReleased) {
    test_x::XServer server;
    ASSERT_FALSE(server.name().empty());
    platform::X11GlobalHotkeys hotkeys(server.name(), false);
    platform::XdoKeyboard keyboard(server.name());
    Heard heard;
    const auto combination = platform::parse_hotkey("CommandOrControl+Shift+K");
    ASSERT_TRUE(combination.ok());
    ASSERT_TRUE(
        hotkeys.grab(*combination, [&](const platform::Hotkey& h, bool pressed) { heard.add(h, pressed); })
            .ok());

    press_control_shift_k(keyboard);
    EXPECT_EQ(heard.wait_for(2),
              (std::vector<std::string>{"press Control+Shift+K", "release Control+Shift+K"}));

    // Another program (here: another connection) cannot take it while we hold it.
    platform::X11GlobalHotkeys other(server.name(), false);
    const auto taken = other.grab(*combination, [](const platform::Hotkey&, bool) {});
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error(), "el atajo Control+Shift+K ya lo usa otro programa");

    // Once released, it is free for others again.
    ASSERT_TRUE(hotkeys.release(*combination).ok());
    EXPECT_TRUE(other.grab(*combination, [](const platform::Hotkey&, bool) {}).ok());
}

TEST(X11GlobalHotkeys, WithoutAnXSessionEveryGrabFailsWithItsReason) {
    const auto combination = platform::parse_hotkey("Alt+F5");
    ASSERT_TRUE(combination.ok());
    struct Case {
        bool wayland;
        const char* error;
    };
    const Case cases[] = {
        {true, "los atajos globales necesitan una sesión X11 (en Wayland no están disponibles)"},
        {false, "no se pudo abrir la pantalla X (DISPLAY sin definir)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wayland ? "Wayland" : "no display");
        platform::X11GlobalHotkeys hotkeys("", c.wayland);
        const auto grabbed = hotkeys.grab(*combination, [](const platform::Hotkey&, bool) {});
        ASSERT_FALSE(grabbed.ok());
        EXPECT_EQ(grabbed.error(), c.error);
    }
}

}  // namespace
}  // namespace qv
