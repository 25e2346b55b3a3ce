// Connections that have not logged in. Any host on the network may open them without a token, so they
// are counted per peer address and in all, held to short time limits and a small message size, and
// every closure for these reasons leaves a (throttled) line on standard error. A phone that has logged
// in or been paired leaves the count and none of this applies to it any more.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/line_throttle.hpp"

namespace qv::server {

// From the WebSocket upgrade to the hello.
inline constexpr std::chrono::milliseconds kHelloLimit{10'000};
// From the first bytes of a message to its last, while the phone has not logged in (the hello limit
// covers the time before the hello; this one also covers a phone waiting for the desktop's answer).
inline constexpr std::chrono::milliseconds kPreLoginMessageLimit{5'000};
// A hello is a few hundred bytes; the largest message allowed before login. After login a phone may send
// far larger ones (button edits carry images as text).
inline constexpr std::size_t kPreLoginMessageMax = 4096;
// Connections without a login from one address, and from all addresses together: HTTP connections
// (which never log in) and phones before their hello or while their pairing waits. Beyond these, new
// connections are closed at once.
inline constexpr std::size_t kPreLoginPerPeerMax = 32;
inline constexpr std::size_t kPreLoginTotalMax = 256;

struct PreLoginLimits {
    std::chrono::milliseconds hello = kHelloLimit;
    std::chrono::milliseconds message = kPreLoginMessageLimit;
    std::size_t message_max = kPreLoginMessageMax;
    std::size_t per_peer = kPreLoginPerPeerMax;
    std::size_t total = kPreLoginTotalMax;
};

class PreLoginGate;

// One connection's place in the count, from its acceptance until its login or its end, whichever comes
// first. Move-only.
class PreLoginPass {
  public:
    PreLoginPass(PreLoginPass&& other) noexcept;
    PreLoginPass& operator=(PreLoginPass&& other) noexcept;
    PreLoginPass(const PreLoginPass&) = delete;
    PreLoginPass& operator=(const PreLoginPass&) = delete;
    ~PreLoginPass();

    // The connection has logged in: it no longer counts.
    void release();

    const std::string& peer() const { return peer_; }
    const PreLoginLimits& limits() const;
    // Writes the line for a connection closed because it overstayed or sent too much.
    void note_hello_late() const;
    void note_message_late() const;
    void note_message_too_large() const;

  private:
    friend class PreLoginGate;
    PreLoginPass(std::shared_ptr<PreLoginGate> gate, std::string peer);

    std::shared_ptr<PreLoginGate> gate_;
    std::string peer_;
};

class PreLoginGate : public std::enable_shared_from_this<PreLoginGate> {
  public:
    using Sink = std::function<void(std::string_view)>;

    static std::shared_ptr<PreLoginGate> make(PreLoginLimits limits, Sink err);

    // A pass for a new connection from `peer` (an address text), or nothing when that peer or everyone
    // is at the cap; the refusal's line has then been written.
    std::optional<PreLoginPass> admit(const std::string& peer);

    const PreLoginLimits& limits() const { return limits_; }
    std::size_t waiting() const;
    std::size_t waiting_from(const std::string& peer) const;

  private:
    friend class PreLoginPass;
    PreLoginGate(PreLoginLimits limits, Sink err);
    void leave(const std::string& peer);
    void note(std::string_view kind, std::string line);

    PreLoginLimits limits_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::size_t> by_peer_;
    std::size_t total_ = 0;
    LineThrottle lines_;
};

}  // namespace qv::server
