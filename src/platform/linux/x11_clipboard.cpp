#include "platform/linux/x11_clipboard.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/linux/waited_tool.hpp"
#include "util/texts.hpp"

namespace qv::platform {

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* link) const { xcb_disconnect(link); }
};

}  // namespace

Outcome X11Clipboard::clear() {
    if (display_.empty()) return fail(texts::x_display_unavailable(display_));
    std::unique_ptr<xcb_connection_t, Disconnect> link(xcb_connect(display_.c_str(), nullptr));
    if (xcb_connection_has_error(link.get())) return fail(texts::x_display_unavailable(display_));
    constexpr const char* kName = "CLIPBOARD";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(link.get(), xcb_intern_atom(link.get(), 0, std::strlen(kName), kName), nullptr),
        &std::free);
    if (!atom) return fail(texts::x_connection_lost(display_));
    // No owner at all: the program that held the contents is told to let go, and pasting gives nothing.
    xcb_generic_error_t* error = xcb_request_check(
        link.get(), xcb_set_selection_owner_checked(link.get(), XCB_NONE, atom->atom, XCB_CURRENT_TIME));
    if (error) {
        const int code = error->error_code;
        std::free(error);
        return fail(texts::clipboard_failed(texts::x_request_refused(code)));
    }
    if (xcb_connection_has_error(link.get())) return fail(texts::x_connection_lost(display_));
    return success();
}

Outcome X11Clipboard::set_png(const std::string& png) {
    if (display_.empty()) return fail(texts::x_display_unavailable(display_));
    const std::string program = "xclip";
    const std::vector<std::string> args = {"-display", display_,    "-selection", "clipboard",
                                           "-t",       "image/png", "-i"};
    auto ran = launcher_.run_and_wait(program, args, kClipboardToolTimeout, png);
    auto outcome = waited_tool_outcome(program, ran, false);
    if (!outcome) return fail(texts::clipboard_failed(outcome.error()));
    return outcome;
}

}  // namespace qv::platform
