// Bodies of the desktop commands that turn a dropped path, link or shortcut file into a new button, and
// that open a link in the desktop's browser or mail program. The resolve commands read files and fetch
// web pages, and open_external waits for the opener: the command table runs them as blocking jobs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_launcher.hpp"
#include "shortcuts/resolver.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::commands {

// The temporary copies of dropped files live in folders named this plus a fresh UUID.
inline constexpr std::string_view kDroppedFolderPrefix = "vyk_";

struct StemAndExtension {
    std::string stem;
    std::string extension;
};

// Of a dropped file's name, read as a Windows path whose last component alone counts ("\" and "/" both
// separate; a drive or network prefix is not a component): that component before and after its last
// "."; "lnk" when it has no "." but a leading one; "shortcut" and "lnk" when there is no last component
// (empty, only a prefix, or ending in ".."). So no name can place the copy outside its folder.
StemAndExtension dropped_file_name(std::string_view filename);

// resolve_shortcut: never fails; a path that is no shortcut resolves to itself.
Result<shortcuts::AppEntry> resolve_shortcut(const std::string& path,
                                             const shortcuts::ResolverContext& context);

// resolve_shortcut_bytes: the bytes are written to a private folder of their own under `temp_root`,
// resolved there with the dropped name's stem, and the folder is removed before the answer. A result
// that opens nothing, or opens the copy itself, is refused with the not-a-shortcut text.
Result<shortcuts::AppEntry> resolve_shortcut_bytes(const std::string& filename,
                                                   const std::vector<std::uint8_t>& bytes,
                                                   const shortcuts::ResolverContext& context,
                                                   const std::filesystem::path& temp_root);
// The same under the system's temporary folder.
Result<shortcuts::AppEntry> resolve_shortcut_bytes(const std::string& filename,
                                                   const std::vector<std::uint8_t>& bytes,
                                                   const shortcuts::ResolverContext& context);

// Whether open_external hands this address on: http, https, mailto and tel only, letter case ignored.
bool is_external_address(std::string_view url);

// open_external: null once the default handler took the address.
Result<json> open_external(const std::string& url, platform::ProcessLauncher& launcher);

}  // namespace qv::commands
