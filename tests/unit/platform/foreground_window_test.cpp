#include "platform/linux/x11_foreground_window.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "support/eventually.hpp"
#include "util/runtime.hpp"

// After GoogleTest: Xlib defines macros (None, Bool, Status) that its headers would trip over.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "support/os_helpers.hpp"
#include "support/xvfb.hpp"

namespace qv::platform {
namespace {

using Xvfb = test_x::XServer;

// On a number far above those other tests' servers take (they search upwards from low ones), so that
// none of them takes this one's number while it is away.
std::unique_ptr<Xvfb> start_far_server() {
    for (int number = 1000 + ::getpid() % 1000, tries = 0; tries < 20; ++number, ++tries) {
        auto server = std::make_unique<Xvfb>(Xvfb::kWidth, Xvfb::kHeight, ":" + std::to_string(number));
        if (!server->name().empty()) return server;
    }
    return std::make_unique<Xvfb>();
}

class ForegroundWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test_support::on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        ::signal(SIGPIPE, SIG_IGN);  // as the hub does: a server that went away is an error, not a signal
        ASSERT_FALSE(server_->name().empty()) << "Xvfb did not start";
        display_ = XOpenDisplay(server_->name().c_str());
        ASSERT_NE(display_, nullptr);
        root_ = DefaultRootWindow(display_);
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
    }

    Atom atom(const char* name) { return XInternAtom(display_, name, False); }
    Window make_window() { return XCreateSimpleWindow(display_, root_, 0, 0, 10, 10, 0, 0, 0); }
    void set_word(Window window, const char* property, Atom type, long value) {
        XChangeProperty(display_, window, atom(property), type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
    }
    void set_text(Window window, Atom property, Atom type, const std::string& text) {
        XChangeProperty(display_, window, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    }

    std::unique_ptr<Xvfb> server_ = start_far_server();
    Display* display_ = nullptr;
    Window root_ = 0;
};

TEST_F(ForegroundWindowTest, ReadsThePidAndTitleOfTheWindowTheRootNamesActive) {
    // No window manager runs here, so the test announces the active window itself, as one would.
    struct Case {
        const char* what;
        bool announce;            // _NET_ACTIVE_WINDOW present on the root
        bool none_active;         // …holding 0
        bool closed;              // the named window no longer exists
        std::optional<long> pid;  // _NET_WM_PID
        std::optional<std::string> net_wm_name;
        std::optional<std::string> wm_name;  // Latin-1
        std::optional<ActiveWindow> expected;
    };
    const Case cases[] = {
        {"nothing announced", false, false, false, 4242, "x", std::nullopt, std::nullopt},
        {"announced as none", true, true, false, 4242, "x", std::nullopt, std::nullopt},
        {"pid and UTF-8 title", true, false, false, 4242, "Informe — niño €", std::nullopt,
         ActiveWindow{4242, "Informe — niño €"}},
        {"UTF-8 title preferred", true, false, false, 7, "nuevo", "viejo", ActiveWindow{7, "nuevo"}},
        {"Latin-1 title only", true, false, false, 8, std::nullopt, "caf\xE9", ActiveWindow{8, "café"}},
        {"no pid, no title", true, false, false, std::nullopt, std::nullopt, std::nullopt,
         ActiveWindow{0, ""}},
        {"closed window", true, false, true, 4242, "x", std::nullopt, std::nullopt},
    };
    X11ForegroundWindow foreground(server_->name());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Window window = make_window();
        if (c.pid) set_word(window, "_NET_WM_PID", XA_CARDINAL, *c.pid);
        if (c.net_wm_name) set_text(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), *c.net_wm_name);
        if (c.wm_name) set_text(window, XA_WM_NAME, XA_STRING, *c.wm_name);
        if (c.announce)
            set_word(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW, c.none_active ? 0 : static_cast<long>(window));
        else
            XDeleteProperty(display_, root_, atom("_NET_ACTIVE_WINDOW"));
        if (c.closed) XDestroyWindow(display_, window);
        XSync(display_, False);

        const auto active = foreground.active_window();
        ASSERT_TRUE(active.ok()) << active.error();
        ASSERT_EQ(active->has_value(), c.expected.has_value());
        if (!c.expected) continue;
        EXPECT_EQ((*active)->pid, c.expected->pid);
        EXPECT_EQ((*active)->title, c.expected->title);
    }
}

