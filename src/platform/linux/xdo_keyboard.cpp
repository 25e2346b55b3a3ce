#include "platform/linux/xdo_keyboard.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// libxdo's header has no C++ guard.
extern "C" {
#include <xdo.h>
}

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/linux/xcb_link.hpp"
#include "platform/shared_library.hpp"
#include "util/texts.hpp"

namespace qv::platform {

namespace {

// What went wrong on one of our connections, written by the Xlib handlers below.
struct ConnectionState {
    int error_code = 0;  // last protocol error, 0 for none
    bool lost = false;   // the connection broke
};

// Xlib's error handlers are process-wide, and its default ones end the process. Ours note what happened
// on our own connections and hand every other connection's trouble to whichever handler was there before
// (the desktop toolkit's), so this component changes nothing for the rest of the process.
std::mutex g_connections_mutex;
std::unordered_map<Display*, ConnectionState*> g_connections;
std::atomic<XErrorHandler> g_previous_error_handler{nullptr};
std::atomic<XIOErrorHandler> g_previous_io_error_handler{nullptr};

// libxdo, opened on the first keyboard use (see platform/shared_library.hpp).
struct XdoLibrary {
    decltype(&::xdo_new_with_opened_display) new_with_opened_display = nullptr;
    decltype(&::xdo_send_keysequence_window_list_do) send_keysequence_window_list_do = nullptr;
    decltype(&::xdo_free) free = nullptr;
};

Result<XdoLibrary> open_xdo() {
    auto library = SharedLibrary::open("libxdo.so.3");
    if (!library) return library.failure();
    XdoLibrary xdo;
    for (auto found : {
             library->find("xdo_new_with_opened_display", xdo.new_with_opened_display),
             library->find("xdo_send_keysequence_window_list_do", xdo.send_keysequence_window_list_do),
             library->find("xdo_free", xdo.free),
         }) {
        if (!found) return found.failure();
    }
    return xdo;
}

const Result<XdoLibrary>& xdo_library() {
    static const Result<XdoLibrary> library = open_xdo();
    return library;
}

// Closing a connection can still report its loss, so it is forgotten only once closed; and only if the
// entry is still its own, since a connection opened meanwhile may have been given the same address.
void close_and_forget(Display* display, const ConnectionState* state, xdo_t* xdo) {
    if (xdo)
        xdo_library()->free(xdo);  // closes the display
    else
        XCloseDisplay(display);
    std::lock_guard lock(g_connections_mutex);
    if (const auto it = g_connections.find(display); it != g_connections.end() && it->second == state)
        g_connections.erase(it);
}

ConnectionState* ours(Display* display) {
    std::lock_guard lock(g_connections_mutex);
    const auto it = g_connections.find(display);
    return it == g_connections.end() ? nullptr : it->second;
}

int on_protocol_error(Display* display, XErrorEvent* event) {
    if (auto* state = ours(display)) {
        state->error_code = event->error_code;
        return 0;
    }
    const auto previous = g_previous_error_handler.load();
    return previous ? previous(display, event) : 0;
}

// Returning lets Xlib go on to the connection's exit handler (below) instead of ending the process.
int on_io_error(Display* display) {
    if (ours(display)) return 0;
    const auto previous = g_previous_io_error_handler.load();
    return previous ? previous(display) : 0;
}

void on_connection_lost(Display*, void* state) {
    static_cast<ConnectionState*>(state)->lost = true;
}

void install_error_handlers() {
    // Installed again at every opening: a toolkit that set its own since then would otherwise receive our
    // connections' errors, and its handlers may end the process.
    if (const XErrorHandler current = XSetErrorHandler(on_protocol_error); current != on_protocol_error)
        g_previous_error_handler.store(current);
    if (const XIOErrorHandler current = XSetIOErrorHandler(on_io_error); current != on_io_error)
        g_previous_io_error_handler.store(current);
}

constexpr KeySym kNoSymbol = 0;

}  // namespace

// The keyboard's one connection, shared by the actions in turn.
struct XdoConnection {
    Display* display;
    xdo_t* xdo;
    std::unique_ptr<ConnectionState> state;

