/*
 * Gives the page the steps of moving data to a server: plan, connect, verify a second factor, run,
 * resolve, and finish or cancel. The handlers keep nothing between calls; they pass the shared
 * state to the migration functions, so what links one step to the next lives there or in what the
 * page sends back.
 */
#include "commands/commands_local_store.hpp"
#include "commands/commands_session.hpp"
#include "server/migration.hpp"

namespace velmar_lib {

using velmar_core::Result;
using Json = nlohmann::json;

void register_migrate_commands(Registry& reg) {
    reg.on("migrate_plan", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(velmar_core::migrate::Plan plan, migrate_plan(ctx.state));
        return JsonAnswer::written(plan.to_json_text());
    });
    reg.on("migrate_connect", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string server_url, a.text("serverUrl"));
        VTRY_ASSIGN(std::string username, a.text("username"));
        VTRY_ASSIGN(std::string password, a.text("password"));
        VTRY_ASSIGN(LoginResult result, migrate_connect(ctx.state, server_url, username, password));
        return JsonAnswer::written(result.to_json_text());
    });
    reg.on("migrate_verify_2fa", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        // The page has to send this token back with the code, because the handler stores neither.
        VTRY_ASSIGN(std::string token, a.text("preAuthToken"));
        VTRY_ASSIGN(std::string code, a.text("code"));
        VTRY_ASSIGN(velmar_core::model::UserInfo user, migrate_verify_2fa(ctx.state, token, code));
        return JsonAnswer::written(user.to_json_text());
    });
    reg.on("migrate_run", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(bool files, a.boolean("files"));
        VTRY_ASSIGN(std::optional<std::string> rename_root, a.opt_text("renameRoot"));
        // Passes progress from the run to the page as events while the command is still working.
        // The sink holds the shell by reference, so it must not be called after the shell is gone;
        // here it is handed over for the run.
        EventSink page = [&shell = ctx.shell](std::string event, JsonAnswer payload) {
            shell.emit(std::move(event), std::move(payload));
        };
        VTRY_ASSIGN(MigrateReport report, migrate_run(ctx.state, files, rename_root, page));
        return JsonAnswer::written(report.to_json_text());
    });
    reg.on("migrate_set_storage", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::optional<std::string> address, a.opt_text("address"));
        // Answers with the base this call returned, not with the address as typed; null means
        // there is none.
        VTRY_ASSIGN(std::optional<std::string> base, migrate_set_storage(ctx.state, address));
        return base ? Json(*base) : Json(nullptr);
    });
    reg.on("migrate_resolve", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::vector<std::string> ids, a.text_list("ids"));
        // The page should go by the returned ids and not assume that each one it sent was
        // resolved.
        VTRY_ASSIGN(std::vector<std::string> resolved, migrate_resolve(ctx.state, ids));
        return Json(resolved);
    });
    reg.on("migrate_finish", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(Restored restored, migrate_finish(ctx.state));
        return JsonAnswer::written(restored.to_json_text());
    });
    reg.on("migrate_cancel", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        // Nothing is checked here, so the page gets null in every case.
        migrate_cancel(ctx.state);
        return Json(nullptr);
    });
}

}  // namespace velmar_lib
