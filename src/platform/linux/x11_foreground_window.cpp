#include "platform/linux/x11_foreground_window.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/linux/proc_process_reader.hpp"
#include "util/texts.hpp"
#include "util/utf8.hpp"

namespace qv::platform {

namespace {

// A property's raw bytes, or none when the window has no such property (or no longer exists).
struct Property {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    std::string bytes;
};

std::optional<Property> get_property(xcb_connection_t* link, xcb_window_t window, xcb_atom_t name,
                                     std::uint32_t max_words) {
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        link, xcb_get_property(link, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, max_words), &error)};
    std::free(error);  // BadWindow: it closed between the two questions
    if (!reply || reply->type == XCB_NONE) return std::nullopt;
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.reply));
    return Property{reply->type, reply->format,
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

std::string title_of(XcbLink& x, xcb_window_t window) {
    constexpr std::uint32_t kMaxTitleWords = 4096;
    if (auto name = get_property(x.get(), window, x.atom("_NET_WM_NAME"), kMaxTitleWords);
        name && name->type == x.atom("UTF8_STRING") && name->format == 8)
        return utf8::lossy(name->bytes);
    auto name = get_property(x.get(), window, XCB_ATOM_WM_NAME, kMaxTitleWords);
    if (!name || name->format != 8) return {};
    if (name->type == XCB_ATOM_STRING) return latin1_to_utf8(name->bytes);
    return utf8::lossy(name->bytes);  // compound text and the like: its ASCII part survives
}

std::optional<ActiveWindow> ask(XcbLink& x) {
    const auto window = first_word(get_property(x.get(), x.root(), x.atom("_NET_ACTIVE_WINDOW"), 1));
    if (!window || *window == XCB_NONE) return std::nullopt;
    // The window may close between these questions: no pid and no title then mean "nothing in front".
    auto pid_property = get_property(x.get(), *window, x.atom("_NET_WM_PID"), 1);
    auto title = title_of(x, *window);
    xcb_generic_error_t* gone = nullptr;
    XcbReply<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), *window), &gone)};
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

namespace asio = boost::asio;

X11ForegroundWindow::X11ForegroundWindow(std::string display)
    : link_(std::move(display),
            XcbListener{
                .on_open =
                    [this](XcbLink& x) {
                        // Property changes of the root: the window manager announces the window in
                        // front there. A new connection may face a new desktop.
                        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                        xcb_change_window_attributes(x.get(), x.root(), XCB_CW_EVENT_MASK, &mask);
                        active_atom_ = x.atom("_NET_ACTIVE_WINDOW");
                        note_change();
                    },
                .on_event =
                    [this](XcbLink& x, const xcb_generic_event_t& event) {
                        if ((event.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return;
                        const auto& notice = reinterpret_cast<const xcb_property_notify_event_t&>(event);
                        if (notice.window == x.root() && notice.atom == active_atom_) note_change();
                    },
            }) {}

void X11ForegroundWindow::note_change() {
    std::lock_guard lock(watch_mutex_);
    changed_ = true;
    if (wake_) wake_();
}

Result<std::optional<ActiveWindow>> X11ForegroundWindow::active_window() {
    return link_.run([](XcbLink& x) -> Result<std::optional<ActiveWindow>> { return ask(x); });
}

asio::awaitable<bool> X11ForegroundWindow::wait_for_change() {
    const auto executor = co_await asio::this_coro::executor;
    // However the wait ends (its io_context may go away with it), nobody wakes it afterwards.
    struct Unwatch {
        X11ForegroundWindow* self;
        ~Unwatch() {
            std::lock_guard lock(self->watch_mutex_);
            self->wake_ = nullptr;
        }
    } unwatch{this};
    for (;;) {
        // Reads what has arrived (opening the connection when there is none), and takes a copy of the
        // connection's socket to wait on: the link may replace its connection meanwhile.
        auto socket_copy = link_.run([](XcbLink& x) -> Result<int> {
            const int copy = ::fcntl(xcb_get_file_descriptor(x.get()), F_DUPFD_CLOEXEC, 0);
            if (copy < 0) return fail(texts::os_error(errno));
            return copy;
        });
        if (!socket_copy) co_return false;
        auto socket = std::make_shared<asio::posix::stream_descriptor>(executor, *socket_copy);
        bool changed = false;
        {
            std::lock_guard lock(watch_mutex_);
            changed = std::exchange(changed_, false);
            // Another caller may read the change off the connection before this waiter sees the socket
            // readable; it then cancels the wait, on the waiter's own executor.
            if (!changed)
                wake_ = [executor, weak = std::weak_ptr(socket)] {
                    asio::post(executor, [weak] {
                        if (auto waiting = weak.lock()) waiting->cancel();
                    });
                };
        }
        if (changed) co_return true;
        (void)co_await socket->async_wait(asio::posix::stream_descriptor::wait_read,
                                          asio::as_tuple(asio::use_awaitable));
        std::lock_guard lock(watch_mutex_);
        wake_ = nullptr;
    }
}

}  // namespace qv::platform
