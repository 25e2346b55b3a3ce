/*
 * Runs check_for_update and install_update from start to end against a local HTTP server, with
 * real signatures and a temporary installation folder. ReleaseHost serves manifest and package;
 * the fixture's deps() connects the commands to it and records restarts instead of performing
 * them. An install fetches the manifest, downloads, verifies and unpacks the package, points
 * `current` at it and asks for the restart. The process survives that here, so a completed install
 * answers with the error kStillRunning and leaves the shared installing_ flag set until the test
 * clears it.
 */
#include "updater/update_commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <condition_variable>
#include <future>
#include <mutex>

#include "net/http_client.hpp"
#include "support/os_helpers.hpp"
#include "unit/updater/signed_release.hpp"
#include "unit/webhook/http_target.hpp"
#include "updater/installation.hpp"
#include "updater/update_manifest.hpp"
#include "util/texts.hpp"

namespace qv::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::testing::CapturedRequest;
using qv::testing::HttpTarget;
using testing::base64;
using testing::KeyPair;

// The claimed length may exceed the body: the connection then closes too early for the client,
// which is how a broken download is staged.
std::string http_answer(const std::string& body, std::size_t claimed_length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(claimed_length) +
           "\r\nConnection: close\r\n\r\n" + body;
}
std::string http_answer(const std::string& body) {
    return http_answer(body, body.size());
}

// A release host on 127.0.0.1: the manifest at /descargas/latest.json and the package at /q.tar.gz.
class ReleaseHost {
  public:
    KeyPair key;
    std::string version = "0.2.0";
    std::string package = testing::good_package();
    // Its initialiser uses `key` and `package`, so both must be declared before it. It is computed
    // once: a test that changes `package` later has to sign again, unless the mismatch is what it
    // wants to see refused.
    std::string signature = key.sign(package);
    std::size_t claimed_length = 0;  // the package's Content-Length when not 0
    // While set, the package request waits for `release()`.
    bool hold_package = false;

    std::string endpoint() const { return target_.url("/descargas/latest.json"); }
    std::vector<std::string> paths() const {
        std::vector<std::string> paths;
        for (const auto& request : target_.requests()) paths.push_back(request.request_line);
        return paths;
    }
    void wait_for_package_request() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return package_requested_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::optional<std::string> answer(const CapturedRequest& request) {
        // The manifest is put together per request, so a test may change version and signature
        // until it calls a command. The space after the path makes it match as a whole; any other
        // request gets the package.
        if (request.request_line.rfind("GET /descargas/latest.json ", 0) == 0) {
            return http_answer(R"({"version":")" + version + R"(","platforms":{")" +
                               std::string(platform_key()) + R"(":{"url":")" + target_.url("/q.tar.gz") +
                               R"(","signature":")" + base64(signature) + R"("}}})");
        }
        std::unique_lock lock(mutex_);
        // Announce first, then wait: the test calls release() after it has seen the announcement,
        // so the reverse order would leave both sides waiting. The wait gives up the mutex, which
        // release() needs. Both conditions share `changed_`, hence notify_all.
        package_requested_ = true;
        changed_.notify_all();
        if (hold_package) changed_.wait(lock, [this] { return released_; });
        return http_answer(package, claimed_length ? claimed_length : package.size());
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool package_requested_ = false;
    bool released_ = false;
    // Must stay last: its handler uses the members above, so it has to be built after them and
    // destroyed before them.
    HttpTarget target_{[this](const CapturedRequest& request) { return answer(request); }};
};

class UpdateCommandsTest : public ::testing::Test {
  protected:
    UpdateDeps deps(const std::string& endpoint, const std::string& key) {
        UpdateDeps deps;
        deps.http = http_;
        deps.blocking = &runtime_.blocking();
        deps.settings = [endpoint, key]() -> Result<shell::UpdaterSettings> {
            return shell::UpdaterSettings{endpoint, key};
        };
        deps.install_root = [root = root()]() -> Result<fs::path> { return root; };
        // Records the program and reports success without ending the process. The install then
        // waits restart_wait for an end that does not come, so 1 ms keeps the tests short.
        deps.restart = [restarts = restarts_](const fs::path& program) -> Outcome {
            std::lock_guard lock(restarts->mutex);
            restarts->programs.push_back(program.string());
            return success();
        };
        deps.restart_wait = 1ms;
        deps.installing = installing_;
        return deps;
    }
    UpdateDeps deps(const ReleaseHost& host) { return deps(host.endpoint(), host.key.setting()); }

    Result<json> check(UpdateDeps d) { return run_sync(runtime_.executor(), check_for_update(std::move(d))); }
    Result<json> install(UpdateDeps d) { return run_sync(runtime_.executor(), install_update(std::move(d))); }

    fs::path root() const { return dir_.path() / "app"; }
    std::vector<std::string> restarts() const {
        std::lock_guard lock(restarts_->mutex);
        return restarts_->programs;
    }

