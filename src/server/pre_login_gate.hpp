// Connections that have not logged in. Any host on the network may open them without a token, so they
// are counted per peer address and in all, held to short time limits and a small message size, and
// every closure for these reasons leaves a (throttled) line on standard error. A phone that has logged
// in or been paired leaves the count and none of this applies to it any more.
//
// When every place is taken, a newcomer from an address holding fewer places than the address holding
// the most takes the oldest place of the latter, whose connection is closed: a few hosts that fill the
// house with slow connections cannot keep out a paired phone reconnecting, or a liveness probe, from
// an address of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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
// An HTTP request's head must have arrived this long after the connection opened or after the previous
// answer went out; a kept-alive connection that asks nothing more in that time is closed too.
inline constexpr std::chrono::milliseconds kRequestHeadLimit{5'000};
// And its body (a workflow's callback, a few kilobytes) this long after its head.
inline constexpr std::chrono::milliseconds kRequestBodyLimit{10'000};

struct PreLoginLimits {
    std::chrono::milliseconds hello = kHelloLimit;
    std::chrono::milliseconds message = kPreLoginMessageLimit;
    std::size_t message_max = kPreLoginMessageMax;
    std::size_t per_peer = kPreLoginPerPeerMax;
    std::size_t total = kPreLoginTotalMax;
    std::chrono::milliseconds request_head = kRequestHeadLimit;
    std::chrono::milliseconds request_body = kRequestBodyLimit;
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

    // How to close this pass's connection should a newcomer take its place (see above); replaces the
    // previous one. Called from whichever thread admits the newcomer, never under the gate's lock, and
    // at most once; by then the place is already free. Nothing is called once the pass is released.
    void on_taken(std::function<void()> close);

    const std::string& peer() const { return peer_; }
    const PreLoginLimits& limits() const;
    // Writes the line for a connection closed because it overstayed or sent too much.
    void note_hello_late() const;
    void note_message_late() const;
    void note_message_too_large() const;

  private:
    friend class PreLoginGate;
    PreLoginPass(std::shared_ptr<PreLoginGate> gate, std::string peer, std::uint64_t id);

    std::shared_ptr<PreLoginGate> gate_;
    std::string peer_;
    std::uint64_t id_ = 0;
};

class PreLoginGate : public std::enable_shared_from_this<PreLoginGate> {
  public:
    using Sink = std::function<void(std::string_view)>;

    static std::shared_ptr<PreLoginGate> make(PreLoginLimits limits, Sink err);

    // A pass for a new connection from `peer` (an address text), or nothing when that peer is at its cap,
    // or when everyone is and no address holds more places than this one; the refusal's line has then
    // been written. A place taken from another connection also leaves a line.
    std::optional<PreLoginPass> admit(const std::string& peer);

    const PreLoginLimits& limits() const { return limits_; }
    std::size_t waiting() const;
    std::size_t waiting_from(const std::string& peer) const;

  private:
    friend class PreLoginPass;
    struct Place {
        std::uint64_t id;
        std::function<void()> close;
    };

    PreLoginGate(PreLoginLimits limits, Sink err);
    void leave(const std::string& peer, std::uint64_t id);
    void set_close(const std::string& peer, std::uint64_t id, std::function<void()> close);
    void note(std::string_view kind, std::string line);

    PreLoginLimits limits_;
    mutable std::mutex mutex_;
    // Per peer, its places in the order they were taken.
    std::unordered_map<std::string, std::deque<Place>> by_peer_;
    std::size_t total_ = 0;
    std::uint64_t next_id_ = 0;
    LineThrottle lines_;
};

}  // namespace qv::server
