// Feeds arbitrary text to the desktop-entry reader and the Exec splitter: a ".desktop" file dropped on
// the deck editor is any file at all. Neither may crash; the reading is the same every time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/desktop_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The splitter also sees raw text: values reach it unescaped, so any byte can.
    const auto words = qv::desktop::exec_arguments(text);
    for (const auto& word : words)
        if (word.size() > text.size()) __builtin_trap();  // only ever shorter than what it came from

    const auto entry = qv::desktop::parse_desktop_entry(text);
    if (!entry) return 0;
    for (const auto& [key, value] : entry->values)
        if (key.empty() || key.find('=') != std::string_view::npos) __builtin_trap();
    if (const auto exec = entry->get("Exec")) (void)qv::desktop::exec_arguments(*exec);
    return 0;
}
