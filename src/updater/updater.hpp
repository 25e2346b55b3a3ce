// The self-update facility: built from the update settings, it fetches the release manifest, and
// downloads, verifies and installs a package. The package is held in memory until its signature has
// verified against the configured key and the archive has been checked whole: a refused update writes
// nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "shell/app_config.hpp"
#include "updater/minisign.hpp"
#include "updater/update_manifest.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace qv::net {
class HttpClient;
}

namespace qv::updater {

// Far above a real package; the HTTP client caps bodies lower still.
inline constexpr std::size_t kMaxPackageBytes = 512u << 20;
inline constexpr std::size_t kMaxManifestBytes = 1u << 20;
// Release hosts commonly answer through a redirect or two.
inline constexpr long kMaxRedirects = 5;

class Updater {
  public:
    // Fails with the settings' text when the public key cannot be read.
    static Result<Updater> build(const shell::UpdaterSettings& settings, const shell::SemVer& current);

    // Nothing when the endpoint offers no newer version for this platform.
    asio::awaitable<Result<std::optional<UpdateDescription>>> check(net::HttpClient& http) const;

    // Downloads the package, verifies it, and installs it under `install_root` (see installation.hpp).
    asio::awaitable<Outcome> download_and_install(net::HttpClient& http, BlockingPool& blocking,
                                                  UpdateDescription update,
                                                  std::filesystem::path install_root) const;

  private:
    Updater(std::string endpoint, MinisignPublicKey key, shell::SemVer current)
        : endpoint_(std::move(endpoint)), key_(key), current_(current) {}
    std::string endpoint_;
    MinisignPublicKey key_;
    shell::SemVer current_;
};

// The version a signature was made for: the one word "version:<version>" among the space-separated
// words of its trusted comment (e.g. "timestamp:1760000000 file:quorvane-0.2.0.tar.gz version:0.2.0").
// Nothing when the comment has no such word, or more than one.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// Everything that must hold before the package may touch the disk: a readable signature by the
// configured key over exactly these bytes, made for exactly the version the manifest offers (the
// manifest itself is not signed: without this an old signed package could be offered as a new version),
// a version strictly newer than the running one, and an archive that is safe to unpack.
Outcome verify_package(const MinisignPublicKey& key, std::string_view signature_file,
                       std::string_view package, std::string_view version, const shell::SemVer& current);

}  // namespace qv::updater
