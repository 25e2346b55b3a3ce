#include "server/pre_login_gate.hpp"

#include <utility>

#include "util/texts.hpp"

namespace qv::server {

PreLoginPass::PreLoginPass(std::shared_ptr<PreLoginGate> gate, std::string peer)
    : gate_(std::move(gate)), peer_(std::move(peer)) {}

PreLoginPass::PreLoginPass(PreLoginPass&& other) noexcept
    : gate_(std::move(other.gate_)), peer_(std::move(other.peer_)) {}

PreLoginPass& PreLoginPass::operator=(PreLoginPass&& other) noexcept {
    if (this != &other) {
        release();
        gate_ = std::move(other.gate_);
        peer_ = std::move(other.peer_);
    }
    return *this;
}

PreLoginPass::~PreLoginPass() {
    release();
}

void PreLoginPass::release() {
    if (!gate_) return;
    auto gate = std::move(gate_);
    gate->leave(peer_);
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
    return std::shared_ptr<PreLoginGate>(new PreLoginGate(limits, std::move(err)));
}

PreLoginGate::PreLoginGate(PreLoginLimits limits, Sink err) : limits_(limits), lines_(std::move(err)) {}

std::optional<PreLoginPass> PreLoginGate::admit(const std::string& peer) {
    bool peer_full = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = by_peer_.find(peer);
        const std::size_t from_peer = it == by_peer_.end() ? 0 : it->second;
        peer_full = from_peer >= limits_.per_peer;
        if (!peer_full && total_ < limits_.total) {
            ++by_peer_[peer];
            ++total_;
            return PreLoginPass(shared_from_this(), peer);
        }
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
    return it == by_peer_.end() ? 0 : it->second;
}

void PreLoginGate::leave(const std::string& peer) {
    std::lock_guard lock(mutex_);
    const auto it = by_peer_.find(peer);
    if (it == by_peer_.end()) return;
    if (--it->second == 0) by_peer_.erase(it);
    --total_;
}

void PreLoginGate::note(std::string_view kind, std::string line) {
    lines_.write(kind, std::move(line));
}

}  // namespace qv::server
