// An X server of the test's own and a window that records the keys it receives, for tests of the
// simulated keyboard, the clipboard and screen capture.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/xvfb.hpp"

// Xlib's macros (None, Bool, Status) clash with GoogleTest's names: include this header after gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace qv::test_x {

// Text of a keysym as an application would insert it (the keysyms our keyboard sends: Latin-1, Unicode,
// Tab and Return); empty for keys that type nothing.
inline std::string typed_text(KeySym keysym) {
    std::uint32_t code = 0;
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
        code = keysym;
    else if (keysym >= 0x01000000 && keysym <= 0x0110FFFF)
        code = keysym - 0x01000000;
    else if (keysym == XK_Tab)
        code = '\t';
    else if (keysym == XK_Return)
        code = '\r';
    else
        return "";
    std::string text;
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
    return text;
}

// A focused window that writes down every key event it gets: "down Control_L" (the key's own symbol,
// without modifiers) and the text the presses type (with the modifiers held). `finish` sends it a message
// of the test's own and waits for it: the server delivers that after every key event made before it.
class KeyRecorder {
  public:
    struct Record {
        std::vector<std::string> keys;
        std::string text;
    };

    explicit KeyRecorder(const std::string& display) {
        display_ = XOpenDisplay(display.c_str());
        control_ = XOpenDisplay(display.c_str());
        if (!display_ || !control_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 50, 50, 0, 0, 0);
        XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        for (XEvent event;;) {
            XNextEvent(display_, &event);
            if (event.type == MapNotify) break;
        }
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        done_ = XInternAtom(display_, "QV_RECORDER_DONE", False);
        XSync(display_, False);
        thread_ = std::thread([this] { listen(); });
    }
    ~KeyRecorder() {
        if (thread_.joinable()) finish();
        if (control_) XCloseDisplay(control_);
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ && control_; }

    Record finish() {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = window_;
        message.xclient.message_type = XInternAtom(control_, "QV_RECORDER_DONE", False);
        message.xclient.format = 32;
        XSendEvent(control_, window_, False, NoEventMask, &message);
        XSync(control_, False);
        thread_.join();
        return record_;
    }

    // Keys the server holds down right now, as keycodes.
    std::vector<int> keys_down() {
        char map[32];
        XQueryKeymap(control_, map);
        std::vector<int> down;
        for (int code = 0; code < 256; ++code)
            if (map[code / 8] & (1 << (code % 8))) down.push_back(code);
        return down;
    }

    std::vector<KeySym> keymap() {
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(control_, &min, &max);
        KeySym* map = XGetKeyboardMapping(control_, static_cast<KeyCode>(min), max - min + 1, &per);
        std::vector<KeySym> copy(map, map + (max - min + 1) * per);
        XFree(map);
        return copy;
    }

  private:
    void listen() {
        for (XEvent event;;) {
            XNextEvent(display_, &event);
            if (event.type == ClientMessage && event.xclient.message_type == done_) return;
            if (event.type == MappingNotify) {
                // Read the new keymap now, while the key it was changed for is still bound to it.
                XRefreshKeyboardMapping(&event.xmapping);
                XKeyEvent probe{};
                probe.display = display_;
                probe.keycode = 8;
                XLookupKeysym(&probe, 0);
                continue;
            }
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            const KeySym own = XLookupKeysym(&event.xkey, 0);
            const char* name = own == NoSymbol ? "NoSymbol" : XKeysymToString(own);
            record_.keys.push_back(std::string(event.type == KeyPress ? "down " : "up ") +
                                   (name ? name : "?"));
            if (event.type == KeyPress) {
                char buffer[16];
                KeySym typed = NoSymbol;
                XLookupString(&event.xkey, buffer, sizeof buffer, &typed, nullptr);
                record_.text += typed_text(typed);
            }
        }
    }

    Display* display_ = nullptr;  // the listening thread's
    Display* control_ = nullptr;  // the test's
    Window window_ = 0;
    Atom done_ = 0;
    std::thread thread_;
    Record record_;
};

}  // namespace qv::test_x
