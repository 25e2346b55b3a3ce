#include "pairing/pending_pairings.hpp"

#include <chrono>

#include "platform/event_sink.hpp"
#include "transport/events.hpp"
#include "util/texts.hpp"

namespace qv::pairing {

std::pair<DecisionSender, DecisionReceiver> make_decision_channel(const asio::any_io_executor& executor) {
    return net::make_one_shot<bool>(executor);
}

asio::awaitable<bool> wait_for_decision(DecisionReceiver receiver) {
    // A pairing waits as long as the desktop user takes; the timer saturates at the clock's end.
    const auto received = co_await receiver.receive_for(std::chrono::steady_clock::duration::max());
    co_return received.end == net::OneShotReceived<bool>::End::received&& received.value == true;
}

void serialize_pairing_request(const PairingRequest& request, JsonWriter& out) {
    out.begin_object()
        .member("request_id", request.request_id)
        .member("device_name", request.device_name)
        .end_object();
}

bool PendingPairings::insert(std::string request_id, PendingPairing entry) {
    // Whatever is dropped here is destroyed after the lock guard, with this function's locals.
    std::optional<PendingPairing> dropped;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(request_id);
    if (it != entries_.end()) {
        dropped.emplace(std::move(it->second));
        it->second = std::move(entry);
        return true;
    }
    if (entries_.size() >= capacity_) {
        dropped.emplace(std::move(entry));
        return false;
    }
    entries_.emplace(std::move(request_id), std::move(entry));
    return true;
}

std::optional<PendingPairing> PendingPairings::take(const std::string& request_id) {
    std::lock_guard lock(mutex_);
    auto node = entries_.extract(request_id);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

bool PendingPairings::remove(const std::string& request_id) {
    // Destroyed when this returns, after the lock guard.
    std::optional<PendingPairing> removed = take(request_id);
    return removed.has_value();
}

std::vector<PairingRequest> PendingPairings::requests() const {
    std::lock_guard lock(mutex_);
    std::vector<PairingRequest> out;
    out.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) out.push_back(PairingRequest{id, entry.device_name});
    return out;
}

std::size_t PendingPairings::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::vector<PairingRequest> collect_pending_requests(const PendingPairings& pending) {
    return pending.requests();
}

Outcome answer_pairing_request(const PairingDeps& deps, const std::string& request_id, bool decision) {
    auto entry = deps.pending->take(request_id);
    if (!entry) return fail(texts::pairing_request_not_found());
    // A phone that went away meanwhile is not noticed here: the decision is simply dropped.
    (void)entry->responder.send(decision);
    if (deps.events) transport::emit_devices_changed(*deps.events);
    return success();
}

}  // namespace qv::pairing
