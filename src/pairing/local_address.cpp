#include "pairing/local_address.hpp"

#include <arpa/inet.h>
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

}  // namespace

std::string local_ipv4() {
    // An IPv4 socket can only ever report an IPv4 local address.
    Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.fd() < 0) return kLoopback;

    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(sock.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return kLoopback;

    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(kRouteProbePort);
    ::inet_pton(AF_INET, kRouteProbeTarget, &probe.sin_addr);
    if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&probe), sizeof probe) != 0) return kLoopback;

    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(sock.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET)
        return kLoopback;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return kLoopback;
    return text;
}

}  // namespace qv::pairing
