#include <memory>

#include "platform/launcher.hpp"
#include "shell/run.hpp"
#include "shell/scenario_seams.hpp"
#include "shell/scripted_dialogs.hpp"

// The test build's program: the same window, with the seams the scenarios read back.
int main() {
    velmar_lib::launcher::use(std::make_unique<velmar_lib::launcher::Recorder>());
    velmar_lib::dialogs::use(std::make_unique<velmar_lib::dialogs::ScriptedDialogs>());
    velmar_lib::ScenarioSeams seams;
    velmar_lib::run(seams);
    return 0;
}
