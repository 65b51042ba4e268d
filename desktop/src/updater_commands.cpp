/*
 * Answers each update command with a failure: 404 when the configuration has no updater, 501 when
 * it has one.
 */
#include "updater_commands.hpp"

#include "gtk_shell.hpp"

namespace velmar_lib::updater_commands {

void run(GtkShell& shell, const std::string& command, Respond respond) {
    if (!shell.config().updater) {
        respond(Failure{404, "plugin updater not found"});
        return;
    }
    respond(Failure{501, "plugin updater not found"});
}

}  // namespace velmar_lib::updater_commands
