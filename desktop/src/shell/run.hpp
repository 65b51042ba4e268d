#pragma once

namespace velmar_lib {

// Starts the application and runs its event loop until it quits. A second start while one runs
// brings the first window to the front and returns.
void run();

}  // namespace velmar_lib
