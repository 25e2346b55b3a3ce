#include "platform/linux/x11_desktop_queries.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "util/texts.hpp"

namespace qv::platform {

// xcb, so that a server that goes away is an error state of this connection and not the end of the
// process (Xlib's I/O error handling is process-wide).
struct X11QueryConnection {
    xcb_connection_t* link = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t active_window = XCB_NONE;
    xcb_atom_t wm_state = XCB_NONE;
    xcb_atom_t fullscreen = XCB_NONE;
    ~X11QueryConnection() {
        if (link) xcb_disconnect(link);
    }
    bool broken() const { return xcb_connection_has_error(link) != 0; }
};

namespace {

template <class T>
struct Freed {
    T* reply = nullptr;
    ~Freed() { std::free(reply); }
};

xcb_atom_t intern(xcb_connection_t* link, const char* name) {
    Freed<xcb_intern_atom_reply_t> reply{
        xcb_intern_atom_reply(link, xcb_intern_atom(link, 0, std::strlen(name), name), nullptr)};
    return reply.reply ? reply.reply->atom : XCB_NONE;
}

// The 32-bit words of a property; empty when the window lacks it. `failed` is set on an X error.
std::vector<std::uint32_t> words(xcb_connection_t* link, xcb_window_t window, xcb_atom_t name, bool& failed) {
    xcb_generic_error_t* error = nullptr;
    Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        link, xcb_get_property(link, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), &error)};
    if (error) {
        failed = true;
        std::free(error);
        return {};
    }
    if (!reply.reply || reply.reply->format != 32) return {};
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.reply)) / 4;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.reply));
    return std::vector<std::uint32_t>(data, data + count);
}

}  // namespace

X11DesktopQueries::X11DesktopQueries(std::string display) : display_(std::move(display)) {}
X11DesktopQueries::~X11DesktopQueries() = default;

Result<X11QueryConnection*> X11DesktopQueries::connection() {
    if (connection_ && !connection_->broken()) return connection_.get();
    connection_.reset();
    if (display_.empty()) return fail(texts::x_display_unavailable(display_));
    int screen_number = 0;
    auto c = std::make_unique<X11QueryConnection>();
    c->link = xcb_connect(display_.c_str(), &screen_number);
    if (c->broken()) return fail(texts::x_display_unavailable(display_));
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c->link));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return fail(texts::x_display_unavailable(display_));
    c->root = screens.data->root;
    c->active_window = intern(c->link, "_NET_ACTIVE_WINDOW");
    c->wm_state = intern(c->link, "_NET_WM_STATE");
    c->fullscreen = intern(c->link, "_NET_WM_STATE_FULLSCREEN");
    if (c->broken()) return fail(texts::x_display_unavailable(display_));
    connection_ = std::move(c);
    return connection_.get();
}

Result<ScreenPoint> X11DesktopQueries::cursor_position() {
    std::lock_guard lock(mutex_);
    auto c = connection();
    if (!c) return c.failure();
    Freed<xcb_query_pointer_reply_t> reply{
        xcb_query_pointer_reply((*c)->link, xcb_query_pointer((*c)->link, (*c)->root), nullptr)};
    // same_screen false: the pointer is on another screen of the display, where our root says nothing.
    if (!reply.reply || !reply.reply->same_screen) return fail(texts::pointer_unavailable());
    return ScreenPoint{reply.reply->root_x, reply.reply->root_y};
}

Result<ScreenSize> X11DesktopQueries::primary_display_size() {
    std::lock_guard lock(mutex_);
    auto c = connection();
    if (!c) return c.failure();
    // The root's geometry follows screen changes (xcb_setup's numbers are those of connection time).
    Freed<xcb_get_geometry_reply_t> reply{
        xcb_get_geometry_reply((*c)->link, xcb_get_geometry((*c)->link, (*c)->root), nullptr)};
    if (!reply.reply) return fail(texts::x_connection_lost(display_));
    return ScreenSize{reply.reply->width, reply.reply->height};
}

Result<int> X11DesktopQueries::user_notification_state() {
    std::lock_guard lock(mutex_);
    auto c = connection();
    if (!c) return c.failure();
    bool failed = false;
    const auto active = words((*c)->link, (*c)->root, (*c)->active_window, failed);
    if (failed || (*c)->broken()) return fail(texts::x_connection_lost(display_));
    if (active.empty() || active[0] == XCB_NONE) return kAcceptsNotifications;
    const auto states = words((*c)->link, active[0], (*c)->wm_state, failed);
    // A window that closed between the two questions is no longer in front.
    if ((*c)->broken()) return fail(texts::x_connection_lost(display_));
    for (const auto state : states)
        if (state == (*c)->fullscreen) return kBusyFullScreen;
    return kAcceptsNotifications;
}

}  // namespace qv::platform
