#pragma once

#include <cstddef>
#include <functional>

namespace velmar_test {

// Runs `work` on a thread of its own whose stack holds `bytes`, and waits for it: a worker
// thread of a host has far less stack than a main thread, and deep recursion shows there first.
void run_on_small_stack(std::size_t bytes, const std::function<void()>& work);

}  // namespace velmar_test
