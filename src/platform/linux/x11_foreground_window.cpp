#include "platform/linux/x11_foreground_window.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/proc_process_reader.hpp"
#include "util/texts.hpp"
#include "util/utf8.hpp"

namespace qv::platform {

// xcb rather than Xlib: a broken connection comes back as an error state, where Xlib's I/O error handling
// is process-wide and ends the process.
struct X11Connection {
    xcb_connection_t* link = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t active_window = XCB_NONE;
    xcb_atom_t wm_pid = XCB_NONE;
    xcb_atom_t net_wm_name = XCB_NONE;
    xcb_atom_t utf8_string = XCB_NONE;

    ~X11Connection() {
        if (link) xcb_disconnect(link);
    }
    bool broken() const { return xcb_connection_has_error(link) != 0; }
};

namespace {

using Connection = std::unique_ptr<X11Connection>;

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

// A property's raw bytes, or none when the window has no such property (or no longer exists).
struct Property {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    std::string bytes;
};

std::optional<Property> get_property(xcb_connection_t* link, xcb_window_t window, xcb_atom_t name,
                                     std::uint32_t max_words) {
    xcb_generic_error_t* error = nullptr;
    Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        link, xcb_get_property(link, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, max_words), &error)};
    std::free(error);  // BadWindow: it closed between the two questions
    if (!reply.reply || reply.reply->type == XCB_NONE) return std::nullopt;
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.reply));
    return Property{reply.reply->type, reply.reply->format,
                    std::string(static_cast<const char*>(xcb_get_property_value(reply.reply)), length)};
}

std::optional<std::uint32_t> first_word(const std::optional<Property>& property) {
    if (!property || property->format != 32 || property->bytes.size() < 4) return std::nullopt;
    std::uint32_t word = 0;
    std::memcpy(&word, property->bytes.data(), 4);
    return word;
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::string title_of(const X11Connection& c, xcb_window_t window) {
    constexpr std::uint32_t kMaxTitleWords = 4096;
    if (auto name = get_property(c.link, window, c.net_wm_name, kMaxTitleWords);
        name && name->type == c.utf8_string && name->format == 8)
        return utf8::lossy(name->bytes);
    auto name = get_property(c.link, window, XCB_ATOM_WM_NAME, kMaxTitleWords);
    if (!name || name->format != 8) return {};
    if (name->type == XCB_ATOM_STRING) return latin1_to_utf8(name->bytes);
    return utf8::lossy(name->bytes);  // compound text and the like: its ASCII part survives
}

Result<Connection> connect(const std::string& display) {
    if (display.empty()) return fail(texts::x_display_unavailable(display));
    int screen_number = 0;
    auto c = std::make_unique<X11Connection>();
    c->link = xcb_connect(display.c_str(), &screen_number);
    if (c->broken()) return fail(texts::x_display_unavailable(display));
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c->link));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return fail(texts::x_display_unavailable(display));
    c->root = screens.data->root;
    c->active_window = intern(c->link, "_NET_ACTIVE_WINDOW");
    c->wm_pid = intern(c->link, "_NET_WM_PID");
    c->net_wm_name = intern(c->link, "_NET_WM_NAME");
    c->utf8_string = intern(c->link, "UTF8_STRING");
    if (c->broken()) return fail(texts::x_display_unavailable(display));
    return Connection(std::move(c));
}

std::optional<ActiveWindow> ask(const X11Connection& c) {
    const auto window = first_word(get_property(c.link, c.root, c.active_window, 1));
    if (!window || *window == XCB_NONE) return std::nullopt;
    // The window may close between these questions: no pid and no title then mean "nothing in front".
    auto pid_property = get_property(c.link, *window, c.wm_pid, 1);
    auto title = title_of(c, *window);
    xcb_generic_error_t* gone = nullptr;
    Freed<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(c.link, xcb_get_window_attributes(c.link, *window), &gone)};
    if (gone) {
        std::free(gone);
        return std::nullopt;
    }
    ActiveWindow active;
    active.pid = static_cast<int>(first_word(pid_property).value_or(0));
    active.title = std::move(title);
    return active;
}

}  // namespace

X11ForegroundWindow::X11ForegroundWindow(std::string display) : display_(std::move(display)) {}
X11ForegroundWindow::~X11ForegroundWindow() = default;

Result<std::optional<ActiveWindow>> X11ForegroundWindow::active_window() {
    std::lock_guard lock(mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool fresh = !connection_;
        if (fresh) {
            auto connected = connect(display_);
            if (!connected) return connected.failure();
            connection_ = std::move(*connected);
        }
        auto active = ask(*connection_);
        if (!connection_->broken()) return active;
        connection_.reset();
        if (fresh) break;  // a new connection that breaks at once: the server is going away
    }
    return fail(texts::x_connection_lost(display_));
}

}  // namespace qv::platform
