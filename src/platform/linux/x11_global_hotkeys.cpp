#include "platform/linux/x11_global_hotkeys.hpp"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <map>
#include <vector>

#include "util/texts.hpp"

namespace qv::platform {

namespace {

// Caps Lock and Num Lock change nothing about a combination: each grab is made with every mix of them.
constexpr std::array<std::uint16_t, 4> kLockVariants = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                        XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

std::uint16_t x_modifiers(unsigned modifiers) {
    std::uint16_t mask = 0;
    if (modifiers & kHotkeyShift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & kHotkeyControl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kHotkeyAlt) mask |= XCB_MOD_MASK_1;
    if (modifiers & kHotkeySuper) mask |= XCB_MOD_MASK_4;
    return mask;
}

// The X keysym name of one of our key spellings.
std::string keysym_name(const std::string& key) {
    if (key.size() == 1)
        return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
    static const std::map<std::string, std::string> kNames = {
        {"Space", "space"},
        {"Enter", "Return"},
        {"Backspace", "BackSpace"},
        {"PageUp", "Prior"},
        {"PageDown", "Next"},
        {"NumAdd", "KP_Add"},
        {"NumSubtract", "KP_Subtract"},
        {"NumMultiply", "KP_Multiply"},
        {"NumDivide", "KP_Divide"},
        {"PrintScreen", "Print"},
    };
    if (const auto found = kNames.find(key); found != kNames.end()) return found->second;
    if (key.size() == 4 && key.rfind("Num", 0) == 0) return "KP_" + key.substr(3);
    return key;  // F1…F24, Tab, Escape, Delete, Insert, Home, End, Up, Down, Left, Right, Pause
}

std::uint8_t keycode_for(xcb_connection_t* link, xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(link);
    const auto first = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
    auto* reply = xcb_get_keyboard_mapping_reply(link, xcb_get_keyboard_mapping(link, first, count), nullptr);
    if (!reply) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int per = reply->keysyms_per_keycode;
    std::uint8_t found = 0;
    for (int code = 0; code < count && !found; ++code)
        for (int i = 0; i < per && !found; ++i)
            if (syms[code * per + i] == keysym) found = static_cast<std::uint8_t>(first + code);
    std::free(reply);
    return found;
}

}  // namespace

X11GlobalHotkeys::X11GlobalHotkeys(std::string display, bool wayland_session)
    : display_(std::move(display)), wayland_session_(wayland_session) {}

X11GlobalHotkeys::~X11GlobalHotkeys() {
    if (listener_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
        listener_.join();
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

Outcome X11GlobalHotkeys::connect() {
    if (connection_) return success();
    if (display_.empty()) {
        if (wayland_session_) return fail(texts::shortcuts_need_x11());
        return fail(texts::x_display_unavailable(display_));
    }
    auto opened = XcbLink::open(display_);
    if (!opened) return opened.failure();
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return fail(texts::x_display_unavailable(display_));
    connection_ = std::move(*opened);
    listener_ = std::thread([this] { listen(); });
    return success();
}

Outcome X11GlobalHotkeys::grab(const Hotkey& hotkey, Handler handler) {
    std::lock_guard lock(mutex_);
    if (auto connected = connect(); !connected) return connected;
    xcb_connection_t* link = connection_->get();
    const KeySym keysym = XStringToKeysym(keysym_name(hotkey.key).c_str());
    const std::uint8_t keycode =
        keysym == NoSymbol ? 0 : keycode_for(link, static_cast<xcb_keysym_t>(keysym));
    if (keycode == 0) return fail(texts::invalid_shortcut(hotkey.text));
    const std::uint16_t modifiers = x_modifiers(hotkey.modifiers);
    std::vector<xcb_void_cookie_t> cookies;
    for (const auto lock_bits : kLockVariants)
        cookies.push_back(xcb_grab_key_checked(link, 1, connection_->root(), modifiers | lock_bits, keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool taken = false;
    for (const auto cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(link, cookie)) {
            taken = true;
            std::free(error);
        }
    }
    if (taken) {
        // Another program holds (a mix of) the combination: give back whatever part we got.
        for (const auto lock_bits : kLockVariants)
            xcb_ungrab_key(link, keycode, connection_->root(), modifiers | lock_bits);
        xcb_flush(link);
        return fail(texts::shortcut_taken(hotkey.text));
    }
    grabbed_[hotkey.text] = Grabbed{hotkey, std::move(handler), keycode, modifiers};
    return success();
}

Outcome X11GlobalHotkeys::release(const Hotkey& hotkey) {
    std::lock_guard lock(mutex_);
    const auto found = grabbed_.find(hotkey.text);
    if (found == grabbed_.end() || !connection_) return success();
    for (const auto lock_bits : kLockVariants)
        xcb_ungrab_key(connection_->get(), found->second.keycode, connection_->root(),
                       found->second.modifiers | lock_bits);
    xcb_flush(connection_->get());
    grabbed_.erase(found);
    return success();
}

void X11GlobalHotkeys::listen() {
    const int x_fd = xcb_get_file_descriptor(connection_->get());
    for (;;) {
        pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        // Replies to our own grabs may carry events into xcb's queue without the socket waking us: look
        // again now and then.
        if (::poll(fds, 2, 200) < 0) continue;
        if (fds[1].revents) return;
        for (;;) {
            Handler handler;
            Hotkey hotkey;
            bool pressed = false;
            {
                std::lock_guard lock(mutex_);
                if (xcb_connection_has_error(connection_->get())) return;  // the server went away
                xcb_generic_event_t* event = xcb_poll_for_event(connection_->get());
                if (!event) break;
                const auto type = event->response_type & 0x7f;
                if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
                    const std::uint16_t held = key->state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL |
                                                             XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
                    for (const auto& [text, grabbed] : grabbed_) {
                        if (grabbed.keycode != key->detail || grabbed.modifiers != held) continue;
                        handler = grabbed.handler;
                        hotkey = grabbed.hotkey;
                        pressed = type == XCB_KEY_PRESS;
                    }
                }
                std::free(event);
            }
            // Outside the lock: a handler may register or release shortcuts itself.
            if (handler) handler(hotkey, pressed);
        }
    }
}

}  // namespace qv::platform
