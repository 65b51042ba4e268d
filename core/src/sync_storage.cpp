// The file steps at the end of a run: finding the file storage, taking back names the server cut,
// and fetching recent files for offline use. None of them can end a run.

#include <string>
#include <vector>

#include "sync_internal.hpp"
#include "velmar_core/db.hpp"
#include "velmar_core/resource.hpp"

namespace velmar_core::sync {

using model::Node;

namespace {

constexpr std::size_t kProbeFiles = 3;
// Each of these checks costs one request to the server, so this bounds the requests
// repair_cut_names makes in a run.
constexpr std::int64_t kNameChecks = 20;
constexpr std::int64_t kPrefetchCount = 40;
// 8 MiB, used twice in prefetch_files: as a limit in the query that picks the files, and as the
// limit handed to each download.
constexpr std::int64_t kPrefetchBytes = 8 * 1024 * 1024;

// One reachable file is enough to accept a base address. Files without a public address under it
// are passed over, and if none is left the answer is false.
bool serves_a_file(const api::ApiClient& api, const std::string& base,
                   const std::vector<Node>& files) {
    for (const auto& file : files) {
        auto address = resource::public_url(base, file);
        if (address && api.file_reachable(*address)) return true;
    }
    return false;
}

// The content comes first and counts only when it is not empty; then "original_path" from the
// metadata, provided it is a string. Nothing is returned if neither fits.
std::optional<std::string> full_name_of(const Node& server) {
    if (server.content && !server.content->empty()) return server.content;
    if (server.metadata && server.metadata->is_object()) {
        auto it = server.metadata->find("original_path");
        if (it != server.metadata->end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

void probe_storage(const db::Db& db, const api::ApiClient& api) {
    auto user_set = db.get_state(db::kStorageBaseKey);
    // A storage address set under this key ends the search before any request is made. A failed
    // read counts as not set.
    if (user_set.ok() && *user_set && !(*user_set)->empty()) return;

    auto files = db.files_for_probe(kProbeFiles);
    // A candidate can only be judged by fetching a known file, so with no files there is nothing
    // to try.
    if (!files.ok() || files->empty()) return;

    auto in_force = db.storage_base();
    if (in_force.ok() && *in_force && serves_a_file(api, **in_force, *files)) return;

    // The first candidate that serves a file wins and is stored, so the order of the list matters.
    // If none does, the stored state stays as it was.
    for (const auto& candidate : resource::storage_candidates(api.base_address())) {
        if (serves_a_file(api, candidate, *files)) {
            (void)db.set_state(db::kFoundStorageBaseKey, candidate);
            return;
        }
    }
}

void repair_cut_names(const db::Db& db, const api::ApiClient& api) {
    auto ids = db.files_with_cut_names(kNameChecks);
    if (!ids.ok()) return;
    for (const auto& id : *ids) {
        auto remote = api.get_node(id);
        if (!remote.ok()) return;  // the rest wait for the next run, this one unmarked
        // A node the server no longer has, or one without a full name, changes nothing here but is
        // still marked as checked below.
        if (*remote) {
            if (auto name = full_name_of(**remote)) (void)db.keep_file_name(id, *name);
        }
        (void)db.set_state(db::name_check_key(id), "1");
    }
}

void prefetch_files(const db::Db& db, const api::ApiClient& api, RunState& run) {
    auto base = db.storage_base();
    if (!base.ok() || !*base) return;
    auto files = db.files_to_fetch(kPrefetchBytes, kPrefetchCount);
    if (!files.ok()) return;
    for (const auto& file : *files) {
        auto address = resource::public_url(**base, file.node);
        if (!address) continue;
        auto bytes = api.download(*address, kPrefetchBytes);
        // The first failed download ends the loop with a single warning, so a lost connection does
        // not give one warning for each of up to 40 files. Blobs stored before it stay.
        if (!bytes.ok()) {
            run.report.warnings.push_back(
                node_line("could not download", file.node.name, bytes.error().to_string()));
            return;
        }
        (void)db.put_blob(file.node.id, *bytes);
    }
}

}  // namespace velmar_core::sync
