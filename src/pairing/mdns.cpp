/*
 * Announces the hub over mDNS from a thread of its own. advertise_mdns checks the address, opens
 * the multicast socket and an eventfd, publishes the records and starts the thread last; a failed
 * step returns null and releases what was already made. The thread alternates between waiting on
 * both descriptors and stepping the responder, which reads queries and sends what is due.
 * Destroying the advertisement signals the eventfd and joins the thread, so the records are
 * withdrawn while the socket is still open.
 */
#include "pairing/mdns.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "pairing/mdns_responder.h"

namespace qv::pairing {

namespace {

constexpr std::string_view kServiceType = "_velmoran._tcp.local.";
constexpr std::string_view kInstanceLabel = "velmoran";
constexpr std::string_view kTxt = "path=/";
constexpr std::chrono::seconds kHostTtl{120};
constexpr std::chrono::seconds kOtherTtl{4500};
constexpr const char* kMdnsGroup = "224.0.0.251";
constexpr std::uint16_t kMdnsPort = 5353;

// Absolute names in text form: labels of 1 to 63 bytes, at most 255 bytes on the wire.
bool is_dns_name(std::string_view name) {
    // On the wire each dot becomes a length byte and a zero byte ends the name, hence size + 1:
    // "velmoran-20.local." is 18 characters and 19 bytes.
    if (name.size() < 2 || name.back() != '.' || name.size() + 1 > 255) return false;
    std::size_t start = 0;
    while (start < name.size()) {
        // The name ends in a dot, so this search cannot fail; two dots in a row give a length of 0
        // and are refused below.
        const auto dot = name.find('.', start);
        const auto length = dot - start;
        if (length == 0 || length > 63) return false;
        start = dot + 1;
    }
    return true;
}

std::optional<in_addr> parse_ipv4(std::string_view address) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(address);
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return std::nullopt;
    return parsed;
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The source is left with -1, so its destructor closes nothing and the descriptor is closed
    // once.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The standard mDNS port and group on the interface of `interface`. Other responders on this machine
// (a system daemon) share the port: every member of the group receives each multicast datagram.
Fd open_mdns_socket(in_addr interface) {
    // Non-blocking because a step reads until no datagram is left; a blocking read at that point
    // would hold the thread and keep it from noticing the stop signal.
    Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return Fd();
    const int on = 1;
    // Both options must be set before bind, or the bind fails while another responder holds the
    // port.
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
        return Fd();
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(kMdnsPort);
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return Fd();

    ip_mreq membership{};
    ::inet_pton(AF_INET, kMdnsGroup, &membership.imr_multiaddr);
    membership.imr_interface = interface;
    // Replies leave through the advertised interface only, with the hop limit mDNS requires, and reach
    // the other responders of this machine too.
    const unsigned char ttl = 255;
    const unsigned char loop = 1;
    if (::setsockopt(sock.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0 ||
        ::setsockopt(sock.get(), IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) != 0 ||
        ::setsockopt(sock.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        ::setsockopt(sock.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0)
        return Fd();
    return sock;
}

int poll_timeout_ms(long wait_us) {
    if (wait_us <= 0) return 0;
    // Rounded up so that poll does not wake before the work is due: 1500 us becomes 2 ms, and 1 us
    // becomes 1 ms rather than a 0 that would make the loop spin.
    const long ms = (wait_us + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

struct MdnsAdvertisement::Parts {
    Fd socket;
    Fd stop;  // an eventfd: written once to end the responder thread
    qv_mdns_responder* responder = nullptr;
};

std::optional<MdnsService> make_mdns_service(std::string_view address, std::uint16_t port) {
    const auto ip = parse_ipv4(address);
    if (!ip) return std::nullopt;
    const std::uint32_t last_octet = ntohl(ip->s_addr) & 0xffu;
    MdnsService service{
        .service_type = std::string(kServiceType),
        .instance_name = std::string(kInstanceLabel) + "." + std::string(kServiceType),
        .host_name = "velmoran-" + std::to_string(last_octet) + ".local.",
        .address = std::string(address),
        .port = port,
        .txt = std::string(kTxt),
        .host_ttl = kHostTtl,
        .other_ttl = kOtherTtl,
    };
    for (const auto* name : {&service.service_type, &service.instance_name, &service.host_name}) {
        if (!is_dns_name(*name)) return std::nullopt;
    }
    return service;
}

MdnsAdvertisement::MdnsAdvertisement(MdnsService service, std::unique_ptr<Parts> parts)
    : service_(std::move(service)), parts_(std::move(parts)) {}

MdnsAdvertisement::~MdnsAdvertisement() {
    // A started thread still uses parts_, so it has to be joined before the members are destroyed.
    // With no thread, publishing or starting it failed, and the responder is released here without
    // sending anything.
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(parts_->stop.get(), &one, sizeof one);
        thread_.join();  // the thread withdraws the records and releases the responder
    } else if (parts_->responder != nullptr) {
        qv_mdns_responder_free(parts_->responder);
    }
}

void MdnsAdvertisement::run() {
    long wait_us = 0;  // the first announcements go out at once
    for (;;) {
        pollfd fds[2] = {{parts_->socket.get(), POLLIN, 0}, {parts_->stop.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, poll_timeout_ms(wait_us));
        // An interrupted poll goes on to a step with nothing to read, which also renews the wait;
        // other errors end the loop.
        if (ready < 0 && errno != EINTR) break;
        // Checked before the socket, so steady network traffic cannot delay the stop.
        if (ready > 0 && fds[1].revents != 0) break;
        // A pending socket error counts as readable because reading clears it; left alone, it
        // would make each following poll return at once.
        const bool readable = ready > 0 && (fds[0].revents & (POLLIN | POLLERR)) != 0;
        // A failed send (the interface went away) is tried again at the next announcement.
        (void)qv_mdns_responder_step(parts_->responder, parts_->socket.get(), readable ? 1 : 0, &wait_us);
    }
    // Needs the socket still open to send the withdrawal; parts_ closes it later. The call also
    // frees the responder, so the pointer is cleared next.
    qv_mdns_responder_close(parts_->responder, parts_->socket.get());
    parts_->responder = nullptr;
}

std::shared_ptr<MdnsAdvertisement> advertise_mdns(std::string_view address, std::uint16_t port) {
    const auto ip = parse_ipv4(address);
    auto service = make_mdns_service(address, port);
    if (!ip || !service) return nullptr;
    Fd socket = open_mdns_socket(*ip);
    Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (socket.get() < 0 || stop.get() < 0) return nullptr;
    qv_mdns_responder* responder = qv_mdns_responder_new(ip->s_addr);
    if (responder == nullptr) return nullptr;
    // From here on the advertisement owns the responder and releases it however this ends.
    std::shared_ptr<MdnsAdvertisement> advertisement(new MdnsAdvertisement(
        std::move(*service), std::unique_ptr<MdnsAdvertisement::Parts>(new MdnsAdvertisement::Parts{
                                 std::move(socket), std::move(stop), responder})));
    const auto& s = advertisement->service_;
    // The C strings point into the advertisement's own copy, because `service` has been moved from
    // by now.
    const qv_mdns_service record{
        .service_type = s.service_type.c_str(),
        .instance_name = s.instance_name.c_str(),
        .host_name = s.host_name.c_str(),
        .address = ip->s_addr,
        .port = s.port,
        .txt = s.txt.c_str(),
        .host_ttl = static_cast<unsigned long>(s.host_ttl.count()),
        .other_ttl = static_cast<unsigned long>(s.other_ttl.count()),
    };
    // Publishing comes before the thread starts, since the responder must not be used from two
    // threads. Returning null here destroys the advertisement, whose destructor frees the
    // responder.
    if (qv_mdns_responder_publish(advertisement->parts_->responder, &record) != 0) return nullptr;
    try {
        // The thread gets a plain pointer: a shared one would keep the advertisement alive, and
        // the destructor that stops the thread would never run.
        advertisement->thread_ = std::thread(&MdnsAdvertisement::run, advertisement.get());
    } catch (const std::exception&) {
        return nullptr;
    }
    return advertisement;
}

}  // namespace qv::pairing
