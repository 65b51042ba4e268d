#include "commands/commands_local_store.hpp"
#include "commands/pdf.hpp"
#include "data/backups.hpp"
#include "router/commands.hpp"

namespace velmar_lib {

using Json = nlohmann::json;

namespace {

void register_backup_commands(Registry& reg) {
    reg.on("backup_auto", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::uint64_t every_hours, a.u64("everyHours"));
        VTRY_ASSIGN(std::uint64_t keep, a.u64("keep"));
        VTRY_ASSIGN(std::optional<data::BackupInfo> made,
                    backup_auto(ctx.state, every_hours, keep, unix_now()));
        return made ? JsonAnswer::written(made->to_json_text()) : Json(nullptr);
    });
    reg.on("backup_db", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string path, a.text("path"));
        VTRY_ASSIGN(std::uint64_t size, backup_db(ctx.state, path));
        return Json(size);
    });
    reg.on("restore_backup", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string path, a.text("path"));
        VTRY_ASSIGN(RestoreCheck check, restore_backup(ctx.state, path));
        return JsonAnswer::written(check.to_json_text());
    });
    reg.on("data_status", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(DataStatus status, data_status(ctx.state));
        return JsonAnswer::written(status.to_json_text());
    });
}

// Both act on the window's web view; the page renders its print view first.
void register_print_commands(Registry& reg) {
    reg.on("print_page", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        if (std::optional<std::string> failed = ctx.shell.print_page())
            return Error::message(*failed);
        return Json(nullptr);
    });
    // The job starts on the main thread and its file is watched on the main loop's timers.
    reg.on_deferred("save_page_pdf", [](Ctx& ctx, const args::Args& a, Finish finish) {
        Result<std::string> path = a.text("path");
        if (!path.ok()) return finish(std::move(path).error());
        pdf::save_page_pdf(ctx.shell, path.value(), [finish](velmar_core::Status status) {
            if (!status.ok()) return finish(std::move(status).error());
            finish(Reply(JsonAnswer(Json(nullptr))));
        });
    });
}

}  // namespace

// Data folder, encryption, backups, the PIN lock, the computer name and printing: their handlers
// are registered here.
void register_data_commands(Registry& reg) {
    register_lock_and_encryption_commands(reg);
    register_backup_commands(reg);
    register_print_commands(reg);
}

}  // namespace velmar_lib
