// Feeds arbitrary text to the Internet-shortcut reader (".url" files, dropped from anywhere). The values
// it finds are pieces of single lines, trimmed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shortcuts/internet_shortcut.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto shortcut = qv::shortcuts::parse_internet_shortcut(text);
    for (const auto& value : {shortcut.url, shortcut.icon_file}) {
        if (value.find('\n') != std::string::npos) __builtin_trap();
        if (text.find(value) == std::string_view::npos) __builtin_trap();
    }
    return 0;
}
