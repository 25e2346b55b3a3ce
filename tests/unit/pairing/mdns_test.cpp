#include "pairing/mdns.hpp"

#include <signal.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pairing/local_address.hpp"
#include "unit/pairing/dns_wire.hpp"
#include "unit/pairing/private_network.hpp"

namespace qv::pairing {
namespace {

using namespace std::chrono_literals;
using test_support::DnsReader;
using test_support::DnsRecord;
using test_support::kTypeA;
using test_support::kTypePtr;
using test_support::kTypeSrv;
using test_support::kTypeTxt;
using test_support::make_query;

TEST(MdnsService, NamesTheHostAfterTheLastOctet) {
    struct Case {
        const char* address;
        const char* host;  // nullptr: refused
    };
    const Case cases[] = {
        {"192.168.1.20", "velmoran-20.local."},
        {"192.168.2.20", "velmoran-20.local."},  // another hub, same last octet: same host name
        {"127.0.0.1", "velmoran-1.local."},      // offline
        {"10.0.0.0", "velmoran-0.local."},
        {"255.255.255.255", "velmoran-255.local."},
        {"", nullptr},
        {"::1", nullptr},
        {"192.168.1", nullptr},
        {"192.168.1.20 ", nullptr},
        {"192.168.1.256", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto service = make_mdns_service(c.address, 1430);
        if (c.host == nullptr) {
            EXPECT_FALSE(service.has_value());
            // Refused before any socket is opened, so this needs no private network.
            EXPECT_EQ(advertise_mdns(c.address, 1430), nullptr);
            continue;
        }
        ASSERT_TRUE(service.has_value());
        const MdnsService expected{
            .service_type = "_velmoran._tcp.local.",
            .instance_name = "velmoran._velmoran._tcp.local.",
            .host_name = c.host,
            .address = c.address,
            .port = 1430,
            .txt = "path=/",
            .host_ttl = 120s,
            .other_ttl = 4500s,
        };
        EXPECT_EQ(*service, expected);
    }
}

// A socket on the mDNS port and group over loopback, as another responder or a browser would have:
// queries sent from port 5353 get multicast answers with the records' real lifetimes.
class MdnsListener {
  public:
    MdnsListener() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(5353);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
        ip_mreq membership{};
        ::inet_pton(AF_INET, "224.0.0.251", &membership.imr_multiaddr);
        ::inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
        ok_ = ok_ && ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
        ok_ = ok_ && ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &membership.imr_interface,
                                  sizeof membership.imr_interface) == 0;
    }
    ~MdnsListener() { ::close(fd_); }
    bool ok() const { return ok_; }

    void ask(const std::string& name, std::uint16_t type) {
        const auto query = make_query(name, type);
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(5353);
        ::inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
        ::sendto(fd_, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    }

    // The records of the responses that arrive within `wait` (queries, ours included, are skipped).
    std::vector<DnsRecord> answers(std::chrono::milliseconds wait) {
        std::vector<DnsRecord> out;
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, static_cast<int>(wait.count())) > 0) {
            std::vector<std::uint8_t> buffer(9000);
            const auto n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            buffer.resize(static_cast<std::size_t>(n));
            const auto message = DnsReader(buffer).message();
            EXPECT_TRUE(message.has_value()) << "a datagram that is not a DNS message";
            if (!message || !message->is_response) continue;
            out.insert(out.end(), message->records.begin(), message->records.end());
            wait = 0ms;  // drain what is already there, then return
        }
        return out;
    }

  private:
    int fd_ = -1;
    bool ok_ = false;
};

using RecordKey = std::pair<std::string, std::uint16_t>;

