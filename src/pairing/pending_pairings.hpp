// Pairing requests waiting for the desktop user's answer, and the road by which that answer reaches
// the phone connection that waits for it.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/one_shot.hpp"
#include "pairing/pairing_deps.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::pairing {

namespace asio = boost::asio;

// One decision, true to approve. The waiting side can tell a refusal from a desktop side that went
// away without answering, though both end the pairing the same way.
using DecisionSender = net::OneShotSender<bool>;
using DecisionReceiver = net::OneShotReceiver<bool>;

// The channel works on `executor`, the one the phone connection waits on.
std::pair<DecisionSender, DecisionReceiver> make_decision_channel(const asio::any_io_executor& executor);

// Waits, with no time limit, until the desktop answers. True only for an approval: a refusal and a
// sender dropped without a value both mean "refused".
asio::awaitable<bool> wait_for_decision(DecisionReceiver receiver);

struct PendingPairing {
    std::string device_name;   // as the phone gave it in its hello
    DecisionSender responder;  // the waiting connection holds the other end
};

// A waiting request as the desktop sees it.
struct PairingRequest {
    std::string request_id;
    std::string device_name;
    bool operator==(const PairingRequest&) const = default;
};

void serialize_pairing_request(const PairingRequest& request, JsonWriter& out);

// How many requests may wait at once. The desktop user answers them one by one; anyone who has seen the
// pairing token could otherwise fill the list (and the hub's descriptors) with requests.
inline constexpr std::size_t kPendingPairingsMax = 16;

// Request id to the waiting request. The lock is held only for one insertion, removal or copy; an
// entry that leaves the map is destroyed or handed out after the lock is released, so whatever its
// sender wakes up never runs under it.
class PendingPairings {
  public:
    explicit PendingPairings(std::size_t capacity = kPendingPairingsMax) : capacity_(capacity) {}
    PendingPairings(const PendingPairings&) = delete;
    PendingPairings& operator=(const PendingPairings&) = delete;

    // False when `capacity` requests already wait: the entry is dropped, and its waiting side hears a
    // refusal. Request ids are fresh UUIDs; should one repeat, the older request is dropped, and its
    // waiting connection hears a refusal.
    bool insert(std::string request_id, PendingPairing entry);
    std::size_t capacity() const { return capacity_; }
    // Removes the entry and hands it out; nothing when the id is not waiting.
    std::optional<PendingPairing> take(const std::string& request_id);
    // False when nothing was removed.
    bool remove(const std::string& request_id);

    // One copy per waiting request, in no particular order.
    std::vector<PairingRequest> requests() const;
    std::size_t size() const;

  private:
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, PendingPairing> entries_;
};

std::vector<PairingRequest> collect_pending_requests(const PendingPairings& pending);

// The desktop's approval (true) or refusal (false) of one waiting request: the request leaves the map,
// the decision goes to the waiting connection (dropped silently if that has gone), and the desktop
// hears "devices-changed". A request that is not waiting fails with "solicitud no encontrada" and
// nothing is sent or emitted.
Outcome answer_pairing_request(const PairingDeps& deps, const std::string& request_id, bool decision);

}  // namespace qv::pairing
