// The release manifest the update check fetches, and what it means for this program:
//   {"version":"0.2.0","notes":"…","pub_date":"…",
//    "platforms":{"linux-x86_64":{"url":"https://…/quorvane-0.2.0.tar.gz","signature":"<Base64 of
//    .minisig>"}}}
// Only a strictly newer version with an entry for this platform is an update.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app_config.hpp"
#include "util/result.hpp"

namespace qv::updater {

// The manifest's key for the platform this program was built for.
std::string_view platform_key();

struct UpdateDescription {
    std::string version;    // as the manifest writes it
    std::string url;        // the package
    std::string signature;  // the package's .minisig file, as text
};

// Nothing when the manifest offers no newer version for this platform. Fails on a manifest that is not
// of the form above, or whose package address is not https (plain http only on this machine).
Result<std::optional<UpdateDescription>> read_update_manifest(std::string_view body,
                                                              const shell::SemVer& current,
                                                              std::string_view platform = platform_key());

}  // namespace qv::updater