    ~XdoConnection() { close_and_forget(display, state.get(), xdo); }
};

namespace {

KeySym keysym_of_character(char32_t character) {
    // Latin-1's printable characters have keysyms equal to their code points; everything else has the
    // Unicode keysym range.
    if ((character >= 0x20 && character <= 0x7E) || (character >= 0xA0 && character <= 0xFF))
        return character;
    return 0x01000000 + static_cast<KeySym>(character);
}

class XdoDevice final : public KeyboardDevice {
  public:
    // Holds `turn` (the keyboard's lock) for its whole life: one action's keys at a time on the connection.
    XdoDevice(std::string display_name, XdoConnection& connection, std::unique_lock<std::mutex> turn)
        : display_name_(std::move(display_name)),
          display_(connection.display),
          xdo_(connection.xdo),
          state_(connection.state.get()),
          turn_(std::move(turn)) {
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(display_, &min_code, &max_code);
        int per_code = 0;
        KeySym* map =
            XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
        if (!map) return;
        min_code_ = min_code;
        per_code_ = per_code;
        keymap_.assign(map, map + static_cast<std::size_t>(max_code - min_code + 1) * per_code);
        XFree(map);
        // Keycodes the keymap leaves empty: keys that are not in it are bound to these while in use.
        for (int code = max_code; code >= min_code; --code) {
            bool empty = true;
            for (int level = 0; level < per_code_ && empty; ++level)
                empty = keymap_at(static_cast<KeyCode>(code), level) == kNoSymbol;
            if (empty) spare_.push_back(static_cast<KeyCode>(code));
        }
    }

    ~XdoDevice() override {
        // The user's keymap is never left changed. Applications look a key event up in the keymap as it is
        // when they read the event, so the last keys sent get time to be read before their symbols go.
        if (!bindings_.empty() && !state_->lost) std::this_thread::sleep_for(kBindingRestoreDelay);
        for (const auto& binding : bindings_) unbind_now(binding.code);
        // Errors still on their way arrive now, not during the next action. The events the server sends
        // every client (a keymap change notice for each binding) are never read here: dropped, so that the
        // kept connection's queue does not grow with every action.
        if (!state_->lost) XSync(display_, True);
        state_->error_code = 0;
    }

    // A key bound to a spare keycode keeps it from its press to its release.
    Outcome key_down(const Key& key) override {
        auto entry = key_entry(key);
        if (entry.code == 0) {
            auto bound = bind(entry.symbol);
            if (!bound) return fail(texts::key_event_failed(key_label(key)));
            entry.code = *bound;
        }
        return send(key, entry, true);
    }

    Outcome key_up(const Key& key) override {
        auto entry = key_entry(key);
        if (entry.code != 0) return send(key, entry, false);
        // Up on the keycode it went down on; a key that was not pressed here is bound for the moment.
        auto bound = bind(entry.symbol);
        if (!bound) return fail(texts::key_event_failed(key_label(key)));
        entry.code = *bound;
        auto sent = send(key, entry, false);
        release(entry.symbol);            // the use just taken
        if (sent) release(entry.symbol);  // the press's, now released
        return sent;
    }

    Outcome type_character(char32_t character) override {
        const Key key(character);
        auto entry = character_entry(keysym_of_character(character));
        const bool binding = entry.code == 0;
        if (binding) {
            auto bound = bind(entry.symbol);
            if (!bound) return fail(texts::key_event_failed(key_label(key)));
            entry.code = *bound;
        }
        auto typed = send(key, entry, true);
        if (typed) typed = send(key, entry, false);
        if (binding) release(entry.symbol);
        return typed;
    }

  private:
    struct Binding {
        KeySym keysym;
        KeyCode code;
        int uses;                 // presses not yet released, plus a typed character in progress
        std::uint64_t last_used;  // when it was last bound or reused, to recycle the stalest first
    };

