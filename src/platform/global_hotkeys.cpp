/*
 * Turns a typed shortcut into a Hotkey whose `text` is the same for equivalent spellings, so it
 * can serve as a lookup key. parse_hotkey cuts the input at each plus sign, lowercases and trims
 * the piece, then tries it first as a modifier and then as a key. Modifiers gather as bits and the
 * text is rebuilt from them at the end, so the order they were typed in leaves no trace. The name
 * tables hold lowercase spellings and depend on that lowercasing.
 */
#include "platform/global_hotkeys.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "util/texts.hpp"

namespace qv::platform {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char matters: std::tolower is undefined for a negative char, which a
    // byte of a non-ASCII letter can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<unsigned> modifier_named(const std::string& name) {
    static const std::array<std::pair<const char*, unsigned>, 12> kNames = {{
        {"shift", kHotkeyShift},
        {"control", kHotkeyControl},
        {"ctrl", kHotkeyControl},
        {"commandorcontrol", kHotkeyControl},
        {"cmdorctrl", kHotkeyControl},
        {"alt", kHotkeyAlt},
        {"option", kHotkeyAlt},
        {"altgr", kHotkeyAlt},
        {"super", kHotkeySuper},
        {"meta", kHotkeySuper},
        {"command", kHotkeySuper},
        {"cmd", kHotkeySuper},
    }};
    for (const auto& [spelling, modifier] : kNames)
        if (name == spelling) return modifier;
    return std::nullopt;
}

// The key's one spelling, or nothing for a name we do not know.
std::optional<std::string> key_named(const std::string& name) {
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
    // The length limit leaves one or two digits, so stoi cannot overflow. A leading zero is
    // refused: "f5" gives "F5", but "f05" and "f25" give nothing. A lone "f" was taken above as
    // the letter.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        const std::string digits = name.substr(1);
        if (digits.find_first_not_of("0123456789") == std::string::npos && digits[0] != '0') {
            const int n = std::stoi(digits);
            if (n >= 1 && n <= 24) return "F" + digits;
        }
    }
    if (name.size() == 4 && name.rfind("num", 0) == 0 && std::isdigit(static_cast<unsigned char>(name[3])))
        return "Num" + name.substr(3);
    static const std::array<std::pair<const char*, const char*>, 28> kNames = {{
        {"space", "Space"},
        {"enter", "Enter"},
        {"return", "Enter"},
        {"tab", "Tab"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"backspace", "Backspace"},
        {"delete", "Delete"},
        {"del", "Delete"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "PageUp"},
        {"pagedown", "PageDown"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"arrowup", "Up"},
        {"arrowdown", "Down"},
        {"arrowleft", "Left"},
        {"arrowright", "Right"},
        {"numpadadd", "NumAdd"},
        {"numpadsubtract", "NumSubtract"},
        {"numpadmultiply", "NumMultiply"},
        {"numpaddivide", "NumDivide"},
        {"printscreen", "PrintScreen"},
        {"pause", "Pause"},
    }};
    for (const auto& [spelling, key] : kNames)
        if (name == spelling) return std::string(key);
    return std::nullopt;
}

}  // namespace

Result<Hotkey> parse_hotkey(std::string_view text) {
    Hotkey hotkey;
    std::size_t start = 0;
    bool has_key = false;
    // With `<=` rather than `<`, an empty text or one ending in a plus still yields a last, empty
    // piece, which is refused. For "Ctrl+" start reaches 5, the size; after "Ctrl+K" it is 7, past
    // the size of 6, and the loop ends.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('+', start), text.size());
        std::string part = lower(text.substr(start, end - start));
        while (!part.empty() && part.back() == ' ') part.pop_back();
        while (!part.empty() && part.front() == ' ') part.erase(part.begin());
        if (part.empty()) return fail(texts::invalid_shortcut(text));
        // Both branches require that no key has been seen yet, so the key must come last: "K+Ctrl"
        // fails just as "A+B" does. A repeated modifier only sets its bit again.
        if (const auto modifier = modifier_named(part); modifier && !has_key) {
            hotkey.modifiers |= *modifier;
        } else if (const auto key = key_named(part); key && !has_key) {
            hotkey.key = *key;
            has_key = true;
        } else {
            return fail(texts::invalid_shortcut(text));
        }
        start = end + 1;
    }
    if (!has_key) return fail(texts::invalid_shortcut(text));
    static const std::array<std::pair<unsigned, const char*>, 4> kOrder = {{{kHotkeyControl, "Control+"},
                                                                            {kHotkeyAlt, "Alt+"},
                                                                            {kHotkeyShift, "Shift+"},
                                                                            {kHotkeySuper, "Super+"}}};
    // "shift+ctrl+k" has bits 1 | 2 = 3 and comes out as "Control+Shift+K".
    for (const auto& [modifier, spelling] : kOrder)
        if (hotkey.modifiers & modifier) hotkey.text += spelling;
    hotkey.text += hotkey.key;
    return hotkey;
}

}  // namespace qv::platform