// Standard output and error of this process go to a file for a while, to show nothing is printed.
class CapturedOutput {
  public:
    CapturedOutput() {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = ::dup(1);
        saved_err_ = ::dup(2);
        const int file = ::open(kPath, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        ::dup2(file, 1);
        ::dup2(file, 2);
        ::close(file);
    }
    // Restores the streams and answers what was written meanwhile.
    std::string finish() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_out_, 1);
        ::dup2(saved_err_, 2);
        ::close(saved_out_);
        ::close(saved_err_);
        std::ifstream in(kPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    static constexpr const char* kPath = "/run/qv-captured-output";  // /run is private here
    int saved_out_ = -1;
    int saved_err_ = -1;
};

TEST(AdvertiseMdns, AnswersForTheServiceWithItsLifetimesAndWithdrawsIt) {
    QV_RUN_IN_PRIVATE_NETWORK();
    MdnsListener listener;
    ASSERT_TRUE(listener.ok());
    const std::map<RecordKey, std::pair<std::uint32_t, std::string>> expected = {
        {{"_services._dns-sd._udp.local.", kTypePtr}, {4500, "_velmoran._tcp.local."}},
        {{"_velmoran._tcp.local.", kTypePtr}, {4500, "velmoran._velmoran._tcp.local."}},
        {{"velmoran._velmoran._tcp.local.", kTypeSrv}, {120, "0 0 1430 velmoran-1.local."}},
        {{"velmoran._velmoran._tcp.local.", kTypeTxt}, {4500, "path=/"}},
        {{"velmoran-1.local.", kTypeA}, {120, "127.0.0.1"}},
    };

    CapturedOutput output;
    auto advertisement = advertise_mdns("127.0.0.1", 1430);
    std::map<RecordKey, std::pair<std::uint32_t, std::string>> live;
    std::vector<DnsRecord> unexpected;
    // Queries are repeated because unique records are answered only once probing is over; the bound
    // only stops a broken responder from hanging the test.
    for (int round = 0; advertisement && round < 40 && live.size() < expected.size(); ++round) {
        for (const auto& [key, value] : expected) listener.ask(key.first, key.second);
        for (const auto& r : listener.answers(500ms)) {
            if (expected.count({r.name, r.type}) == 0)
                unexpected.push_back(r);
            else
                live[{r.name, r.type}] = {r.ttl, r.data};
        }
    }
    std::map<RecordKey, std::uint32_t> withdrawn;
    advertisement.reset();
    for (int round = 0; round < 20 && withdrawn.size() < expected.size(); ++round) {
        for (const auto& r : listener.answers(500ms)) {
            if (r.ttl == 0) withdrawn[{r.name, r.type}] = 0;
        }
    }
    const auto printed = output.finish();

    EXPECT_EQ(live, expected);
    for (const auto& r : unexpected) ADD_FAILURE() << "unexpected record " << r.name << " type " << r.type;
    std::map<RecordKey, std::uint32_t> all_withdrawn;
    for (const auto& [key, value] : expected) all_withdrawn[key] = 0;
    EXPECT_EQ(withdrawn, all_withdrawn);
    EXPECT_EQ(printed, "");
}

// Two hubs on one network share the instance name, and the host name too when their addresses end
// alike. A newcomer must not take the first hub's service off the network.
TEST(AdvertiseMdns, ASecondHubLeavesTheFirstInPlace) {
    QV_RUN_IN_PRIVATE_NETWORK();
    struct Case {
        const char* second_address;
        std::uint16_t second_port;
        const char* second_host;
    };
    const Case cases[] = {
        {"127.0.0.2", 1430, "velmoran-2.local."},  // another host name: the service location differs
        {"127.0.1.1", 1431, "velmoran-1.local."},  // the same host name with another address
    };
    MdnsListener listener;
    ASSERT_TRUE(listener.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second_address);
        auto first = advertise_mdns("127.0.0.1", 1430);
        ASSERT_NE(first, nullptr);
        // Bounds only keep a broken responder from hanging the test.
        auto wait_for = [&](const std::string& name, std::uint16_t type, const std::string& data, bool ask) {
            for (int round = 0; round < 40; ++round) {
                if (ask) listener.ask(name, type);
                for (const auto& r : listener.answers(500ms)) {
                    if (r.name == name && r.type == type && r.data == data && r.ttl > 0) return true;
                }
            }
            return false;
        };
        ASSERT_TRUE(wait_for("velmoran-1.local.", kTypeA, "127.0.0.1", false));
        auto second = advertise_mdns(c.second_address, c.second_port);
        ASSERT_NE(second, nullptr);
        const auto second_srv = "0 0 " + std::to_string(c.second_port) + " " + c.second_host;
        ASSERT_TRUE(wait_for("velmoran._velmoran._tcp.local.", kTypeSrv, second_srv, false));
        second.reset();

        EXPECT_TRUE(wait_for("velmoran._velmoran._tcp.local.", kTypeSrv, "0 0 1430 velmoran-1.local.", true));
        EXPECT_TRUE(wait_for("velmoran-1.local.", kTypeA, "127.0.0.1", true));
        first.reset();
        listener.answers(500ms);  // the goodbyes
    }
}

}  // namespace
}  // namespace qv::pairing

