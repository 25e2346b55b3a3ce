#include "platform/linux/x11_desktop_queries.hpp"

#include <poll.h>
#include <xcb/xinput.h>

#include <utility>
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

X11DesktopQueries::X11DesktopQueries(std::string display)
    : link_(std::move(display),
            XcbListener{
                .on_open = [this](XcbLink& x) { hear_motion(x); },
                .on_event = [this](XcbLink&, const xcb_generic_event_t& event) { look_at(event); },
            }) {}

void X11DesktopQueries::hear_motion(XcbLink& x) {
    hears_motion_ = false;
    moved_ = true;  // whatever happened while there was no connection
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(x.get(), &xcb_input_id);
    if (input == nullptr || !input->present) return;
    // 2.1 and later send raw events to every client that asks, also while another holds a grab.
    XcbReply<xcb_input_xi_query_version_reply_t> version{
        xcb_input_xi_query_version_reply(x.get(), xcb_input_xi_query_version(x.get(), 2, 2), nullptr)};
    if (!version || version->major_version < 2) return;
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    xcb_generic_error_t* refused =
        xcb_request_check(x.get(), xcb_input_xi_select_events_checked(x.get(), x.root(), 1, &mask.head));
    if (refused) {
        std::free(refused);
        return;
    }
    input_opcode_ = input->major_opcode;
    hears_motion_ = true;
}

void X11DesktopQueries::look_at(const xcb_generic_event_t& event) {
    if ((event.response_type & 0x7F) != XCB_GE_GENERIC) return;
    const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
    if (generic.extension == input_opcode_ && generic.event_type == XCB_INPUT_RAW_MOTION) moved_ = true;
}

Result<bool> X11DesktopQueries::wait_for_pointer_motion(std::chrono::milliseconds at_most) {
    return link_.run([&](XcbLink& x) -> Result<bool> {
        if (!hears_motion_) return fail(texts::pointer_motion_unheard());
        // What came with earlier questions counts; otherwise whatever comes in time.
        x.drop_events([this](XcbLink&, const xcb_generic_event_t& event) { look_at(event); });
        if (!moved_) {
            pollfd socket{xcb_get_file_descriptor(x.get()), POLLIN, 0};
            (void)::poll(&socket, 1, static_cast<int>(at_most.count()));  // interrupted: time is over
            x.drop_events([this](XcbLink&, const xcb_generic_event_t& event) { look_at(event); });
        }
        return std::exchange(moved_, false);
    });
}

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
