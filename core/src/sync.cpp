// One sync run: the steps in their fixed order. A step that fails ends the run with its error
// (what was done stays done); failures of one node are lines of the report instead.

#include <string>
#include <utility>

#include "sync_internal.hpp"
#include "velmar_core/db.hpp"

namespace velmar_core::sync {

namespace {

constexpr const char* kFilesWaitingWarning =
    "files waiting: the address of the file storage is not set";

Status repair_placeholders(const db::Db& db) {
    VTRY_ASSIGN(auto base, db.storage_base());
    if (base) VTRY(db.fix_stale_placeholders(*base));
    return {};
}

Status push_all(const db::Db& db, const api::ApiClient& api, RunState& run) {
    VTRY(report_stranded(db, run));
    VTRY(push_creates(db, api, run));
    VTRY(push_updates(db, api, run));
    VTRY(push_creates(db, api, run));
    // The notes and boards that named a node created again go up with its new id in this run.
    if (!std::exchange(run.relinked, false)) return {};
    VTRY(push_updates(db, api, run));
    return push_creates(db, api, run);
}

// Files that waited for a storage address go out in this run once the probe has found one.
Status push_waiting_files(const db::Db& db, const api::ApiClient& api, RunState& run) {
    if (run.files_waiting) {
        VTRY_ASSIGN(auto base, db.storage_base());
        if (base) {
            run.files_waiting = false;
            VTRY(push_creates(db, api, run));
            VTRY(push_updates(db, api, run));
        }
    }
    if (run.files_waiting) run.report.warnings.emplace_back(kFilesWaitingWarning);
    return {};
}

Status run_steps(const db::Db& db, const api::ApiClient& api, RunState& run) {
    VTRY(repair_placeholders(db));
    VTRY(push_all(db, api, run));
    VTRY(push_deletes(db, api, run, run.user_id));
    VTRY(pull(db, api, run, run.user_id));
    probe_storage(db, api);
    VTRY(push_waiting_files(db, api, run));
    repair_cut_names(db, api);
    prefetch_files(db, api, run);
    VTRY(db.prune_blobs());
    return db.set_state("last_sync_at", std::to_string(db::now_ms()));
}

}  // namespace

Result<SyncReport> sync(const db::Db& db, const api::ApiClient& api, const std::string& user_id,
                        const ProgressSink& progress) {
    RunState run;
    run.progress = progress;
    run.user_id = user_id;
    Status done = run_steps(db, api, run);
    if (!done.ok()) {
        if (!done.error().ends_session()) return std::move(done).error();
        // What went through before the refusal is done and told; nothing after it was tried.
        run.report.stopped_by = done.error().to_string();
    }
    return std::move(run.report);
}

}  // namespace velmar_core::sync
