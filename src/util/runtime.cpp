#include "util/runtime.hpp"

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
    if (--live_ == 0) all_ended_.notify_all();
}

Runtime::Runtime(std::size_t threads)
    : guard_(asio::make_work_guard(io_)),
      phones_guard_(asio::make_work_guard(phones_)),
      phone_thread_([this] { phones_.run(); }) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    stop();
}

void Runtime::stop() {
    guard_.reset();
    phones_guard_.reset();
    io_.stop();
    phones_.stop();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
    if (phone_thread_.joinable()) phone_thread_.join();
}

}  // namespace qv
