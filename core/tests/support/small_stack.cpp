/*
 * Starts one POSIX thread with a chosen stack size, which std::thread cannot set, and joins it
 * before returning.
 */
#include "support/small_stack.hpp"

#include <pthread.h>

#include <stdexcept>

namespace velmar_test {

namespace {

void* run_work(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}

}  // namespace

void run_on_small_stack(std::size_t bytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    // The thread gets only the address of `work`, which stays valid because the join below waits
    // for it.
    int failed = pthread_create(&thread, &attr, run_work,
                                const_cast<void*>(static_cast<const void*>(&work)));
    pthread_attr_destroy(&attr);
    if (failed) throw std::runtime_error("the thread could not be started");
    pthread_join(thread, nullptr);
}

}  // namespace velmar_test
