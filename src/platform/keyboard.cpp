/*
 * Names keys for call lines and failure texts, and runs a KeyboardSession over one device. Presses
 * that succeed go into held_, successful releases take them out, and the destructor sends key_up
 * for what remains before the device itself is destroyed. Clicks, and the tabs and line feeds of a
 * typed text, pass through the same press and release, so they are covered too.
 */
#include "platform/keyboard.hpp"

#include <algorithm>
#include <array>

#include "util/texts.hpp"
#include "util/utf8.hpp"

namespace qv::platform {

namespace {

// X keysym names, in the order of NamedKey.
// clang-format off
constexpr std::array<const char*, static_cast<std::size_t>(NamedKey::PrintScreen) + 1> kLabels = {
    "Up", "Down", "Left", "Right",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
    "Alt_L", "Super_L", "Tab", "Escape", "Delete", "Control_L", "Shift_L", "Return", "space", "BackSpace",
    "KP_0", "KP_1", "KP_2", "KP_3", "KP_4", "KP_5", "KP_6", "KP_7", "KP_8", "KP_9",
    "KP_Multiply", "KP_Add", "KP_Subtract", "KP_Decimal", "KP_Divide",
    "XF86AudioPlay", "XF86AudioNext", "XF86AudioPrev", "XF86AudioRaiseVolume", "XF86AudioLowerVolume",
    "XF86AudioMute",
    "Print",
};
// clang-format on

}  // namespace

// The number must be 1 to 24: F1 to F24 are consecutive in NamedKey, and other values land outside
// them.
NamedKey function_key(int number) {
    return static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + number - 1);
}

std::string key_label(const Key& key) {
    if (const auto* named = std::get_if<NamedKey>(&key.value))
        return kLabels[static_cast<std::size_t>(*named)];
    std::string label = "'";
    utf8::append(label, std::get<char32_t>(key.value));
    return label + "'";
}

Result<KeyboardSession> KeyboardSession::open(Keyboard& keyboard) {
    auto device = keyboard.open();
    if (!device) return device.failure();
    return KeyboardSession(std::move(*device));
}

KeyboardSession::~KeyboardSession() {
    if (!device_) return;  // moved from
    // A release that fails here has nothing left to try; the others are still attempted.
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) (void)device_->key_up(*it);
}

Outcome KeyboardSession::press(const Key& key) {
    auto pressed = device_->key_down(key);
    if (pressed) held_.push_back(key);
    return pressed;
}

Outcome KeyboardSession::release(const Key& key) {
    auto released = device_->key_up(key);
    // On failure the key stays in held_, so the end of the session tries it again.
    if (!released) return released;
    const auto it = std::find(held_.rbegin(), held_.rend(), key);
    // A reverse iterator's base() points one element further on, hence std::next. With Control, K,
    // Control held, releasing Control removes the last one.
    if (it != held_.rend()) held_.erase(std::next(it).base());
    return released;
}

Outcome KeyboardSession::click(const Key& key) {
    if (auto pressed = press(key); !pressed) return pressed;
    return release(key);
}

Outcome KeyboardSession::type_text(std::string_view text) {
    // Checked apart because NUL is valid UTF-8. Both checks cover the whole text first; a device
    // failure later on leaves the earlier characters typed.
    if (text.find('\0') != std::string_view::npos) return fail(texts::text_has_nul());
    if (!utf8::is_valid(text)) return fail(texts::text_not_utf8());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = 0;
        const auto code = utf8::decode(text, pos, length);
        pos += length;
        Outcome typed = code == U'\t'   ? click(NamedKey::Tab)
                        : code == U'\n' ? click(NamedKey::Return)
                                        : device_->type_character(code);
        if (!typed) return typed;
    }
    return success();
}

}  // namespace qv::platform
