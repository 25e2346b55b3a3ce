#include "platform/linux/x11_desktop_queries.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/os_helpers.hpp"
#include "support/xvfb.hpp"

// After GoogleTest: Xlib defines macros (None, Bool, Status) that its headers would trip over.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

// The bound only keeps a broken build from hanging: motion that is heard ends the wait at once.
constexpr auto kPatience = 60s;

TEST(X11DesktopQueries, HearsAPointingDeviceMoveThePointerAndWaitsOutTheTimeWhenNothingMoves) {
    if (!test_support::on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    test_x::XServer server;
    ASSERT_FALSE(server.name().empty());
    Display* device = XOpenDisplay(server.name().c_str());
    ASSERT_NE(device, nullptr);
    X11DesktopQueries desktop(server.name());

    // A new connection cannot know what happened before it: that counts as motion.
    auto heard = desktop.wait_for_pointer_motion(kPatience);
    ASSERT_TRUE(heard.ok()) << heard.error();
    EXPECT_TRUE(*heard);
    heard = desktop.wait_for_pointer_motion(10ms);
    ASSERT_TRUE(heard.ok());
    EXPECT_FALSE(*heard);

    // XTest moves the pointer through a device of the server's own, as a mouse would.
    for (const auto& [x, y] : {std::pair{100, 80}, std::pair{319, 239}}) {
        XTestFakeMotionEvent(device, 0, x, y, 0);
        XSync(device, False);
        heard = desktop.wait_for_pointer_motion(kPatience);
        ASSERT_TRUE(heard.ok());
        EXPECT_TRUE(*heard);
        const auto at = desktop.cursor_position();
        ASSERT_TRUE(at.ok());
        EXPECT_EQ(at->x, x);
        EXPECT_EQ(at->y, y);
    }
    // Motion heard while the caller asked something else is not lost either.
    XTestFakeMotionEvent(device, 0, 10, 10, 0);
    XSync(device, False);
    EXPECT_TRUE(desktop.primary_display_size().ok());
    heard = desktop.wait_for_pointer_motion(kPatience);
    ASSERT_TRUE(heard.ok());
    EXPECT_TRUE(*heard);
    XCloseDisplay(device);
}

TEST(X11DesktopQueries, WithoutADisplayMotionCannotBeHeard) {
    X11DesktopQueries desktop("");
    const auto heard = desktop.wait_for_pointer_motion(kPatience);
    ASSERT_FALSE(heard.ok());
    EXPECT_EQ(heard.error(), "no se pudo abrir la pantalla X (DISPLAY sin definir)");
}

}  // namespace
}  // namespace qv::platform
