#include <memory>

#include "platform/launcher.hpp"
#include "shell/run.hpp"

// The test build's program: the same window, with the seams the scenarios read back.
int main() {
    velmar_lib::launcher::use(std::make_unique<velmar_lib::launcher::Recorder>());
    velmar_lib::run();
    return 0;
}
