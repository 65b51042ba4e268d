/*
 * Handles the PIN lock and the encryption switch. None of these handlers uses the context, so they
 * need no current session. The lock handlers pass the optional local flag on exactly as given,
 * leaving an absent one to the lock functions, and answer with a status or verdict record.
 */
#include "base/state.hpp"
#include "commands/commands_local_store.hpp"
#include "data/backups.hpp"
#include "data/data.hpp"
#include "data/db_path.hpp"
#include "data/lock_commands.hpp"

namespace velmar_lib {

using velmar_core::Result;
using Json = nlohmann::json;

void register_lock_and_encryption_commands(Registry& reg) {
    reg.on("lock_status", [](Ctx&, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::optional<bool> local, a.opt_boolean("local"));
        VTRY_ASSIGN(LockStatus status, lock_status(local));
        return JsonAnswer::written(status.to_json_text());
    });
    reg.on("lock_check", [](Ctx&, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string pin, a.text("pin"));
        VTRY_ASSIGN(std::optional<bool> local, a.opt_boolean("local"));
        VTRY_ASSIGN(LockVerdict verdict, lock_check(pin, local));
        return JsonAnswer::written(verdict.to_json_text());
    });
    reg.on("lock_set", [](Ctx&, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string pin, a.text("pin"));
        // In this handler the name means the PIN text sent by the page, not the function that
        // other files call for the session. It may be absent, and lock_set receives that as it is.
        VTRY_ASSIGN(std::optional<std::string> current, a.opt_text("current"));
        VTRY_ASSIGN(std::optional<bool> local, a.opt_boolean("local"));
        VTRY_ASSIGN(LockVerdict verdict, lock_set(pin, current, local));
        return JsonAnswer::written(verdict.to_json_text());
    });
    reg.on("lock_clear", [](Ctx&, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string pin, a.text("pin"));
        VTRY_ASSIGN(std::optional<bool> local, a.opt_boolean("local"));
        VTRY_ASSIGN(LockVerdict verdict, lock_clear(pin, local));
        return JsonAnswer::written(verdict.to_json_text());
    });
    reg.on("set_encryption", [](Ctx&, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(bool enabled, a.boolean("enabled"));
        VTRY_ASSIGN(std::filesystem::path dir, data_dir());
        // The switch comes first: if it fails, the handler ends here and the backups are not
        // touched.
        VTRY(data::set_encryption(dir, enabled));
        // Done only when turning encryption on; turning it off leaves the earlier backups as they
        // are. The outcome of the sealing does not change the answer, since the switch itself has
        // already been made.
        if (enabled) {
            // Earlier copies must not keep in the clear what the database will no longer hold.
            VTRY_ASSIGN(std::filesystem::path db, current_db_path());
            (void)seal_plain_backups(dir, db);
        }
        return Json(nullptr);
    });
}

}  // namespace velmar_lib
