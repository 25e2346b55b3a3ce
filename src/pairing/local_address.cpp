#include "pairing/local_address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::pairing {

namespace {

// Connecting a UDP socket only fixes its peer, so the system picks the route and the local address
// without a packet leaving. TEST-NET-1 goes through the default route like any public address but
// names no real host.
constexpr const char* kRouteProbeTarget = "192.0.2.1";
constexpr unsigned short kRouteProbePort = 80;
constexpr const char* kLoopback = "127.0.0.1";

class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

std::string address_text(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return {};
    return text;
}

// A network without a way to the internet (a home network whose router is down, two machines on a cable)
// still has phones: the first IPv4 address of an interface that is up, not loopback and not link-local.
std::string first_interface_address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string found;
    for (const ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const auto& address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        const auto host = ntohl(address.s_addr);
        if ((host >> 16) == 0xA9FE) continue;  // 169.254.0.0/16: made up by the host alone, rarely reachable
        found = address_text(address);
    }
    ::freeifaddrs(list);
    return found;
}

std::string default_route_address() {
    // An IPv4 socket can only ever report an IPv4 local address.
    Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.fd() < 0) return {};

    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(sock.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return {};

    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(kRouteProbePort);
    ::inet_pton(AF_INET, kRouteProbeTarget, &probe.sin_addr);
    if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&probe), sizeof probe) != 0) return {};

    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(sock.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET)
        return {};
    return address_text(local.sin_addr);
}

}  // namespace

std::string local_ipv4() {
    if (auto routed = default_route_address(); !routed.empty()) return routed;
    if (auto any = first_interface_address(); !any.empty()) return any;
    return kLoopback;
}

}  // namespace qv::pairing
