// Webhook executions waiting for their workflow's callback, by execution id.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "net/one_shot.hpp"

namespace qv::webhook {

// What a workflow reports through the callback route.
struct CallbackOutcome {
    std::string status;
    std::optional<std::string> message;
    bool operator==(const CallbackOutcome&) const = default;
};

struct PendingExec {
    std::optional<net::OneShotSender<CallbackOutcome>> notify;  // a waiting macro step; absent for buttons
    std::optional<std::string> button_id;                       // the pressed button; absent for macro steps
};

// Each operation holds the lock only for its own insert or removal. An entry that leaves the map is
// handed out or destroyed after the lock is released, so a waiting step learns of it outside the lock.
//
// Senders are bound to the run time their step waits on: the map must be emptied or destroyed
// before that run time is.
class PendingExecs {
  public:
    // A button execution whose callback never comes would otherwise stay until the process ends. A
    // workflow may take long, so entries are dropped only after a full day; macro steps remove their
    // own entries and are never dropped here.
    static constexpr std::chrono::hours kButtonEntryLifetime{24};
    using Clock = std::chrono::steady_clock;

    explicit PendingExecs(Clock::duration button_entry_lifetime = kButtonEntryLifetime)
        : button_entry_lifetime_(button_entry_lifetime) {}
    PendingExecs(const PendingExecs&) = delete;
    PendingExecs& operator=(const PendingExecs&) = delete;

    // Also drops button entries older than the lifetime, as of `now`.
    void insert(const std::string& exec_id, PendingExec entry, Clock::time_point now = Clock::now());
    // Removes the entry and hands it out; nothing when the id is not waiting.
    std::optional<PendingExec> take(const std::string& exec_id);
    // Removes the entry; a waiting step's sender is dropped with it. False when nothing was removed.
    bool remove(const std::string& exec_id);

    bool contains(const std::string& exec_id) const;
    std::size_t size() const;

  private:
    struct Entry {
        PendingExec exec;
        Clock::time_point inserted;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    Clock::duration button_entry_lifetime_;
};

}  // namespace qv::webhook
