/*
 * Interleaves two callbacks on two threads with one atomic flag and returns only after both have
 * finished.
 */
#include "support/race.hpp"

#include <atomic>
#include <thread>

namespace velmar_test {

void run_alongside(const std::function<void()>& work, const std::function<bool()>& ready,
                   const std::function<void()>& other) {
    std::atomic<bool> work_done{false};
    std::thread second([&] {
        while (!work_done.load() && !ready()) std::this_thread::yield();
        other();
    });
    work();
    // Ends the spin even if ready() never held.
    work_done.store(true);
    second.join();
}

}  // namespace velmar_test
