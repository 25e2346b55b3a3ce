#include "transport/content_state.hpp"

#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/texts.hpp"

namespace qv::transport {

namespace asio = boost::asio;

boost::asio::awaitable<ServerMsg> push_content_state(db::DbPool pool) {
    auto state = co_await content::load_state(std::move(pool));
    if (!state) co_return server_msg::Error{texts::content_state_unreadable(state.error())};
    co_return server_msg::State{std::move(state->pages), std::move(state->buttons)};
}

std::shared_ptr<const HeldContent> HeldContent::from_deck(content::Deck deck) {
    auto held = std::make_shared<HeldContent>();
    held->deck_.emplace(std::move(deck));
    const auto& state = held->deck_->state;
    held->message_ = std::make_shared<const std::string>(serialize_state(state.pages, state.buttons));
    held->buttons_by_id_.reserve(state.buttons.size());
    // Ids are unique in the table; should two rows ever share one, the first in position order wins.
    for (const auto& button : state.buttons) held->buttons_by_id_.emplace(button.id, &button);
    return held;
}

std::shared_ptr<const HeldContent> HeldContent::unreadable(std::string error) {
    auto held = std::make_shared<HeldContent>();
    held->message_ = share_server_msg(server_msg::Error{texts::content_state_unreadable(error)});
    held->error_ = std::move(error);
    return held;
}

const content::Button* HeldContent::find_button(std::string_view id) const {
    const auto found = buttons_by_id_.find(id);
    return found == buttons_by_id_.end() ? nullptr : found->second;
}

boost::asio::awaitable<std::shared_ptr<const HeldContent>> ContentMemory::current(db::DbPool pool) {
    if (auto now = held(); now && now->readable()) co_return now;
    co_return co_await reload(std::move(pool));
}

boost::asio::awaitable<std::shared_ptr<const HeldContent>> ContentMemory::reload(db::DbPool pool) {
    auto executor = co_await asio::this_coro::executor;
    std::uint64_t number = 0;
    {
        std::lock_guard lock(mutex_);
        number = queue_locked(Job{}, pool, executor);
    }
    co_await wait_for_job(number);
    co_return held();
}

std::shared_ptr<const HeldContent> ContentMemory::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

boost::asio::awaitable<void> ContentMemory::change(db::DbPool pool, std::shared_ptr<ConnectedDevices> phones,
                                                   content::DeckChange change) {
    (void)co_await current(pool);  // a deck to apply the change to, when one can be read
    auto executor = co_await asio::this_coro::executor;
    std::lock_guard lock(mutex_);
    Job job;
    job.change.emplace(std::move(change));
    job.phones = std::move(phones);
    if (held_ && held_->readable()) {
        // Applied to a copy: the deck held now may still be on its way to some phone.
        auto deck = *held_->deck();
        job.expected = content::apply_change(deck, *job.change);
        if (job.expected) held_ = HeldContent::from_deck(std::move(deck));
        // Under the lock, so that the phones get the decks in the order of their changes. A change the
        // database will refuse sends the deck unchanged: the phone that asked sees that nothing changed.
        if (job.phones) broadcast(*job.phones, held_->message());
    } else {
        job.blind = true;
    }
    (void)queue_locked(std::move(job), pool, executor);
}

boost::asio::awaitable<void> ContentMemory::settled() {
    std::uint64_t last = 0;
    {
        std::lock_guard lock(mutex_);
        last = jobs_queued_;
    }
    co_await wait_for_job(last);
}

std::uint64_t ContentMemory::queue_locked(Job job, const db::DbPool& pool,
                                          const asio::any_io_executor& executor) {
    job.number = ++jobs_queued_;
    jobs_.push_back(std::move(job));
    if (!running_) {
        running_ = true;
        // Runs where the job came from (a phone thread in the hub), where it only waits. Posted: a
        // spawn may start at once on this thread, and the lock is still held.
        asio::post(executor, [self = shared_from_this(), pool, executor] {
            asio::co_spawn(executor, self->run_jobs(self, pool), asio::detached);
        });
    }
    return jobs_queued_;
}

void ContentMemory::finish_job_locked(const Job& job) {
    jobs_done_ = job.number;
    std::erase_if(waiters_, [&](Waiter& waiter) {
        if (waiter.number > jobs_done_) return false;
        waiter.resume();
        return true;
    });
}

// `self` keeps the memory alive while a job runs.
boost::asio::awaitable<void> ContentMemory::run_jobs(std::shared_ptr<ContentMemory> self, db::DbPool pool) {
    (void)self;
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                running_ = false;
                co_return;
            }
            job = jobs_.front();  // stays queued, so that a failure read back skips it
        }
        bool read_back = !job.change;
        if (job.change) {
            const auto written = co_await content::write_change(pool, *job.change);
            read_back = job.blind || written.ok() != job.expected;
        }
        if (!read_back) {
            std::lock_guard lock(mutex_);
            jobs_.pop_front();
            finish_job_locked(job);
            continue;
        }
        auto read = co_await content::load_deck(pool);
        std::lock_guard lock(mutex_);
        jobs_.pop_front();
        // The database holds every change up to this job; the ones queued after it are applied again,
        // on what it holds, and their writes take the ids and positions chosen now.
        if (read) {
            for (auto& later : jobs_) {
                if (!later.change) continue;
                later.expected = content::apply_change(*read, *later.change);
                later.blind = false;
            }
            held_ = HeldContent::from_deck(std::move(*read));
        } else {
            for (auto& later : jobs_) later.blind = later.blind || later.change.has_value();
            held_ = HeldContent::unreadable(read.error());
        }
        if (job.phones) broadcast(*job.phones, held_->message());
        finish_job_locked(job);
    }
}

boost::asio::awaitable<void> ContentMemory::wait_for_job(std::uint64_t number) {
    auto executor = co_await asio::this_coro::executor;
    // A named local: g++ 12 destroys a lambda temporary of a co_await expression twice.
    auto initiation = [this, number, executor](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        std::function<void()> resume = [shared, executor] {
            asio::post(executor, [shared]() mutable { std::move (*shared)(); });
        };
        std::lock_guard lock(mutex_);
        if (jobs_done_ >= number) {
            resume();
            return;
        }
        waiters_.push_back(Waiter{number, std::move(resume)});
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiation),
                                                                          asio::use_awaitable);
}

std::shared_ptr<ContentMemory> new_content_memory() {
    return std::make_shared<ContentMemory>();
}

boost::asio::awaitable<void> reread_content(std::shared_ptr<ContentMemory> memory, db::DbPool pool) {
    (void)co_await memory->reload(std::move(pool));
}

}  // namespace qv::transport
