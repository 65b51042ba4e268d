/*
 * Starts detached threads on demand to take tasks in the order submitted; one mutex guards the
 * queue and the counters.
 */
#include "router/pools.hpp"

#include <thread>

namespace velmar_lib {

ElasticPool::ElasticPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads), idle_timeout_(idle_timeout) {}

// Detached threads cannot be joined, so this waits until the last has left. Tasks still queued are
// run first.
ElasticPool::~ElasticPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    gone_.wait(lock, [&] { return threads_ == 0; });
}

void ElasticPool::submit(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Compared with the queue length, as a woken worker still counts as idle: one idle worker and
    // two queued tasks need another thread.
    if (idle_ >= queue_.size() || threads_ >= max_threads_) {
        wake_.notify_one();
        return;
    }
    ++threads_;
    std::thread([this] { work(); }).detach();
}

void ElasticPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            ++idle_;
            bool woke =
                wake_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (!woke || queue_.empty()) break;
        }
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        // Destroys the task's captures before the lock is taken again, so their destructors may
        // call submit.
        task = nullptr;
        lock.lock();
    }
    --threads_;
    gone_.notify_all();
}

}  // namespace velmar_lib