namespace qv::pairing {
namespace {

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t spawn(std::vector<std::string> argv, const std::string& log) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int out = ::open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// A system D-Bus and avahi-daemon of this network namespace only, on its private /run: the daemon a
// desktop would browse with, without touching the machine's own bus or network.
class PrivateAvahi {
  public:
    static constexpr const char* kDir = "/run/qv-avahi";

    PrivateAvahi() {
        for (const char* dir : {"/run/dbus", "/run/avahi-daemon", kDir}) ::mkdir(dir, 0755);
        // Everyone may own and call anything: only this test's processes can reach this bus, and no
        // service directories are listed, so nothing is started on demand.
        write_file(std::string(kDir) + "/bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)");
        write_file(std::string(kDir) + "/avahi-daemon.conf", R"([server]
host-name=qv-browser
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
[wide-area]
enable-wide-area=no
[publish]
disable-publishing=yes
[reflector]
enable-reflector=no
)");
        bus_ = spawn({"dbus-daemon", std::string("--config-file=") + kDir + "/bus.conf", "--nofork",
                      "--nopidfile", "--nosyslog"},
                     std::string(kDir) + "/dbus.log");
        struct stat ignored {};
        for (int i = 0; i < 100 && ::stat("/run/dbus/system_bus_socket", &ignored) != 0; ++i)
            std::this_thread::sleep_for(50ms);
        avahi_ = spawn({"avahi-daemon", "-f", std::string(kDir) + "/avahi-daemon.conf", "--no-drop-root",
                        "--no-chroot", "--no-rlimits", "--no-proc-title"},
                       std::string(kDir) + "/avahi.log");
    }
    ~PrivateAvahi() {
        for (const pid_t pid : {avahi_, bus_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

    static std::string logs() {
        return "dbus-daemon:\n" + read_file(std::string(kDir) + "/dbus.log") + "avahi-daemon:\n" +
               read_file(std::string(kDir) + "/avahi.log");
    }

  private:
    pid_t bus_ = -1;
    pid_t avahi_ = -1;
};

// The resolved lines ("=;…") that avahi-browse prints for the service type.
std::set<std::string> browse(std::string& everything) {
    std::set<std::string> resolved;
    FILE* pipe = ::popen("avahi-browse --resolve --parsable --terminate _velmoran._tcp 2>&1", "r");
    if (pipe == nullptr) return resolved;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        everything += text;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.rfind("=;", 0) == 0) resolved.insert(text);
    }
    ::pclose(pipe);
    return resolved;
}

TEST(AdvertiseMdns, IsResolvedByAvahi) {
    QV_RUN_IN_PRIVATE_NETWORK();
    PrivateAvahi avahi;
    const auto address = local_ipv4();
    ASSERT_EQ(address, "127.0.0.1");
    const auto advertisement = advertise_mdns(address, 1430);
    ASSERT_NE(advertisement, nullptr);

    std::set<std::string> resolved;
    std::string everything;
    // The daemon takes a moment to start and to resolve; the bound only keeps a failure from hanging.
    for (int attempt = 0; attempt < 40 && resolved.empty(); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(250ms);
        everything.clear();
        resolved = browse(everything);
    }
    const std::set<std::string> expected = {
        R"(=;lo;IPv4;velmoran;_velmoran._tcp;local;velmoran-1.local;127.0.0.1;1430;"path=/")"};
    EXPECT_EQ(resolved, expected) << "avahi-browse said:\n" << everything << PrivateAvahi::logs();
}

}  // namespace
}  // namespace qv::pairing
