#include "pairing/local_address.hpp"

#include <gtest/gtest.h>

#include "unit/pairing/private_network.hpp"

namespace qv::pairing {
namespace {

using test_support::shell;

TEST(LocalIpv4, FallsBackToLoopbackWithoutARoute) {
    QV_RUN_IN_PRIVATE_NETWORK();
    EXPECT_EQ(local_ipv4(), "127.0.0.1");
}

TEST(LocalIpv4, TakesTheAddressOfTheDefaultRoute) {
    QV_RUN_IN_PRIVATE_NETWORK();
    // Both ends of the pair stay in this namespace: the probe target is reachable only in name, and
    // nothing is sent to it anyway.
    ASSERT_EQ(
        shell("ip link add qv-a type veth peer name qv-b && ip link set qv-a up && ip link set qv-b up && "
              "ip addr add 10.77.0.5/24 dev qv-a && ip route add default via 10.77.0.1"),
        0);
    EXPECT_EQ(local_ipv4(), "10.77.0.5");
}

TEST(LocalIpv4, TakesAnInterfaceAddressWhenThereIsNoDefaultRoute) {
    QV_RUN_IN_PRIVATE_NETWORK();
    // A network with no way out (two machines on a cable): phones still reach the PC on that network. The
    // link-local address comes first and is passed over.
    ASSERT_EQ(
        shell("ip link add qv-a type veth peer name qv-b && ip link set qv-a up && ip link set qv-b up && "
              "ip addr add 169.254.3.3/16 dev qv-a && ip addr add 10.77.0.5/24 dev qv-a"),
        0);
    EXPECT_EQ(local_ipv4(), "10.77.0.5");
}

}  // namespace
}  // namespace qv::pairing
