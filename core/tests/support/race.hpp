#pragma once

#include <functional>

namespace velmar_test {

// Runs `work` on this thread and `other` on a second one that starts as soon as `ready()`
// holds (or once `work` is done, so a test never hangs). For operations that release the
// store's lock between steps: `ready` tells that the first step is done, and `other` then
// edits what the later steps are still to write.
void run_alongside(const std::function<void()>& work, const std::function<bool()>& ready,
                   const std::function<void()>& other);

}  // namespace velmar_test