TEST_F(ForegroundWindowTest, AServerThatGoesAwayIsAnErrorAndOneThatComesBackIsUsed) {
    X11ForegroundWindow foreground(server_->name());
    const Window window = make_window();
    set_word(window, "_NET_WM_PID", XA_CARDINAL, 31);
    set_word(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW, static_cast<long>(window));
    XSync(display_, False);
    ASSERT_TRUE(foreground.active_window().ok());

    XCloseDisplay(display_);
    display_ = nullptr;
    const std::string name = server_->name();
    server_->stop();
    const auto lost = foreground.active_window();  // the process lives on
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error(), "no se pudo abrir la pantalla X (" + name + ")");

    Xvfb again(Xvfb::kWidth, Xvfb::kHeight, name);
    ASSERT_EQ(again.name(), name);
    const auto back = foreground.active_window();
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, std::nullopt);  // a new server: nothing announced yet
}

// Waits `times` times, counting the waits that heard a change and all that ended.
boost::asio::awaitable<void> keep_waiting(ForegroundWindow& window, std::atomic<int>& heard,
                                          std::atomic<int>& ended, int times = 1000) {
    for (int wait = 0; wait < times; ++wait) {
        heard += co_await window.wait_for_change() ? 1 : 0;
        ++ended;
    }
}

TEST_F(ForegroundWindowTest, AWaiterWakesWhenTheRootNamesAnotherWindowActiveWhoeverReadsTheNews) {
    X11ForegroundWindow foreground(server_->name());
    std::atomic<int> heard{0};
    std::atomic<int> ended{0};
    Runtime rt(1);
    boost::asio::co_spawn(rt.executor(), keep_waiting(foreground, heard, ended), boost::asio::detached);
    // The first wait opens the connection, which counts as a change; the next one sleeps.
    ASSERT_TRUE(test_support::eventually([&] { return ended == 1; }));
    EXPECT_EQ(heard, 1);

    const Window window = make_window();
    set_word(window, "_NET_WM_PID", XA_CARDINAL, 77);
    set_word(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW, static_cast<long>(window));
    XSync(display_, False);
    ASSERT_TRUE(test_support::eventually([&] { return heard == 2; }));

    // This time a question on the same connection may read the notice first: the waiter still hears it.
    set_word(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW, 0);
    XSync(display_, False);
    EXPECT_TRUE(foreground.active_window().ok());
    EXPECT_TRUE(test_support::eventually([&] { return heard == 3; }));
    rt.stop();
    EXPECT_EQ(ended, heard);
}

TEST(ForegroundWindow, WithoutAnXDisplayEveryCallFailsWithAClearText) {
    // A display number nobody serves: no socket, and TCP is refused on loopback.
    int unused = 4000;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unused))) ++unused;
    const std::string nobody = ":" + std::to_string(unused);
    const std::pair<std::string, std::string> cases[] = {
        {"", "no se pudo abrir la pantalla X (DISPLAY sin definir)"},
        {nobody, "no se pudo abrir la pantalla X (" + nobody + ")"},
        {"not a display name", "no se pudo abrir la pantalla X (not a display name)"},
    };
    for (const auto& [display, error] : cases) {
        SCOPED_TRACE(display);
        X11ForegroundWindow foreground(display);
        for (int call = 0; call < 2; ++call) {
            const auto active = foreground.active_window();
            ASSERT_FALSE(active.ok());
            EXPECT_EQ(active.error(), error);
        }
        // Nothing to hear either: a waiter is told so at once and polls instead.
        Runtime rt(1);
        std::atomic<int> heard{0};
        std::atomic<int> ended{0};
        boost::asio::co_spawn(rt.executor(), keep_waiting(foreground, heard, ended, 2),
                              boost::asio::detached);
        EXPECT_TRUE(test_support::eventually([&] { return ended == 2; }));
        EXPECT_EQ(heard, 0);
    }
}

}  // namespace
}  // namespace qv::platform
