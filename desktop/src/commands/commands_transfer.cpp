/*
 * Moves notes in and out of the current session's storage and renames attached files in batches.
 * Exports are methods of the session, while the import and the rename steps work directly on its
 * database. A backup is written to a temporary file and then put in place, whereas the Markdown
 * exports receive the page's target path as it is. Each command answers with the report or plan of
 * its operation.
 */
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/safe_write.hpp"
#include "base/state.hpp"
#include "commands/commands_local_store.hpp"
#include "router/commands.hpp"
#include "velmar_core/db.hpp"
#include "velmar_core/rename.hpp"
#include "velmar_core/text.hpp"
#include "velmar_core/transfer.hpp"

namespace velmar_lib {

namespace fs = std::filesystem;
namespace transfer = velmar_core::transfer;
namespace rename = velmar_core::rename;
using Json = nlohmann::json;
using velmar_core::Result;
using velmar_core::error::Error;

namespace {

// The archive is written under a temporary name beside `path` and renamed over it when complete,
// so a failure removes only what this call wrote and leaves an earlier file at `path`.
Result<transfer::ExportReport> export_backup(AppState& state, const std::string& path,
                                             bool include_files,
                                             const std::optional<std::string>& root) {
    VTRY_ASSIGN(SharedSession session, current(state));
    // Staying beside the target keeps both names on one file system in the usual case, which
    // rename(2) needs: it replaces a file in one step but cannot move it across file systems.
    const fs::path temp = safe_write::unique_temp(path);
    // Kept as a Result instead of being unwrapped with VTRY_ASSIGN, because an early return here
    // would skip the removal of the temporary file below.
    Result<transfer::ExportReport> report = session->export_backup_inner(temp, include_files, root);
    // The leading `::` is needed: a plain `rename` means the namespace alias above, not the C
    // function. The rename is tried only after a successful export, and its failure replaces the
    // report with an error so that the cleanup below runs.
    if (report.ok() && ::rename(temp.c_str(), fs::path(path).c_str()) != 0)
        report = Error::message(err(std::error_code(errno, std::generic_category())));
    // A failed export and a failed rename meet here. The result of unlink is ignored, as the file
    // may never have been created and the first error is the one worth telling.
    if (!report.ok()) {
        ::unlink(temp.c_str());
        return report;
    }
    // The export knew only the temporary name, so the report is given the path that the page asked
    // for.
    report->path = path;
    return report;
}

using RenameStep = Result<rename::Report> (*)(const velmar_core::db::Db&,
                                              const std::vector<rename::Item>&, bool);

// Applying and undoing take the same arguments and differ only in the function called. `step` is
// captured by value, so the handler stays valid after this function returns.
void register_rename_step(Registry& reg, std::string_view name, RenameStep step) {
    reg.on(name, [step](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::vector<rename::Item> items,
                    a.record_list<rename::Item>("items", &rename::Item::from_json));
        VTRY_ASSIGN(bool alts, a.boolean("alts"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY_ASSIGN(rename::Report report, step(session->db(), items, alts));
        return JsonAnswer::written(report.to_json_text());
    });
}

void register_export_commands(Registry& reg) {
    reg.on("export_backup", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string path, a.text("path"));
        VTRY_ASSIGN(bool include_files, a.boolean("includeFiles"));
        VTRY_ASSIGN(std::optional<std::string> root, a.opt_text("root"));
        VTRY_ASSIGN(transfer::ExportReport report,
                    export_backup(ctx.state, path, include_files, root));
        return JsonAnswer::written(report.to_json_text());
    });
    reg.on("export_markdown", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string dir, a.text("dir"));
        VTRY_ASSIGN(bool include_files, a.boolean("includeFiles"));
        VTRY_ASSIGN(std::optional<std::string> root, a.opt_text("root"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        // The page's directory goes straight to the session; the temporary name and final rename
        // of export_backup do not apply to this export.
        VTRY_ASSIGN(transfer::ExportReport report,
                    session->export_markdown_of(dir, include_files, root));
        return JsonAnswer::written(report.to_json_text());
    });
    reg.on("export_note_markdown", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string id, a.text("id"));
        VTRY_ASSIGN(std::string path, a.text("path"));
        VTRY_ASSIGN(bool include_files, a.boolean("includeFiles"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY_ASSIGN(transfer::ExportReport report,
                    session->export_note_markdown(id, path, include_files));
        return JsonAnswer::written(report.to_json_text());
    });
}

}  // namespace

// Exports, the import and the batch rename of attached files: their handlers are registered
// here.
void register_transfer_commands(Registry& reg) {
    register_export_commands(reg);
    // Runs on the blocking pool with a handle of its own to the database, so signing out
    // meanwhile does not stop it.
    reg.on("import_archive", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string path, a.text("path"));
        VTRY_ASSIGN(
            transfer::ImportOptions options,
            a.record<transfer::ImportOptions>("options", &transfer::ImportOptions::deserialize));
        // Declared outside the block so that it outlives the session variable. The block either
        // fills it or returns with an error, so `*db` below always has a value.
        std::optional<velmar_core::db::Db> db;
        {
            // The session is held only for this block: the handler lets go of it before the
            // import, which may take long, begins.
            VTRY_ASSIGN(SharedSession session, current(ctx.state));
            db = session->db();
            // Set after the options are read, so the session decides this and anything the page
            // sent for it is overwritten.
            options.local_storage = session->is_local();
        }
        VTRY_ASSIGN(transfer::ImportReport report, transfer::import_path(*db, path, options));
        return JsonAnswer::written(report.to_json_text());
    });
    // Takes bare ids and returns a plan, while the two steps registered below take full items from
    // the page.
    reg.on("rename_plan", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::vector<std::string> ids, a.text_list("ids"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY_ASSIGN(rename::Plan plan, rename::plan(session->db(), ids));
        return JsonAnswer::written(plan.to_json_text());
    });
    // Both functions must keep the RenameStep signature, or these registrations stop compiling.
    register_rename_step(reg, "rename_apply", &rename::apply);
    register_rename_step(reg, "rename_undo", &rename::undo);
}

}  // namespace velmar_lib
