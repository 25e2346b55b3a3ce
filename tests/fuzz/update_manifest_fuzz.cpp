// Feeds arbitrary bytes to the update-manifest reader: the manifest is fetched from the network and is
// not signed. Whatever it says, an offered update is strictly newer than the running program, comes
// from an allowed address and carries a signature file that the signature reader then sees.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/app_config.hpp"
#include "updater/minisign.hpp"
#include "updater/update_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const qv::shell::SemVer current{0, 3, 1};
    const auto read = qv::updater::read_update_manifest(body, current, "linux-x86_64");
    if (!read.ok() || !read->has_value()) return 0;

    const auto& update = **read;
    const auto offered = qv::shell::parse_semver(update.version);
    if (!offered.ok() || !(*offered > current)) __builtin_trap();
    if (!update.url.starts_with("https://") && !update.url.starts_with("http://")) __builtin_trap();
    (void)qv::updater::parse_minisign_signature(update.signature);
    return 0;
}
