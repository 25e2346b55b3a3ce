// Feeds arbitrary bytes to the Windows-shortcut reader: a dropped ".lnk" comes from anywhere (a mail, a
// USB stick, another machine's desktop). It must answer "not a shortcut" or a shortcut whose texts are
// UTF-8, and never read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shortcuts/shell_link.hpp"
#include "util/utf8.hpp"

namespace {

void require_utf8(std::string_view text) {
    if (!qv::utf8::is_valid(text)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The two decoders see the raw bytes too: every string of a shortcut goes through one of them.
    require_utf8(qv::shortcuts::utf16le_to_utf8(bytes));
    require_utf8(qv::shortcuts::cp1252_to_utf8(bytes));

    const auto link = qv::shortcuts::parse_shell_link(bytes);
    if (!link) return 0;
    for (const auto* text : {&link->local_path, &link->name, &link->relative_path, &link->working_dir,
                             &link->arguments, &link->icon_location})
        require_utf8(*text);
    return 0;
}
