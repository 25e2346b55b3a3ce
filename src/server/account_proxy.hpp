// The account routes of the local account service, carried on the hub's own port. The service listens on
// loopback only; a phone on the network knows one address (the hub's), so the hub passes the service's
// auth, REST, realtime, storage and functions requests through to it, bodies streamed both ways. Phones on
// these routes are held to limits of their own (connections and requests per address, the service's body
// sizes) and leave the count of connections that have not logged in to the phone protocol.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/pre_login_gate.hpp"
#include "util/line_throttle.hpp"

namespace qv::server {

namespace asio = boost::asio;

// Where `scripts/account-service` starts the local service.
inline constexpr std::uint16_t kLocalAccountPort = 54321;

// Connections on the account routes from one address, and from all together (realtime sockets included).
inline constexpr std::size_t kAccountPerPeerMax = 24;
inline constexpr std::size_t kAccountTotalMax = 128;
// Requests per address: a burst (a page load signs in, reads a deck and fetches a picture per button),
// then a steady rate well above what a person's taps and edits cause, far below a flood.
inline constexpr std::size_t kAccountRequestBurst = 300;
inline constexpr double kAccountRequestsPerSecond = 30.0;
// The largest body any account route takes: a stored file (10 MiB) with its form framing.
inline constexpr std::size_t kAccountBodyMax = (std::size_t{10} << 20) + (std::size_t{64} << 10);

struct AccountProxyLimits {
    std::size_t per_peer = kAccountPerPeerMax;
    std::size_t total = kAccountTotalMax;
    std::size_t request_burst = kAccountRequestBurst;
    double requests_per_second = kAccountRequestsPerSecond;
    // From a request's header to the service's answer's header (the service itself gives up at 60 s).
    std::chrono::milliseconds answer_wait{90'000};
    // A realtime socket with nothing passing either way for this long is closed (the client beats every 25
    // s).
    std::chrono::milliseconds tunnel_idle{120'000};
};

struct AccountProxyOptions {
    std::string upstream_host = "127.0.0.1";
    std::uint16_t upstream_port = kLocalAccountPort;
    AccountProxyLimits limits;
};

// Whether the path of `target` is one of the routes carried to the account service.
bool is_account_route(std::string_view target);

class AccountProxy;

// One connection's place among the account connections, from its first account request to its end.
// Empty until then. Move-only.
class AccountSlot {
  public:
    AccountSlot() = default;
    AccountSlot(AccountSlot&& other) noexcept;
    AccountSlot& operator=(AccountSlot&& other) noexcept;
    AccountSlot(const AccountSlot&) = delete;
    AccountSlot& operator=(const AccountSlot&) = delete;
    ~AccountSlot();

    explicit operator bool() const { return proxy_ != nullptr; }

  private:
    friend class AccountProxy;
    AccountSlot(std::shared_ptr<AccountProxy> proxy, std::string peer);
    void leave();

    std::shared_ptr<AccountProxy> proxy_;
    std::string peer_;
};

class AccountProxy : public std::enable_shared_from_this<AccountProxy> {
  public:
    using Sink = std::function<void(std::string_view)>;
    using Request = boost::beast::http::request_parser<boost::beast::http::string_body>;

    static std::shared_ptr<AccountProxy> make(AccountProxyOptions options, Sink err);

    // Carries the request whose header `parser` has read from `stream` (its body not yet read) and the
    // service's answer. The connection's pre-login pass gives way to an account slot at its first account
    // request. True when the connection may go on with its next request; false when it must end (a
    // refusal, a failure, or a realtime socket that has ended).
    asio::awaitable<bool> carry(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                                Request& parser, PreLoginPass& pass, AccountSlot& slot);

    const AccountProxyLimits& limits() const { return options_.limits; }
    std::size_t connections() const;
    std::size_t connections_from(const std::string& peer) const;

  private:
    friend class AccountSlot;
    AccountProxy(AccountProxyOptions options, Sink err);

    std::optional<AccountSlot> admit(const std::string& peer);
    bool take_request(const std::string& peer);
    void leave(const std::string& peer);

    struct Peer {
        std::size_t connections = 0;
        double tokens = 0;
        std::chrono::steady_clock::time_point refilled;
    };

    AccountProxyOptions options_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Peer> peers_;
    std::size_t total_ = 0;
    LineThrottle lines_;
};

}  // namespace qv::server
