/*
 * Takes an update from manifest to installed package. A check sends one request to the endpoint
 * and leaves the reading to the manifest reader; the description it yields is what the download
 * step takes. The downloaded package stays in memory and goes to the blocking pool as one job,
 * which verifies it and only then installs it. Endpoint, key and running version are fixed when
 * the updater is built, and the running version is compared both in the check and again in the
 * verification.
 */
#include "updater/updater.hpp"

#include <algorithm>

#include "net/http_client.hpp"
#include "updater/installation.hpp"
#include "updater/package_archive.hpp"
#include "util/texts.hpp"

namespace qv::updater {

// The public key is parsed here, so an updater exists only with a readable key and a bad setting
// fails before any request.
Result<Updater> Updater::build(const shell::UpdaterSettings& settings, const shell::SemVer& current) {
    auto key = parse_public_key_setting(settings.public_key);
    if (!key) return key.failure();
    return Updater(settings.endpoint, *key, current);
}

asio::awaitable<Result<std::optional<UpdateDescription>>> Updater::check(net::HttpClient& http) const {
    net::HttpRequest request;
    request.url = endpoint_;
    request.read_body = true;
    request.max_redirects = kMaxRedirects;
    request.max_body_bytes = kMaxManifestBytes;
    auto response = co_await http.send(std::move(request));
    if (!response) co_return fail(texts::update_check_failed(response.error()));
    // Integer division keeps the hundreds: 204 gives 2 and passes, 304 gives 3 and fails.
    if (response->status / 100 != 2)
        co_return fail(texts::update_check_failed(texts::update_server_status(response->status)));
    co_return read_update_manifest(response->body, current_);
}

// The result is a view into `trusted_comment` and is valid only as long as that text.
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view kPrefix = "version:";
    std::optional<std::string_view> found;
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        // The last word has no space after it; `find` then gives npos, which `min` turns into the
        // end of the text.
        const auto end = std::min(trusted_comment.find(' ', at), trusted_comment.size());
        const auto word = trusted_comment.substr(at, end - at);
        if (word.rfind(kPrefix, 0) == 0) {
            if (found) return std::nullopt;  // two versions name none
            found = word.substr(kPrefix.size());
        }
        // For "file:a version:0.2.0" the first word ends at 6, the second starts at 7 and ends at
        // 20, and 21 stops the loop.
        at = end + 1;
    }
    return found;
}

// The order matters: the comment's version is read only after the signature verifies, and the
// archive is examined last. An absent version word compares unequal to any `version`, so it is
// refused too.
Outcome verify_package(const MinisignPublicKey& key, std::string_view signature_file,
                       std::string_view package, std::string_view version, const shell::SemVer& current) {
    auto signature = parse_minisign_signature(signature_file);
    if (!signature) return signature.failure();
    if (auto verified = verify_minisign(key, *signature, package); !verified) return verified;
    // Only now is the trusted comment known to be the signer's.
    if (signed_version(signature->trusted_comment) != version)
        return fail(texts::update_signature_other_version(version));
    const auto offered = shell::parse_semver(version);
    if (!offered || !(*offered > current))
        return fail(texts::update_not_newer(version, std::to_string(current.major) + "." +
                                                         std::to_string(current.minor) + "." +
                                                         std::to_string(current.patch)));
    return check_package(package);
}

asio::awaitable<Outcome> Updater::download_and_install(net::HttpClient& http, BlockingPool& blocking,
                                                       UpdateDescription update,
                                                       std::filesystem::path install_root) const {
    net::HttpRequest request;
    request.url = update.url;
    request.read_body = true;
    request.max_redirects = kMaxRedirects;
    request.max_body_bytes = kMaxPackageBytes;
    auto response = co_await http.send(std::move(request));
    if (!response) co_return fail(texts::update_download_failed(response.error()));
    if (response->status / 100 != 2)
        co_return fail(texts::update_download_failed(texts::update_server_status(response->status)));

    // Shared, so that copying the job copies a pointer and not the whole package.
    auto package = std::make_shared<std::string>(std::move(response->body));
    // The job captures copies of the key and the running version instead of `this`, so it does not
    // depend on the updater's lifetime.
    auto key = key_;
    // A named job, not a lambda inside the co_await: g++ 12 would destroy that temporary twice.
    auto job = [key, current = current_, package, update = std::move(update),
                root = std::move(install_root)]() -> Outcome {
        if (auto verified = verify_package(key, update.signature, *package, update.version, current);
            !verified)
            return verified;
        return install_package(root, update.version, *package);
    };
    co_return co_await run_blocking(blocking, std::move(job));
}

}  // namespace qv::updater
