// The hub's mDNS (DNS-SD) advertisement, so phones on the local network can find it without typing an
// address: instance "velmoran" of "_velmoran._tcp.local." on a host named after the local address.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qv::pairing {

struct MdnsService {
    std::string service_type;
    std::string instance_name;  // full: the instance label, ".", the service type
    std::string host_name;
    std::string address;  // dotted IPv4
    std::uint16_t port = 0;
    std::string txt;                    // the one TXT entry, "key=value"
    std::chrono::seconds host_ttl{0};   // address and service location
    std::chrono::seconds other_ttl{0};  // pointers and TXT
    bool operator==(const MdnsService&) const = default;
};

// The record for `address` (dotted IPv4) and `port`; nothing when the address is not IPv4 or a name
// would not be a valid DNS name.
std::optional<MdnsService> make_mdns_service(std::string_view address, std::uint16_t port);

// A running responder with the service registered: it announces the service, answers queries for the
// service type, the instance and the host name on its own thread, and withdraws the records when
// destroyed. Nothing else talks to it.
class MdnsAdvertisement {
  public:
    ~MdnsAdvertisement();
    MdnsAdvertisement(const MdnsAdvertisement&) = delete;
    MdnsAdvertisement& operator=(const MdnsAdvertisement&) = delete;

    const MdnsService& service() const { return service_; }

  private:
    friend std::shared_ptr<MdnsAdvertisement> advertise_mdns(std::string_view address, std::uint16_t port);
    struct Parts;
    MdnsAdvertisement(MdnsService service, std::unique_ptr<Parts> parts);
    void run();

    MdnsService service_;
    std::unique_ptr<Parts> parts_;
    std::thread thread_;
};

// Nothing when any step fails (no socket, an invalid record, a refused registration); the hub works
// without the advertisement. Never prints or reports anything.
std::shared_ptr<MdnsAdvertisement> advertise_mdns(std::string_view address, std::uint16_t port);

}  // namespace qv::pairing
