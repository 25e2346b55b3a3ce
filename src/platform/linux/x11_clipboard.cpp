/*
 * Empties the X clipboard over a kept connection of its own, and fills it with a PNG by feeding
 * the bytes to xclip's standard input. Both report their failures as clipboard or display errors.
 */
#include "platform/linux/x11_clipboard.hpp"

#include <cstdlib>
#include <cstring>

#include "platform/linux/waited_tool.hpp"
#include "util/texts.hpp"

namespace qv::platform {

Outcome X11Clipboard::clear() {
    return link_.run([&](XcbLink& x) -> Outcome {
        const xcb_atom_t clipboard = x.atom("CLIPBOARD");
        if (clipboard == XCB_NONE) return fail(texts::x_connection_lost(link_.display()));
        // No owner at all: the program that held the contents is told to let go, and pasting gives nothing.
        xcb_generic_error_t* error = xcb_request_check(
            x.get(), xcb_set_selection_owner_checked(x.get(), XCB_NONE, clipboard, XCB_CURRENT_TIME));
        if (error) {
            // The code is copied out first, because the error is ours to free.
            const int code = error->error_code;
            std::free(error);
            return fail(texts::clipboard_failed(texts::x_request_refused(code)));
        }
        // A null error also comes back when the connection broke during the check, so success
        // needs this second test.
        if (x.broken()) return fail(texts::x_connection_lost(link_.display()));
        return success();
    });
}

Outcome X11Clipboard::set_png(const std::string& png) {
    // Checked here because this path does not go through the link, and xclip opens the display
    // itself.
    if (link_.display().empty()) return fail(texts::x_display_unavailable(link_.display()));
    const std::string program = "xclip";
    const std::vector<std::string> args = {"-display", link_.display(), "-selection", "clipboard",
                                           "-t",       "image/png",     "-i"};
    auto ran = launcher_.run_and_wait(program, args, kClipboardToolTimeout, png);
    auto outcome = waited_tool_outcome(program, ran, false);
    if (!outcome) return fail(texts::clipboard_failed(outcome.error()));
    return outcome;
}

}  // namespace qv::platform
