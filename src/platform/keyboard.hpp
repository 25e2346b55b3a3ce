// Simulated keyboard input: keys pressed and released one by one, and text typed character by character,
// as if the user did it. One device per action; the session on top of it guarantees that no key it
// pressed stays down once the action is over, whatever failed in between.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace qv::platform {

// clang-format off
enum class NamedKey : std::uint8_t {
    Up, Down, Left, Right,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    Alt, Super, Tab, Escape, Delete, Control, Shift, Return, Space, Backspace,
    // The keypad's own keys: they give their digit or sign whatever the Num Lock state.
    Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
    KeypadMultiply, KeypadAdd, KeypadSubtract, KeypadDecimal, KeypadDivide,
    PlayPause, NextTrack, PreviousTrack, VolumeUp, VolumeDown, VolumeMute,
    PrintScreen,
};
// clang-format on

// A named key, or the key that types a character (a Unicode code point).
struct Key {
    std::variant<NamedKey, char32_t> value;

    Key(NamedKey named) : value(named) {}          // NOLINT: implicit, keys are written as their names
    Key(char32_t character) : value(character) {}  // NOLINT
    friend bool operator==(const Key&, const Key&) = default;
};

// F13 is NamedKey::F1 + 12.
NamedKey function_key(int number);

// How the key appears in recorded calls and failure texts: the X keysym name of a named key ("Control_L",
// "KP_5", "XF86AudioPlay"), or the character itself in single quotes ("'ñ'").
std::string key_label(const Key& key);

// One connection to the input system, for the length of one action. Nothing here keeps track of what is
// held: that is the session's job.
struct KeyboardDevice {
    virtual ~KeyboardDevice() = default;
    virtual Outcome key_down(const Key& key) = 0;
    virtual Outcome key_up(const Key& key) = 0;
    // Down and up of whatever key and modifiers type this character, whatever the keyboard layout.
    virtual Outcome type_character(char32_t character) = 0;
};

struct Keyboard {
    virtual ~Keyboard() = default;
    virtual Result<std::unique_ptr<KeyboardDevice>> open() = 0;
};

// Input for one action. Every key pressed through it and not yet released is released when the session
// ends, last pressed first, so a failure in the middle of a combination never leaves a modifier held.
class KeyboardSession {
  public:
    static Result<KeyboardSession> open(Keyboard& keyboard);

    KeyboardSession(KeyboardSession&&) = default;
    KeyboardSession& operator=(KeyboardSession&&) = delete;
    ~KeyboardSession();

    Outcome press(const Key& key);
    Outcome release(const Key& key);
    Outcome click(const Key& key);
    // Tab and line feed are clicks of Tab and Return; every other character is typed as itself. A text
    // holding NUL or invalid UTF-8 is refused before any key moves.
    Outcome type_text(std::string_view text);

  private:
    explicit KeyboardSession(std::unique_ptr<KeyboardDevice> device) : device_(std::move(device)) {}

    std::unique_ptr<KeyboardDevice> device_;
    std::vector<Key> held_;  // in press order; a key pressed twice is here twice
};

}  // namespace qv::platform