    KeySym keymap_at(KeyCode code, int index) const {
        const auto slot = static_cast<std::size_t>((code - min_code_) * per_code_ + index);
        return code >= min_code_ && index < per_code_ && slot < keymap_.size() ? keymap_[slot] : kNoSymbol;
    }

    static charcodemap_t entry_for(KeySym keysym, KeyCode code, int modmask) {
        charcodemap_t entry;
        std::memset(&entry, 0, sizeof entry);
        entry.symbol = keysym;
        entry.code = code;
        entry.modmask = modmask;
        return entry;
    }

    // The keycode for a key of a combination, 0 when it has to be bound. No modifiers are added.
    charcodemap_t key_entry(const Key& key) const {
        if (const auto* character = std::get_if<char32_t>(&key.value)) {
            // The key that carries the character, on whatever level: with Ctrl, the key of "!" gives Ctrl
            // and that key, as pressing it on the keyboard would.
            const KeySym keysym = keysym_of_character(*character);
            return entry_for(keysym, keymap_code(keysym), 0);
        }
        const KeySym keysym = XStringToKeysym(key_label(key).c_str());
        // Only a keycode whose first symbol is this key: the keypad's digits sit on keys whose first symbol
        // moves the cursor (KP_End…) unless Num Lock is on, and the user's Num Lock stays as it is.
        const KeyCode code = keymap_code(keysym);
        return entry_for(keysym, code != 0 && keymap_at(code, 0) == keysym ? code : 0, 0);
    }

    // Typing: the keymap's own key, with Shift when the character is on its second level; 0 when it has to
    // be bound, so any character comes out whatever the layout.
    charcodemap_t character_entry(KeySym keysym) const {
        const KeyCode code = keymap_code(keysym);
        if (code != 0) {
            if (keymap_at(code, 0) == keysym) return entry_for(keysym, code, 0);
            if (keymap_at(code, 1) == keysym) return entry_for(keysym, code, ShiftMask);
        }
        return entry_for(keysym, 0, 0);
    }

    // Looked up in the keymap as it was when the device opened, so our own bindings are never taken for
    // the user's keys; like Xlib, a key with the symbol on its first level wins over one with it on a later.
    KeyCode keymap_code(KeySym keysym) const {
        if (keysym == kNoSymbol || per_code_ == 0) return 0;
        const std::size_t codes = keymap_.size() / per_code_;
        for (int level = 0; level < per_code_; ++level)
            for (std::size_t row = 0; row < codes; ++row)
                if (keymap_[row * per_code_ + level] == keysym) return static_cast<KeyCode>(min_code_ + row);
        return 0;
    }

    // Each symbol gets a spare keycode of its own, so several keys can be held at once, and keeps it until
    // the device closes: undoing a binding right after its key event races every application that reads
    // the event after the change, which then sees NoSymbol. A keycode is taken from an idle binding only
    // when every spare one is in use, the one unused for longest, as its key events are the oldest.
    std::optional<KeyCode> bind(KeySym keysym) {
        ++clock_;
        for (auto& binding : bindings_) {
            if (binding.keysym != keysym) continue;
            ++binding.uses;
            binding.last_used = clock_;
            return binding.code;
        }
        for (const KeyCode code : spare_) {
            if (std::any_of(bindings_.begin(), bindings_.end(),
                            [code](const Binding& b) { return b.code == code; }))
                continue;
            if (!map_code(code, keysym)) return std::nullopt;
            bindings_.push_back({keysym, code, 1, clock_});
            return code;
        }
        Binding* stalest = nullptr;
        for (auto& binding : bindings_)
            if (binding.uses == 0 && (!stalest || binding.last_used < stalest->last_used)) stalest = &binding;
        if (!stalest || !map_code(stalest->code, keysym)) return std::nullopt;
        *stalest = {keysym, stalest->code, 1, clock_};
        return stalest->code;
    }

