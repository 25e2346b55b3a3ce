// An X server of the test's own and a window that records the keys it receives, for tests of the
// simulated keyboard, the clipboard and screen capture.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/xvfb.hpp"

// Xlib's macros (None, Bool, Status) clash with GoogleTest's names: include this header after gtest.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>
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

// A focused window and a recorder of every key event the server handles: "down Control_L" (the key's own
// symbol, without modifiers) and the text the presses type (Shift taken into account). An application
// looks a key up in the keymap as it is when it reads the event, which on a busy machine can be after a
// later keymap change; the recorder instead has the server record the keymap changes in the same stream
// as the key events and replays them, so each event is read against the keymap it was sent with.
class KeyRecorder {
  public:
    struct Record {
        std::vector<std::string> keys;
        std::string text;
        int keymap_changes = 0;  // keymap change requests, from any client
    };

    explicit KeyRecorder(const std::string& display) {
        display_ = XOpenDisplay(display.c_str());
        control_ = XOpenDisplay(display.c_str());
        data_ = XOpenDisplay(display.c_str());
        if (!display_ || !control_ || !data_) return;
        int major = 0, minor = 0;
        if (!XRecordQueryVersion(control_, &major, &minor)) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 50, 50, 0, 0, 0);
        XSelectInput(display_, window_, StructureNotifyMask);
        XMapWindow(display_, window_);
        for (XEvent event;;) {
            XNextEvent(display_, &event);
            if (event.type == MapNotify) break;
        }
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        replayed_ = keymap();
        XDisplayKeycodes(control_, &min_code_, &max_code_);
        per_code_ =
            max_code_ >= min_code_ ? static_cast<int>(replayed_.size()) / (max_code_ - min_code_ + 1) : 0;

        XRecordRange* range = XRecordAllocRange();
        range->core_requests.first = range->core_requests.last = X_ChangeKeyboardMapping;
        range->device_events.first = KeyPress;
        range->device_events.last = KeyRelease;
        XRecordClientSpec clients = XRecordAllClients;
        context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
        XFree(range);
        XSync(control_, False);
        if (!context_) return;
        thread_ = std::thread([this] {
            if (!XRecordEnableContext(data_, context_, &KeyRecorder::intercept,
                                      reinterpret_cast<XPointer>(this)))
                failed_ = true;
            // Also when it never started, so the constructor does not wait for nothing.
            std::lock_guard lock(mutex_);
            started_ = true;
            started_changed_.notify_all();
        });
        // Recording starts when the server says so; keys sent before that would be missed.
        std::unique_lock lock(mutex_);
        started_changed_.wait(lock, [this] { return started_; });
    }
    ~KeyRecorder() {
        if (thread_.joinable()) finish();
        if (context_) XRecordFreeContext(control_, context_);
        if (data_) XCloseDisplay(data_);
        if (control_) XCloseDisplay(control_);
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ && control_ && data_ && context_ && thread_.joinable() && !failed_; }

    // The server sends everything recorded so far before it ends the recording.
    Record finish() {
        if (!thread_.joinable()) return record_;
        XRecordDisableContext(control_, context_);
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
    static void intercept(XPointer self, XRecordInterceptData* data) {
        auto* recorder = reinterpret_cast<KeyRecorder*>(self);
        if (data->category == XRecordStartOfData) {
            std::lock_guard lock(recorder->mutex_);
            recorder->started_ = true;
            recorder->started_changed_.notify_all();
        } else if (data->category == XRecordFromClient && data->data) {
            recorder->mapping_changed(data->data);
        } else if (data->category == XRecordFromServer && data->data) {
            recorder->key_event(data->data);
        }
        XRecordFreeData(data);
    }

    KeySym at(int code, int level) const {
        if (code < min_code_ || code > max_code_ || level >= per_code_) return NoSymbol;
        return replayed_[static_cast<std::size_t>((code - min_code_) * per_code_ + level)];
    }

    void mapping_changed(const unsigned char* request) {
        ++record_.keymap_changes;
        xChangeKeyboardMappingReq header;
        std::memcpy(&header, request, sizeof header);
        const unsigned char* symbols = request + sizeof header;
        for (int i = 0; i < header.keyCodes; ++i) {
            const int code = header.firstKeyCode + i;
            if (code < min_code_ || code > max_code_) continue;
            for (int level = 0; level < per_code_; ++level) {
                CARD32 symbol = NoSymbol;
                if (level < header.keySymsPerKeyCode)
                    std::memcpy(&symbol, symbols + (i * header.keySymsPerKeyCode + level) * 4, 4);
                replayed_[static_cast<std::size_t>((code - min_code_) * per_code_ + level)] = symbol;
            }
        }
    }

    void key_event(const unsigned char* wire) {
        xEvent event;
        std::memcpy(&event, wire, sizeof event);
        const int type = event.u.u.type & 0x7F;
        const int code = event.u.u.detail;
        const KeySym own = at(code, 0);
        if (type == KeyPress) {
            held_.push_back(code);
        } else if (const auto it = std::find(held_.begin(), held_.end(), code); it != held_.end()) {
            held_.erase(it);
        }
        const char* name = own == NoSymbol ? "NoSymbol" : XKeysymToString(own);
        record_.keys.push_back(std::string(type == KeyPress ? "down " : "up ") + (name ? name : "?"));
        if (type != KeyPress) return;
        const bool shift = std::any_of(held_.begin(), held_.end(), [this](int held) {
            const KeySym symbol = at(held, 0);
            return symbol == XK_Shift_L || symbol == XK_Shift_R;
        });
        KeySym typed = own;
        if (shift) {
            // As the core keymap is read: no second symbol means the first one's upper case.
            KeySym lower = NoSymbol, upper = NoSymbol;
            XConvertCase(own, &lower, &upper);
            typed = at(code, 1) != NoSymbol ? at(code, 1) : upper;
        }
        record_.text += typed_text(typed);
    }

    Display* display_ = nullptr;  // the focused window's
    Display* control_ = nullptr;  // the test's
    Display* data_ = nullptr;     // the recording's, used by its thread alone
    Window window_ = 0;
    XRecordContext context_ = 0;
    std::mutex mutex_;
    std::condition_variable started_changed_;
    bool started_ = false;
    std::atomic<bool> failed_ = false;
    int min_code_ = 0, max_code_ = 0, per_code_ = 0;
    std::vector<KeySym> replayed_;  // the keymap as of the last event recorded
    std::vector<int> held_;         // keycodes down, in the recording
    std::thread thread_;
    Record record_;
};

}  // namespace qv::test_x
