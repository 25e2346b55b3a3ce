#include "platform/linux/x11_desktop_queries.hpp"

#include <vector>

#include "util/texts.hpp"

namespace qv::platform {

namespace {

// The 32-bit words of a property; empty when the window lacks it. `failed` is set on an X error.
std::vector<std::uint32_t> words(xcb_connection_t* link, xcb_window_t window, xcb_atom_t name, bool& failed) {
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        link, xcb_get_property(link, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), &error)};
    if (error) {
        failed = true;
        std::free(error);
        return {};
    }
    if (!reply || reply->format != 32) return {};
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.reply)) / 4;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.reply));
    return std::vector<std::uint32_t>(data, data + count);
}

}  // namespace

Result<ScreenPoint> X11DesktopQueries::cursor_position() {
    return link_.run([&](XcbLink& x) -> Result<ScreenPoint> {
        XcbReply<xcb_query_pointer_reply_t> reply{
            xcb_query_pointer_reply(x.get(), xcb_query_pointer(x.get(), x.root()), nullptr)};
        // same_screen false: the pointer is on another screen of the display, where our root says nothing.
        if (!reply || !reply->same_screen) return fail(texts::pointer_unavailable());
        return ScreenPoint{reply->root_x, reply->root_y};
    });
}

Result<ScreenSize> X11DesktopQueries::primary_display_size() {
    return link_.run([&](XcbLink& x) -> Result<ScreenSize> {
        // The root's geometry follows screen changes (the setup's numbers are those of connection time).
        XcbReply<xcb_get_geometry_reply_t> reply{
            xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), x.root()), nullptr)};
        if (!reply) return fail(texts::x_connection_lost(link_.display()));
        return ScreenSize{reply->width, reply->height};
    });
}

Result<int> X11DesktopQueries::user_notification_state() {
    return link_.run([&](XcbLink& x) -> Result<int> {
        bool failed = false;
        const auto active = words(x.get(), x.root(), x.atom("_NET_ACTIVE_WINDOW"), failed);
        if (failed || x.broken()) return fail(texts::x_connection_lost(link_.display()));
        if (active.empty() || active[0] == XCB_NONE) return kAcceptsNotifications;
        const auto states = words(x.get(), active[0], x.atom("_NET_WM_STATE"), failed);
        // A window that closed between the two questions is no longer in front.
        if (x.broken()) return fail(texts::x_connection_lost(link_.display()));
        const xcb_atom_t fullscreen = x.atom("_NET_WM_STATE_FULLSCREEN");
        for (const auto state : states)
            if (state == fullscreen) return kBusyFullScreen;
        return kAcceptsNotifications;
    });
}

}  // namespace qv::platform