    Runtime runtime_{2};
    std::shared_ptr<net::HttpClient> http_ = std::make_shared<net::HttpClient>(runtime_.blocking());
    test_support::TempDir dir_;
    struct Restarts {
        std::mutex mutex;
        std::vector<std::string> programs;
    };
    std::shared_ptr<Restarts> restarts_ = std::make_shared<Restarts>();
    std::shared_ptr<std::atomic<bool>> installing_ = std::make_shared<std::atomic<bool>>(false);
};

const std::string kStillRunning = texts::update_restart_failed("el programa sigue en marcha");

TEST_F(UpdateCommandsTest, NothingNewerAnswersNullFromBothAndDownloadsNothing) {
    for (const char* version : {"0.1.0", "0.0.9"}) {
        SCOPED_TRACE(version);
        ReleaseHost host;
        host.version = version;
        const auto checked = check(deps(host));
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_EQ(*checked, json(nullptr));
        const auto installed = install(deps(host));
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(*installed, json(nullptr));
        // One manifest request from the check and one from the install, none for the package. The
        // second pass also needs the first install to have cleared installing_, or it would be
        // refused as already in progress.
        EXPECT_EQ(host.paths(), std::vector<std::string>(2, "GET /descargas/latest.json HTTP/1.1"));
        EXPECT_FALSE(fs::exists(root()));
        EXPECT_TRUE(restarts().empty());
    }
}

TEST_F(UpdateCommandsTest, ANewerSignedPackageIsInstalledAndTheProgramRestartsFromIt) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "Ed" : "ED");
        fs::remove_all(root());
        ReleaseHost host;
        host.signature = host.key.sign(host.package, legacy);
        const auto checked = check(deps(host));
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_EQ(*checked, json("0.2.0"));

        const auto installed = install(deps(host));
        EXPECT_EQ(installed.ok() ? "" : installed.error(), kStillRunning);
        EXPECT_EQ(fs::read_symlink(root() / "current"), "versions/0.2.0");
        EXPECT_EQ(test_support::read_file(current_program(root())), "#!/bin/sh\necho nueva\n");
        EXPECT_EQ(test_support::read_file(root() / "current/share/programa"), "#!/bin/sh\necho nueva\n");
        EXPECT_EQ(restarts().back(), current_program(root()).string());
        // Only the finished version is left: no half-unpacked folder, no spare link.
        EXPECT_EQ(std::distance(fs::directory_iterator(root() / "versions"), {}), 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(root()), {}), 2);
        installing_->store(false);  // the restart keeps it set: the process would be ending
    }
    EXPECT_EQ(restarts().size(), 2u);
}

TEST_F(UpdateCommandsTest, AnotherInstallOfTheSameVersionGoesToAFolderOfItsOwn) {
    ReleaseHost host;
    ASSERT_EQ(install(deps(host)).error(), kStillRunning);
    installing_->store(false);
    ReleaseHost again;
    again.package = testing::good_package("#!/bin/sh\necho otra\n");
    again.signature = again.key.sign(again.package);
    ASSERT_EQ(install(deps(again)).error(), kStillRunning);
    EXPECT_EQ(fs::read_symlink(root() / "current"), "versions/0.2.0.2");
    EXPECT_EQ(test_support::read_file(root() / "versions/0.2.0/velmoran"), "#!/bin/sh\necho nueva\n");
}

