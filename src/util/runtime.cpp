/*
 * Two kinds of threads live here. The blocking pool grows on demand up to a limit and shrinks when
 * idle, with its queue and counters guarded by one mutex; its threads are detached, so the
 * destructor waits on a counter instead of joining. The runtime runs one io_context shared by many
 * threads plus several phone contexts with a single thread each, all kept running by work guards
 * until stop().
 */
#include "util/runtime.hpp"

#include <algorithm>
#include <chrono>

namespace qv {
namespace {
// An idle pool thread ends after this long, so a burst does not keep hundreds of threads alive.
constexpr auto kIdleThreadLifetime = std::chrono::seconds(10);
}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
    std::deque<Job> dropped;
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    wake_.notify_all();
    // The callbacks run unlocked, so one that calls submit() does not deadlock; it finds stopping_
    // set and has its own job dropped at once.
    lock.unlock();
    for (auto& job : dropped) job.dropped();
    lock.lock();
    all_ended_.wait(lock, [this] { return live_ == 0; });
}

void BlockingPool::submit(std::function<void()> job, std::function<void()> dropped) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.push_back(Job{std::move(job), std::move(dropped)});
            // A notified thread counts as idle until it wakes, so the queue length is compared,
            // not just idle_ with zero: one idle thread and two queued jobs start another thread.
            // At the limit, a busy worker picks the job up when it finishes its current one.
            if (idle_ < queue_.size() && live_ < max_threads_) {
                ++live_;
                std::thread([this] { worker(); }).detach();
            } else {
                wake_.notify_one();
            }
            return;
        }
    }
    dropped();
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return live_;
}

void BlockingPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty() && !stopping_) {
            ++idle_;
            wake_.wait_for(lock, kIdleThreadLifetime, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
        }
        if (stopping_ || queue_.empty()) break;  // shutting down, or idle too long
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job.run();
        job = {};  // release captured state outside the lock
        lock.lock();
    }
    // Notifying while the lock is held keeps the destructor from returning and destroying
    // all_ended_ during the call.
    if (--live_ == 0) all_ended_.notify_all();
}

Runtime::Runtime(std::size_t threads, std::size_t phone_threads) : guard_(asio::make_work_guard(io_)) {
    // hardware_concurrency() may return 0 when the count is unknown.
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    // Half the processors at most: the other threads, and the phones themselves on the same machine in
    // tests, need the rest.
    if (phone_threads == 0) phone_threads = std::clamp<std::size_t>(processors / 2, 1, kPhoneThreads);
    for (std::size_t i = 0; i < phone_threads; ++i) {
        phones_.push_back(std::make_unique<asio::io_context>(1));
        phones_guards_.push_back(asio::make_work_guard(*phones_.back()));
    }
    // Threads start only after the guards exist, since run() returns at once on a context without
    // work.
    for (auto& phones : phones_) phone_threads_.emplace_back([io = phones.get()] { io->run(); });
    if (threads == 0) threads = processors;
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    stop();
}

std::vector<asio::any_io_executor> Runtime::phone_executors() {
    std::vector<asio::any_io_executor> executors;
    for (auto& phones : phones_) executors.push_back(phones->get_executor());
    return executors;
}

// Handlers still queued are not run; those already running finish before the joins return. It must
// be called from outside these threads, as a thread cannot join itself. A second call finds
// nothing left to join.
void Runtime::stop() {
    guard_.reset();
    for (auto& guard : phones_guards_) guard.reset();
    io_.stop();
    for (auto& phones : phones_) phones->stop();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
    for (auto& thread : phone_threads_)
        if (thread.joinable()) thread.join();
    phone_threads_.clear();
}

}  // namespace qv
