#include "platform/linux/xcb_link.hpp"

#include "util/texts.hpp"

namespace qv::platform {

std::mutex& x_opening_mutex() {
    static std::mutex mutex;
    return mutex;
}

Result<std::unique_ptr<XcbLink>> XcbLink::open(const std::string& display) {
    if (display.empty()) return fail(texts::x_display_unavailable(display));
    int screen_number = 0;
    xcb_connection_t* link = nullptr;
    {
        std::lock_guard opening(x_opening_mutex());
        link = xcb_connect(display.c_str(), &screen_number);
    }
    // Even a failed connect returns a connection object (in its error state), to be given back.
    if (xcb_connection_has_error(link)) {
        xcb_disconnect(link);
        return fail(texts::x_display_unavailable(display));
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(link));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(link);
        return fail(texts::x_display_unavailable(display));
    }
    return std::unique_ptr<XcbLink>(new XcbLink(link, screens.data));
}

XcbLink::~XcbLink() {
    xcb_disconnect(link_);
}

xcb_atom_t XcbLink::atom(std::string_view name) {
    const std::string key(name);
    if (const auto found = atoms_.find(key); found != atoms_.end()) return found->second;
    XcbReply<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(
        link_, xcb_intern_atom(link_, 0, static_cast<std::uint16_t>(key.size()), key.c_str()), nullptr)};
    if (!reply) return XCB_NONE;
    atoms_.emplace(key, reply->atom);
    return reply->atom;
}

void XcbLink::drop_events(const std::function<void(XcbLink&, const xcb_generic_event_t&)>& look) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(link_)) {
        if (look) look(*this, *event);
        std::free(event);
    }
}

Failure KeptXcbLink::lost() const {
    return fail(texts::x_connection_lost(display_));
}

}  // namespace qv::platform
