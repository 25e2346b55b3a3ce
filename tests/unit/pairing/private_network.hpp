// Runs a test body inside a fresh network namespace (only loopback, up) and mount namespace, so that
// mDNS traffic and address probes never reach a real interface and daemons started there see a /run
// of their own. The test program runs itself again through unshare(1) with a filter for the one test.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qv::test_support {

inline constexpr const char* kPrivateNetworkVariable = "QV_TEST_PRIVATE_NETWORK";

inline bool in_private_network() {
    return std::getenv(kPrivateNetworkVariable) != nullptr;
}

// Exit status of a command line run through the shell (commands here are fixed texts).
inline int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// unshare(1) with the namespaces we need; without root, a user namespace maps us to root inside.
inline std::vector<std::string> unshare_prefix() {
    std::vector<std::string> argv = {"unshare"};
    if (::geteuid() != 0) {
        argv.push_back("--user");
        argv.push_back("--map-root-user");
    }
    argv.push_back("--net");
    argv.push_back("--mount");
    argv.push_back("--propagation");
    argv.push_back("private");
    argv.push_back("--");
    return argv;
}

inline int run_and_wait(const std::vector<std::string>& argv, bool quiet) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (quiet) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
        }
        ::setenv(kPrivateNetworkVariable, "1", 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

enum class PrivateNetwork { inside, ran_outside, unavailable, broken };

inline PrivateNetwork enter_private_network() {
    if (in_private_network()) {
        if (shell("ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo") != 0)
            return PrivateNetwork::broken;
        if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) return PrivateNetwork::broken;
        return PrivateNetwork::inside;
    }
    auto probe = unshare_prefix();
    probe.push_back("true");
    if (run_and_wait(probe, true) != 0) return PrivateNetwork::unavailable;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    char self[4096] = {};
    const auto length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return PrivateNetwork::broken;
    auto argv = unshare_prefix();
    argv.push_back(std::string(self, static_cast<std::size_t>(length)));
    argv.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
    EXPECT_EQ(run_and_wait(argv, false), 0) << "the test failed inside its private network (output above)";
    return PrivateNetwork::ran_outside;
}

}  // namespace qv::test_support

// First statement of a test whose body must run in a private network: outside, it runs the test
// again inside one and reports that run's result; inside, loopback is up (multicast routed through
// it) and /run is a private, empty tmpfs.
#define QV_RUN_IN_PRIVATE_NETWORK()                                              \
    do {                                                                         \
        switch (::qv::test_support::enter_private_network()) {                   \
            case ::qv::test_support::PrivateNetwork::inside:                     \
                break;                                                           \
            case ::qv::test_support::PrivateNetwork::ran_outside:                \
                return;                                                          \
            case ::qv::test_support::PrivateNetwork::unavailable:                \
                GTEST_SKIP() << "no private network namespace can be made here"; \
            case ::qv::test_support::PrivateNetwork::broken:                     \
                FAIL() << "could not set up the private network";                \
        }                                                                        \
    } while (false)
