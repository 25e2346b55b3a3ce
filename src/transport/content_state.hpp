// The whole deck wrapped as the message a phone receives: on registration, on request and after every
// content change. The hub holds it in memory between changes, so that presses and requests for the deck
// never wait on the database; the database stays the source of truth, read at the first use and again
// after every change the hub commits.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "content/content.hpp"
#include "db/db_pool.hpp"
#include "transport/messages.hpp"

namespace qv::transport {

// `state` with every page and button, or `error` when they cannot be read. Never fails.
boost::asio::awaitable<ServerMsg> push_content_state(db::DbPool pool);

// One reading of the deck, never changed once made: the records, the message's text serialised once
// (`state`, or `error` when the read failed) and the buttons by id.
class HeldContent {
  public:
    static std::shared_ptr<const HeldContent> from_read(Result<content::ContentState> read);

    bool readable() const { return records_.has_value(); }
    // The read's error text, when it failed.
    const std::string& error() const { return error_; }
    const SharedText& message() const { return message_; }
    // Absent when the read failed.
    const std::optional<content::ContentState>& records() const { return records_; }
    // Nothing when no button has that id (or the read failed).
    const content::Button* find_button(std::string_view id) const;

  private:
    std::optional<content::ContentState> records_;
    std::string error_;
    SharedText message_;
    std::unordered_map<std::string_view, const content::Button*> buttons_by_id_;  // into records_
};

class ContentMemory {
  public:
    // What is held; read from the database first when nothing readable is held yet (the first use,
    // or after a failed read).
    boost::asio::awaitable<std::shared_ptr<const HeldContent>> current(db::DbPool pool);
    // Reads the deck again and holds it: called after every committed change. A read replaces what is
    // held only when no read begun after it has finished first, so the newest view always wins. Returns
    // what is held afterwards.
    boost::asio::awaitable<std::shared_ptr<const HeldContent>> reload(db::DbPool pool);
    // What is held now, without reading; null before the first read.
    std::shared_ptr<const HeldContent> held() const;

  private:
    mutable std::mutex mutex_;
    std::uint64_t reads_begun_ = 0;
    std::uint64_t held_read_ = 0;  // which read `held_` came from
    std::shared_ptr<const HeldContent> held_;
};

std::shared_ptr<ContentMemory> new_content_memory();

// `reload` for callers that only need it done.
boost::asio::awaitable<void> reread_content(std::shared_ptr<ContentMemory> memory, db::DbPool pool);

}  // namespace qv::transport
