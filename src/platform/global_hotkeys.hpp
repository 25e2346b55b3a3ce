// System-wide keyboard shortcuts: a combination pressed anywhere on the desktop reaches the hub, even
// while another program has the focus.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qv::platform {

enum HotkeyModifier : unsigned {
    kHotkeyShift = 1,
    kHotkeyControl = 2,
    kHotkeyAlt = 4,
    kHotkeySuper = 8,
};

// A combination such as "CommandOrControl+Shift+K": modifiers and one key, names without regard to
// letter case. `text` is its one spelling ("Control+Shift+K"), so two spellings of the same
// combination compare equal.
struct Hotkey {
    unsigned modifiers = 0;
    std::string key;  // "K", "F5", "Space", "Up", "Num0", …
    std::string text;
};

// Fails with "atajo no válido: …" for an empty text, an unknown modifier or key, or two keys.
Result<Hotkey> parse_hotkey(std::string_view text);

struct GlobalHotkeys {
    // Called on a thread of the backend, `pressed` false on the release.
    using Handler = std::function<void(const Hotkey& hotkey, bool pressed)>;
    virtual ~GlobalHotkeys() = default;
    // Fails when another program holds the combination, or when the desktop has no way to grab keys.
    virtual Outcome grab(const Hotkey& hotkey, Handler handler) = 0;
    virtual Outcome release(const Hotkey& hotkey) = 0;
};

}  // namespace qv::platform
