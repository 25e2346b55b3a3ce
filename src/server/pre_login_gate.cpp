/*
 * Counts the connections that have not logged in, per peer address and in all, under one mutex.
 * admit() either books a place and returns a pass for it, if need be by evicting the oldest place
 * of a heavier address, or writes a refusal line and returns nothing. The pass keeps the gate
 * alive and gives its place back through leave() when it is released, destroyed or overwritten.
 * Closing callbacks are run and destroyed only after the mutex is let go, since they may lead back
 * into the gate.
 */
#include "server/pre_login_gate.hpp"

#include <utility>

#include "util/texts.hpp"

namespace qv::server {

PreLoginPass::PreLoginPass(std::shared_ptr<PreLoginGate> gate, std::string peer, std::uint64_t id)
    : gate_(std::move(gate)), peer_(std::move(peer)), id_(id) {}

// Moving the shared_ptr leaves `other.gate_` null, so the emptied pass releases nothing when it is
// destroyed; the copied id there does no harm.
PreLoginPass::PreLoginPass(PreLoginPass&& other) noexcept
    : gate_(std::move(other.gate_)), peer_(std::move(other.peer_)), id_(other.id_) {}

PreLoginPass& PreLoginPass::operator=(PreLoginPass&& other) noexcept {
    if (this != &other) {
        // Gives back the place held so far before the new one overwrites the members that identify
        // it.
        release();
        gate_ = std::move(other.gate_);
        peer_ = std::move(other.peer_);
        id_ = other.id_;
    }
    return *this;
}

PreLoginPass::~PreLoginPass() {
    release();
}

void PreLoginPass::release() {
    if (!gate_) return;
    // Emptying `gate_` first makes a second release, such as the destructor's after a login, do
    // nothing. The local share keeps the gate alive until leave() has returned.
    auto gate = std::move(gate_);
    gate->leave(peer_, id_);
}

void PreLoginPass::on_taken(std::function<void()> close) {
    if (gate_) gate_->set_close(peer_, id_, std::move(close));
}

const PreLoginLimits& PreLoginPass::limits() const {
    static const PreLoginLimits released;  // a released pass limits nothing it could still be asked about
    return gate_ ? gate_->limits() : released;
}

void PreLoginPass::note_hello_late() const {
    if (gate_) gate_->note("hello", texts::hello_late(peer_, gate_->limits().hello.count()));
}

void PreLoginPass::note_message_late() const {
    if (gate_)
        gate_->note("message late", texts::pre_login_message_late(peer_, gate_->limits().message.count()));
}

void PreLoginPass::note_message_too_large() const {
    if (gate_)
        gate_->note("message size", texts::pre_login_message_too_large(peer_, gate_->limits().message_max));
}

std::shared_ptr<PreLoginGate> PreLoginGate::make(PreLoginLimits limits, Sink err) {
    // Plain `new`, because std::make_shared cannot reach the private constructor. admit() needs
    // the gate to be owned by a shared_ptr.
    return std::shared_ptr<PreLoginGate>(new PreLoginGate(limits, std::move(err)));
}

PreLoginGate::PreLoginGate(PreLoginLimits limits, Sink err) : limits_(limits), lines_(std::move(err)) {}

std::optional<PreLoginPass> PreLoginGate::admit(const std::string& peer) {
    bool peer_full = false;
    std::string taken_from;
    // Declared outside the locked block so that the evicted connection's callback outlives the
    // lock.
    std::function<void()> close_taken;
    std::optional<PreLoginPass> pass;
    {
        std::lock_guard lock(mutex_);
        const auto it = by_peer_.find(peer);
        const std::size_t from_peer = it == by_peer_.end() ? 0 : it->second.size();
        peer_full = from_peer >= limits_.per_peer;
        if (!peer_full && total_ >= limits_.total) {
            // The address holding the most places gives up its oldest; between equals, the one whose
            // oldest place is older.
            auto heaviest = by_peer_.end();
            for (auto at = by_peer_.begin(); at != by_peer_.end(); ++at) {
                if (heaviest == by_peer_.end() || at->second.size() > heaviest->second.size() ||
                    (at->second.size() == heaviest->second.size() &&
                     at->second.front().id < heaviest->second.front().id))
                    heaviest = at;
            }
            // Strictly more, so that two addresses cannot keep evicting each other. With the house
            // full, a newcomer whose address holds 2 places takes one from an address holding 3,
            // but is refused if the heaviest also holds 2.
            if (heaviest != by_peer_.end() && heaviest->second.size() > from_peer) {
                taken_from = heaviest->first;
                close_taken = std::move(heaviest->second.front().close);
                heaviest->second.pop_front();
                // No address stays in the map with an empty queue; the front() calls in the search
                // above rely on it.
                if (heaviest->second.empty()) by_peer_.erase(heaviest);
                --total_;
            }
        }
        // Checked again because an eviction has just lowered `total_` by one; without one, a full
        // house is refused here.
        if (!peer_full && total_ < limits_.total) {
            // Ids only grow and are handed out under the lock, so the front of each queue is its
            // oldest place and a smaller id means an older one.
            const std::uint64_t id = ++next_id_;
            by_peer_[peer].push_back(Place{id, nullptr});
            ++total_;
            // The temporary is destroyed while the mutex is held. Its move has emptied it, so it
            // does not call leave(), which would lock the same mutex again.
            pass.emplace(PreLoginPass(shared_from_this(), peer, id));
        }
    }
    if (pass) {
        if (!taken_from.empty()) {
            if (close_taken) close_taken();
            note("place taken", texts::pre_login_place_taken(taken_from, peer));
        }
        return pass;
    }
    // A peer that fills its own share is told apart from a house that is full.
    if (peer_full) {
        note("peer full", texts::peer_over_cap(peer, limits_.per_peer));
    } else {
        note("all full", texts::everyone_over_cap(peer, limits_.total));
    }
    return std::nullopt;
}

std::size_t PreLoginGate::waiting() const {
    std::lock_guard lock(mutex_);
    return total_;
}

std::size_t PreLoginGate::waiting_from(const std::string& peer) const {
    std::lock_guard lock(mutex_);
    const auto it = by_peer_.find(peer);
    return it == by_peer_.end() ? 0 : it->second.size();
}

// A place already taken by a newcomer is no longer there: its pass leaves nothing.
void PreLoginGate::leave(const std::string& peer, std::uint64_t id) {
    std::function<void()> close;  // destroyed outside the lock: it may hold the connection's last share
    std::lock_guard lock(mutex_);
    const auto it = by_peer_.find(peer);
    if (it == by_peer_.end()) return;
    auto& places = it->second;
    // Searched by id, as places leave in any order, not just from the front.
    for (auto place = places.begin(); place != places.end(); ++place) {
        if (place->id != id) continue;
        close = std::move(place->close);
        places.erase(place);
        if (places.empty()) by_peer_.erase(it);
        --total_;
        return;
    }
}

void PreLoginGate::set_close(const std::string& peer, std::uint64_t id, std::function<void()> close) {
    std::lock_guard lock(mutex_);
    const auto it = by_peer_.find(peer);
    if (it == by_peer_.end()) return;
    for (auto& place : it->second) {
        if (place.id != id) continue;
        std::swap(place.close, close);  // the previous one goes with `close`, after the lock
        return;
    }
}

void PreLoginGate::note(std::string_view kind, std::string line) {
    lines_.write(kind, std::move(line));
}

}  // namespace qv::server
