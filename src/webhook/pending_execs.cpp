/*
 * Keeps the executions that await a callback in a map guarded by one mutex. Each insert also
 * sweeps out button entries past their lifetime, so the cleanup needs no timer. Taking an entry
 * moves it out under the lock, so of two callers with the same id only one gets it.
 */
#include "webhook/pending_execs.hpp"

#include <utility>
#include <vector>

namespace qv::webhook {

void PendingExecs::insert(const std::string& exec_id, PendingExec entry, Clock::time_point now) {
    std::vector<Entry> expired;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        const bool is_button = !it->second.exec.notify.has_value();
        // An entry exactly as old as the limit still stays.
        if (is_button && now - it->second.inserted > button_entry_lifetime_) {
            expired.push_back(std::move(it->second));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    entries_.insert_or_assign(exec_id, Entry{std::move(entry), now});
}

std::optional<PendingExec> PendingExecs::take(const std::string& exec_id) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(exec_id);
    if (it == entries_.end()) return std::nullopt;
    // Moved out first, because erasing destroys the stored entry.
    auto exec = std::move(it->second.exec);
    entries_.erase(it);
    return exec;
}

bool PendingExecs::remove(const std::string& exec_id) {
    return take(exec_id).has_value();
}

bool PendingExecs::contains(const std::string& exec_id) const {
    std::lock_guard lock(mutex_);
    return entries_.count(exec_id) != 0;
}

std::size_t PendingExecs::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace qv::webhook