TEST_F(UpdateCommandsTest, ARefusedPackageWritesNothingAndNothingRestarts) {
    const KeyPair other;
    struct Case {
        const char* name;
        std::function<void(ReleaseHost&)> change;
        std::string error;  // empty: only its start is checked (the HTTP client's own text follows)
        std::string error_start;
    };
    // Each change spoils one thing in a valid release. A flipped bit, or a shortened package whose
    // Content-Length follows it, still makes a complete HTTP reply, so the signature has to catch
    // it. With 100 bytes more claimed than sent, the download itself fails first.
    const Case cases[] = {
        {"signature of other bytes", [](ReleaseHost& h) { h.signature = h.key.sign(h.package + "x"); },
         texts::update_signature_invalid(), ""},
        {"package changed after signing", [](ReleaseHost& h) { h.package[h.package.size() / 2] ^= 1; },
         texts::update_signature_invalid(), ""},
        {"other key", [&other](ReleaseHost& h) { h.signature = other.sign(h.package); },
         texts::update_signature_other_key(), ""},
        {"truncated download", [](ReleaseHost& h) { h.claimed_length = h.package.size() + 100; }, "",
         texts::update_download_failed("")},
        {"truncated and served as whole", [](ReleaseHost& h) { h.package.resize(h.package.size() - 20); },
         texts::update_signature_invalid(), ""},
        // The manifest is not signed: whoever controls it must not pass an old signed release off as new.
        {"an old release offered as a newer version",
         [](ReleaseHost& h) {
             // The signature is valid for these bytes and this key, but its trusted comment names
             // 0.0.5 while the manifest offers 9.9.9. The refusal rests on that comparison alone.
             h.version = "9.9.9";
             h.signature = h.key.sign(h.package, false, "0.0.5");
         },
         texts::update_signature_other_version("9.9.9"), ""},
        {"signed without naming a version",
         [](ReleaseHost& h) { h.signature = h.key.sign_with_comment(h.package, "versión de prueba"); },
         texts::update_signature_other_version("0.2.0"), ""},
        {"parent folder",
         [](ReleaseHost& h) {
             // Signed again after the change, so the signature passes and the refusal has to come
             // from the check of the package's entries. The same goes for the two cases below.
             h.package =
                 testing::make_package({testing::file("velmoran", "x"), testing::file("../fuera", "x")});
             h.signature = h.key.sign(h.package);
         },
         texts::update_package_unsafe_path("../fuera"), ""},
        {"absolute path",
         [](ReleaseHost& h) {
             h.package =
                 testing::make_package({testing::file("velmoran", "x"), testing::file("/tmp/fuera", "x")});
             h.signature = h.key.sign(h.package);
         },
         texts::update_package_unsafe_path("/tmp/fuera"), ""},
        {"link out",
         [](ReleaseHost& h) {
             h.package =
                 testing::make_package({testing::file("velmoran", "x"), testing::link("etc", "/etc")});
             h.signature = h.key.sign(h.package);
         },
         texts::update_package_unsafe_path("etc"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseHost host;
        c.change(host);
        const auto installed = install(deps(host));
        ASSERT_FALSE(installed);
        if (!c.error.empty())
            EXPECT_EQ(installed.error(), c.error);
        else
            EXPECT_EQ(installed.error().rfind(c.error_start, 0), 0u) << installed.error();
        // Nothing in the fixture creates root(), so its absence shows that not even the valid
        // first entry of a refused package was written there.
        EXPECT_FALSE(fs::exists(root()));
        EXPECT_TRUE(restarts().empty());
        EXPECT_FALSE(installing_->load());  // a failed install lets the next one run
    }
}

TEST_F(UpdateCommandsTest, ASecondInstallWhileOneRunsIsRefusedAtOnce) {
    ReleaseHost host;
    host.hold_package = true;
    auto first = asio::co_spawn(runtime_.executor(), install_update(deps(host)), asio::use_future);
    // From here on the first install is known to be in its download and to hold the flag. Without
    // this wait the second call could get ahead and be the one that runs.
    host.wait_for_package_request();

    const auto second = install(deps(host));
    // EXPECT, not ASSERT: returning here would skip release() and leave the first install waiting
    // for its package.
    EXPECT_EQ(second.ok() ? "" : second.error(), texts::update_in_progress());
    host.release();
    const auto finished = first.get();
    EXPECT_EQ(finished.ok() ? "" : finished.error(), kStillRunning);
    EXPECT_EQ(restarts().size(), 1u);
    EXPECT_EQ(host.paths().size(), 2u);  // the refused call asked nothing
}

TEST_F(UpdateCommandsTest, FailuresBeforeTheDownloadReachThePageAsTheirText) {
    const qv::testing::ClosedPort closed;
    const ReleaseHost host;
    HttpTarget missing([](const CapturedRequest&) { return HttpTarget::answer(404, "Not Found"); });
    HttpTarget garbled([](const CapturedRequest&) { return http_answer("<html>"); });
    struct Case {
        const char* name;
        UpdateDeps deps;
        std::string error_start;
    };
    auto settings_missing = deps(host);
    settings_missing.settings = []() -> Result<shell::UpdaterSettings> {
        return fail("falta el ajuste update_host");
    };
    // The garbled host answers 200, so the failure comes from reading the body, not from the
    // status. The last case shows that an unusable key stops even a check, which downloads no
    // package.
    const Case cases[] = {
        {"unreachable", deps("http://127.0.0.1:" + std::to_string(closed.port()) + "/d", host.key.setting()),
         texts::update_check_failed("")},
        {"not found", deps(missing.url("/d"), host.key.setting()),
         texts::update_check_failed(texts::update_server_status(404))},
        {"not a manifest", deps(garbled.url("/d"), host.key.setting()), texts::update_manifest_invalid("")},
        {"settings", settings_missing, "falta el ajuste update_host"},
        {"key", deps(host.endpoint(), "no es una clave"), texts::update_setting_invalid("update_public_key")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both commands must fail with the same text. The five installs share one flag, so each
        // failure has to clear it, or the next would answer that an update is in progress.
        for (const bool installing : {false, true}) {
            const auto answer = installing ? install(c.deps) : check(c.deps);
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().rfind(c.error_start, 0), 0u) << answer.error();
        }
    }
    EXPECT_FALSE(fs::exists(root()));
}

}  // namespace
}  // namespace qv::updater
