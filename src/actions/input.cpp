/*
 * Turns a button's stored JSON into key events on this PC. The JSON executors check their fields
 * before opening a KeyboardSession, so bad data is reported without a key being touched. Shortcut
 * names go through parse_keys and parse_key to a shared lookup table, while media actions have a
 * small table of their own and typed text needs none. A failure at any step ends the executor and
 * is returned to its caller.
 */
#include "actions/input.hpp"

#include <string>
#include <unordered_map>

#include "actions/registry.hpp"
#include "util/json_fields.hpp"
#include "util/text_case.hpp"
#include "util/texts.hpp"
#include "util/utf8.hpp"

namespace qv::actions {

namespace {

using platform::Key;
using platform::KeyboardSession;
using platform::NamedKey;

// Built once, on the first call, and only read afterwards; C++ makes that initialisation safe when
// several threads arrive together. Entries must be lower-case, because parse_key lowers a name
// before looking it up.
const std::unordered_map<std::string, Key>& named_keys() {
    static const auto table = [] {
        std::unordered_map<std::string, Key> keys = {
            {"up", NamedKey::Up},
            {"down", NamedKey::Down},
            {"left", NamedKey::Left},
            {"right", NamedKey::Right},
            {"alt", NamedKey::Alt},
            {"win", NamedKey::Super},
            {"cmd", NamedKey::Super},
            {"meta", NamedKey::Super},
            {"super", NamedKey::Super},
            {"tab", NamedKey::Tab},
            {"esc", NamedKey::Escape},
            {"escape", NamedKey::Escape},
            {"del", NamedKey::Delete},
            {"delete", NamedKey::Delete},
            {"supr", NamedKey::Delete},
            {"ctrl", NamedKey::Control},
            {"control", NamedKey::Control},
            {"shift", NamedKey::Shift},
            // The keypad's Enter is the main Return key here: buttons written for either work the same.
            {"enter", NamedKey::Return},
            {"return", NamedKey::Return},
            {"numpadenter", NamedKey::Return},
            {"space", NamedKey::Space},
            {"espacio", NamedKey::Space},
            {"backspace", NamedKey::Backspace},
            {"numpad*", NamedKey::KeypadMultiply},
            {"numpad+", NamedKey::KeypadAdd},
            {"numpad-", NamedKey::KeypadSubtract},
            {"numpad.", NamedKey::KeypadDecimal},
            {"numpad/", NamedKey::KeypadDivide},
        };
        for (int n = 1; n <= 24; ++n) keys.emplace("f" + std::to_string(n), platform::function_key(n));
        // Relies on Keypad0 to Keypad9 being consecutive and ascending in NamedKey: "numpad7"
        // becomes Keypad0 + 7.
        for (int n = 0; n <= 9; ++n)
            keys.emplace("numpad" + std::to_string(n),
                         static_cast<NamedKey>(static_cast<int>(NamedKey::Keypad0) + n));
        return keys;
    }();
    return table;
}

}  // namespace

// The table is tried before the single-character rule, and the error quotes the name as it was
// given, not the lowered form.
Result<Key> parse_key(std::string_view name) {
    const std::string lowered = to_lower_full(utf8::trim_white_space(name));
    const auto& keys = named_keys();
    if (const auto it = keys.find(lowered); it != keys.end()) return it->second;
    std::size_t length = 0;
    // True when the first UTF-8 sequence spans the whole name: "é" has 2 bytes of 2 and passes,
    // "ab" has 1 of 2 and fails. The empty test must come first, as there is no byte 0 to read in
    // a blank name.
    if (!lowered.empty() && utf8::sequence_length(lowered, 0) == lowered.size()) {
        return Key(static_cast<char32_t>(utf8::decode(lowered, 0, length)));
    }
    return fail(texts::unknown_key(name));
}

Result<std::vector<Key>> parse_keys(const std::vector<std::string>& names) {
    std::vector<Key> keys;
    keys.reserve(names.size());
    for (const auto& name : names) {
        auto key = parse_key(name);
        if (!key) return key.failure();
        keys.push_back(*key);
    }
    return keys;
}

// All names are parsed before the first press, so an unknown last name cannot leave earlier keys
// held.
Outcome action_shortcut(const json& data, platform::Platform& platform) {
    const auto names = required_string_list(data, "keys");  // items that are not strings are skipped
    if (!names) return names.failure();
    const auto keys = parse_keys(*names);
    if (!keys) return keys.failure();
    // Needed before back() and size() - 1 below: an empty list has no last key, and the unsigned
    // subtraction would wrap.
    if (keys->empty()) return fail(texts::empty_shortcut());
    auto session = KeyboardSession::open(platform.keyboard);
    if (!session) return session.failure();
    // On any failure the session releases what is still held as it goes out of scope.
    for (std::size_t i = 0; i + 1 < keys->size(); ++i)
        if (auto pressed = session->press((*keys)[i]); !pressed) return pressed;
    // For ctrl, shift, s: ctrl and shift are down, s is clicked here, then shift and ctrl go up.
    // With a single key both loops run zero times.
    if (auto clicked = session->click(keys->back()); !clicked) return clicked;
    // The test decrements i before the body, so three keys start at 2 and release indexes 1 and 0,
    // without the unsigned counter going below zero inside the loop.
    for (std::size_t i = keys->size() - 1; i-- > 0;)
        if (auto released = session->release((*keys)[i]); !released) return released;
    return success();
}

// Key names have no meaning here: "enter" is typed as five letters.
Outcome action_type_text(const json& data, platform::Platform& platform) {
    const auto text = required_string(data, "text");
    if (!text) return text.failure();
    auto session = KeyboardSession::open(platform.keyboard);
    if (!session) return session.failure();
    return session->type_text(*text);
}

Outcome action_media(const json& data, platform::Platform& platform) {
    const auto action = required_string(data, "action");
    if (!action) return action.failure();
    static const std::unordered_map<std::string, NamedKey> kMediaKeys = {
        {"play_pause", NamedKey::PlayPause},   {"next", NamedKey::NextTrack},
        {"prev", NamedKey::PreviousTrack},     {"volume_up", NamedKey::VolumeUp},
        {"volume_down", NamedKey::VolumeDown}, {"mute", NamedKey::VolumeMute},
    };
    // The match is exact, unlike key names: "Mute" or " mute" is rejected.
    const auto it = kMediaKeys.find(*action);
    if (it == kMediaKeys.end()) return fail(texts::unknown_media_action(*action));
    auto session = KeyboardSession::open(platform.keyboard);
    if (!session) return session.failure();
    return session->click(it->second);
}

// Success means the key was clicked; whether a capture tool opened is not checked.
Outcome capture_region_keys(platform::Keyboard& keyboard) {
    // GNOME, KDE and Xfce all open their interactive capture, region selection included, on Print.
    auto session = KeyboardSession::open(keyboard);
    if (!session) return session.failure();
    return session->click(NamedKey::PrintScreen);
}

}  // namespace qv::actions
