#pragma once

// Worker pools of the command router. Both grow a thread whenever every worker is busy, because
// their tasks may block for minutes (server calls, dialogs, imports); idle workers leave after a
// while, so a quiet application keeps few threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace velmar_lib {

class ElasticPool {
public:
    ElasticPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout);
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    // Runs `task` on a worker; with every worker busy and the limit reached it waits in line.
    void submit(std::function<void()> task);

private:
    void work();

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_timeout_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable gone_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace velmar_lib