    // The binding stays; only a held key's keycode may not be taken by another symbol.
    void release(KeySym keysym) {
        for (auto& binding : bindings_)
            if (binding.keysym == keysym && binding.uses > 0) {
                --binding.uses;
                return;
            }
    }

    bool map_code(KeyCode code, KeySym keysym) {
        if (state_->lost) return false;
        KeySym symbols[] = {keysym};
        XChangeKeyboardMapping(display_, code, 1, symbols, 1);
        XSync(display_, False);
        if (state_->lost) return false;
        if (state_->error_code != 0) {
            state_->error_code = 0;
            return false;
        }
        return true;
    }

    void unbind_now(KeyCode code) {
        if (state_->lost) return;
        KeySym symbols[] = {kNoSymbol};
        XChangeKeyboardMapping(display_, code, 1, symbols, 1);
        XSync(display_, False);
    }

    Outcome send(const Key& key, charcodemap_t entry, bool down) {
        if (state_->lost) return fail(texts::x_connection_lost(display_name_));
        if (entry.symbol == kNoSymbol || entry.code == 0)
            return fail(texts::key_event_failed(key_label(key)));
        const int status = xdo_library()->send_keysequence_window_list_do(
            xdo_, CURRENTWINDOW, &entry, 1, down ? True : False, nullptr,
            static_cast<useconds_t>(kKeyEventDelay.count()));
        XSync(display_, False);
        if (state_->lost) return fail(texts::x_connection_lost(display_name_));
        if (status != 0 || state_->error_code != 0) {
            state_->error_code = 0;
            return fail(texts::key_event_failed(key_label(key)));
        }
        return success();
    }

    std::string display_name_;
    Display* display_;
    xdo_t* xdo_;
    ConnectionState* state_;
    std::unique_lock<std::mutex> turn_;
    int min_code_ = 0;
    int per_code_ = 0;
    std::vector<KeySym> keymap_;
    std::vector<KeyCode> spare_;
    std::vector<Binding> bindings_;
    std::uint64_t clock_ = 0;
};

}  // namespace

XdoKeyboard::XdoKeyboard(std::string display) : display_(std::move(display)) {}
XdoKeyboard::~XdoKeyboard() = default;

Result<std::unique_ptr<XdoConnection>> XdoKeyboard::connect() const {
    const Result<XdoLibrary>& library = xdo_library();
    if (!library) return library.failure();
    Display* display = nullptr;
    {
        std::lock_guard opening(x_opening_mutex());
        display = XOpenDisplay(display_.c_str());
    }
    if (!display) return fail(texts::x_display_unavailable(display_));
    auto state = std::make_unique<ConnectionState>();
    XSetIOErrorExitHandler(display, on_connection_lost, state.get());
    {
        std::lock_guard lock(g_connections_mutex);
        g_connections[display] = state.get();
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        const bool lost = state->lost;
        close_and_forget(display, state.get(), nullptr);
        return fail(lost ? texts::x_connection_lost(display_) : texts::xtest_missing(display_));
    }
    xdo_t* xdo = library->new_with_opened_display(display, display_.c_str(), 1);
    if (!xdo) {
        close_and_forget(display, state.get(), nullptr);
        return fail(texts::keyboard_unavailable(display_));
    }
    xdo->quiet = 1;
    return std::unique_ptr<XdoConnection>(new XdoConnection{display, xdo, std::move(state)});
}

Result<std::unique_ptr<KeyboardDevice>> XdoKeyboard::open() {
    if (display_.empty()) return fail(texts::x_display_unavailable(display_));
    install_error_handlers();
    std::unique_lock turn(mutex_);
    // A connection the server dropped (it restarted, the user logged in again) is replaced.
    if (connection_ && connection_->state->lost) connection_.reset();
    if (!connection_) {
        auto connected = connect();
        if (!connected) return connected.failure();
        connection_ = std::move(*connected);
    }
    return std::unique_ptr<KeyboardDevice>(
        std::make_unique<XdoDevice>(display_, *connection_, std::move(turn)));
}

}  // namespace qv::platform
