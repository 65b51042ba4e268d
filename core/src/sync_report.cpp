/*
 * Turns what a sync run did into text: JSON for a single conflict and for the whole report, and
 * one-line messages about single nodes. It also decides how an error met along the way is treated.
 * end_run_or_report either hands the error back to stop the run or formats it with node_line and
 * adds it to the report, so a fault in one node does not hold up the others.
 */
#include <string_view>

#include "sync_internal.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/model.hpp"

namespace velmar_core::sync {

const char* to_string(ConflictKind kind) {
    switch (kind) {
        case ConflictKind::BothModified:
            return "both_modified";
        case ConflictKind::DeletedRemotely:
            return "deleted_remotely";
        case ConflictKind::EditedRemotelyAfterDelete:
            return "edited_remotely_after_delete";
        case ConflictKind::AccessLost:
            return "access_lost";
        case ConflictKind::ViewOnly:
            return "view_only";
        case ConflictKind::ServerKept:
            return "server_kept";
    }
    // Reached only by a value that is none of the enumerators above; it is then reported as
    // "both_modified".
    return "both_modified";
}

std::string Conflict::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .field("kind", to_string(kind))
        .field("node_id", node_id)
        .field("name", name)
        .field("copy_id", copy_id);
    // The key is left out, not written as null, when there is no other name.
    if (other_name) w.field("other_name", *other_name);
    w.end_object();
    return std::move(w).text();
}

std::string SyncReport::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .field("pushed_created", pushed_created)
        .field("pushed_updated", pushed_updated)
        .field("pushed_deleted", pushed_deleted)
        .field("pulled_new", pulled_new)
        .field("pulled_updated", pulled_updated)
        .field("pulled_deleted", pulled_deleted)
        .key("conflicts")
        .written(json::array_text(conflicts))
        .field("warnings", warnings)
        .field("errors", errors)
        .field("replaced", replaced);
    // Only a run that ended early says so: the usual report keeps its ten keys.
    if (stopped_by) w.field("stopped_by", *stopped_by);
    w.end_object();
    return std::move(w).text();
}

// The name goes in as it is, without escaping quotes inside it. With "could not download", "a.png"
// and "timed out" the line reads: could not download "a.png": timed out.
std::string node_line(std::string_view word, std::string_view name, std::string_view error_text) {
    std::string line(word);
    line += " \"";
    line += name;
    line += "\": ";
    line += error_text;
    return line;
}

bool ends_run(const error::Error& error) { return error.is_network() || error.ends_session(); }

Status end_run_or_report(SyncReport& report, std::string_view word, std::string_view name,
                         error::Error error) {
    // Tested before the report is touched, so an error that ends the run is returned and does not
    // appear in report.errors as well. An empty Status tells the caller to go on with the next
    // node.
    if (ends_run(error)) return error;
    report.errors.push_back(node_line(word, name, error.to_string()));
    return {};
}

}  // namespace velmar_core::sync
