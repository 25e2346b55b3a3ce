// The whole deck wrapped as the message a phone receives: on registration, on request and after every
// content change. The hub holds it in memory, so that presses, requests for the deck and the deck sent
// after a change never wait on the database; the database is read at the first use and again whenever
// a write did not end as the memory assumed.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "content/content.hpp"
#include "content/deck_changes.hpp"
#include "db/db_pool.hpp"
#include "transport/connected_devices.hpp"
#include "transport/messages.hpp"

namespace qv::transport {

// `state` with every page and button, or `error` when they cannot be read. Never fails.
boost::asio::awaitable<ServerMsg> push_content_state(db::DbPool pool);

// One version of the deck, never changed once made: the records with their rowids, the message's text
// serialised once (`state`, or `error` when the deck could not be read) and the buttons by id.
class HeldContent {
  public:
    static std::shared_ptr<const HeldContent> from_deck(content::Deck deck);
    static std::shared_ptr<const HeldContent> unreadable(std::string error);

    bool readable() const { return deck_.has_value(); }
    // The read's error text, when it failed.
    const std::string& error() const { return error_; }
    const SharedText& message() const { return message_; }
    // Absent when the read failed.
    const std::optional<content::Deck>& deck() const { return deck_; }
    // Nothing when no button has that id (or the read failed).
    const content::Button* find_button(std::string_view id) const;

  private:
    std::optional<content::Deck> deck_;
    std::string error_;
    SharedText message_;
    std::unordered_map<std::string_view, const content::Button*> buttons_by_id_;  // into deck_
};

// The deck every phone is shown. A change is applied to the deck in memory and the result sent to every
// phone at once; the database write follows on its own, one job at a time in the order the changes came,
// so that a phone never waits for a commit. Reads of the database queue behind the writes before them.
// When a write's outcome is not the one the memory assumed (a failed commit), the database is read
// again, the changes still queued are applied on top of it, and every phone is sent that deck: what the
// phones are shown ends as what is stored.
class ContentMemory : public std::enable_shared_from_this<ContentMemory> {
  public:
    // What is held; read from the database first when nothing readable is held yet (the first use,
    // or after a failed read).
    boost::asio::awaitable<std::shared_ptr<const HeldContent>> current(db::DbPool pool);
    // Reads the deck again, after every change handed in before, and holds it (with the changes handed
    // in since applied on top). Returns what is held afterwards.
    boost::asio::awaitable<std::shared_ptr<const HeldContent>> reload(db::DbPool pool);
    // What is held now, without reading; null before the first read.
    std::shared_ptr<const HeldContent> held() const;

    // Applies the change, sends the deck to every phone and queues the write; returns without waiting
    // for it. A change while no readable deck is held is written first, and the deck read after it is
    // what the phones are sent.
    boost::asio::awaitable<void> change(db::DbPool pool, std::shared_ptr<ConnectedDevices> phones,
                                        content::DeckChange change);
    // Returns once every change handed in before has been written (or its failure read back).
    boost::asio::awaitable<void> settled();

  private:
    struct Job {
        std::uint64_t number = 0;
        std::optional<content::DeckChange> change;  // nothing: a read of the database
        bool expected = true;                       // the write's outcome the memory assumed
        bool blind = false;                         // applied to no deck: the database is read after it
        std::shared_ptr<ConnectedDevices> phones;   // sent the deck read after the job, when there is one
    };
    struct Waiter {
        std::uint64_t number;
        std::function<void()> resume;
    };
    // `mutex_` held for both.
    std::uint64_t queue_locked(Job job, const db::DbPool& pool, const boost::asio::any_io_executor& executor);
    void finish_job_locked(const Job& job);
    boost::asio::awaitable<void> run_jobs(std::shared_ptr<ContentMemory> self, db::DbPool pool);
    boost::asio::awaitable<void> wait_for_job(std::uint64_t number);

    mutable std::mutex mutex_;
    std::shared_ptr<const HeldContent> held_;
    std::deque<Job> jobs_;  // the front one runs
    bool running_ = false;
    std::uint64_t jobs_queued_ = 0;
    std::uint64_t jobs_done_ = 0;
    std::vector<Waiter> waiters_;
};

std::shared_ptr<ContentMemory> new_content_memory();

// `reload` for callers that only need it done.
boost::asio::awaitable<void> reread_content(std::shared_ptr<ContentMemory> memory, db::DbPool pool);

}  // namespace qv::transport
