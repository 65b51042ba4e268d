#pragma once

namespace velmar_lib {

class TestSeams;

// Starts the application and runs its event loop until it quits. A second start while one runs
// brings the first window to the front and returns.
void run();
// The same with what the test host adds; `seams` outlives the call.
void run(TestSeams& seams);

}  // namespace velmar_lib
