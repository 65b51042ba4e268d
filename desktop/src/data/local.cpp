/*
 * Opens, creates, fills and wipes the storage that needs no server. The commands share
 * open_local_session, which prepares and opens the database, and those that make it the current
 * session end in make_current. Creating, opening and moving notes in first require a lock on the
 * local profile. Wiping takes the session out of the shared state before it deletes the files.
 */
#include "data/local.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "base/safe_write.hpp"
#include "data/data.hpp"
#include "data/db_path.hpp"
#include "data/last_server.hpp"
#include "data/lock.hpp"
#include "data/tokens.hpp"
#include "velmar_core/vault.hpp"

namespace velmar_lib {

namespace fs = std::filesystem;
using velmar_core::Result;
using velmar_core::Status;
using velmar_core::error::Error;
using velmar_core::model::UserInfo;
using velmar_core::session::Session;

namespace {

// Used both for the database's name and as the text of last_server.txt, which wipe_local compares
// with it.
constexpr std::string_view kLocalScope = "local";
constexpr const char* kPinRequired = "a PIN is required for the local storage";
constexpr const char* kNoStorage = "there is no local storage on this computer";
constexpr const char* kAlreadyExists = "the local storage already exists";
constexpr const char* kAlreadyLocal = "the open notes are the local storage's already";

fs::path local_db(const fs::path& dir) { return db_path::db_path(dir, kLocalScope); }

bool has_metadata(const fs::path& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link still counts as present; any failure counts
    // as absent.
    return ::lstat(path.c_str(), &st) == 0;
}

// The local lock folder, which must hold a lock.
Status require_local_lock() {
    VTRY_ASSIGN(fs::path dir, lock_dir(true));
    // A damaged lock record counts as set too, so a broken lock.json is not reported as a missing
    // PIN.
    if (!lock::is_set(dir)) return Error::message(kPinRequired);
    return {};
}

// Names the local storage as the last session, then makes it current.
Result<Restored> make_current(AppState& state, const fs::path& dir, SharedSession session,
                              UserInfo user) {
    // The only step here that can fail comes first: on failure the keychain and the current
    // session stay as they were.
    VTRY(write_last_server(dir, kLocalScope));
    clear_in_keychain();
    state.session.set(CurrentSession{std::move(session), std::string(kLocalScope)});
    return Restored{std::move(user), std::string(kLocalScope), false};
}

}  // namespace

Result<SharedSession> open_local_session(AppState& state) {
    VTRY_ASSIGN(fs::path dir, data_dir());
    const fs::path db = local_db(dir);
    // If the current session already has this file open, prepare must not replace it underneath;
    // open_in tells it so.
    VTRY_ASSIGN(std::optional<std::string> key,
                data::prepare(dir, db, data::open_in(state.session.get().session, db)));
    VTRY_ASSIGN(SharedSession session, Session::open_local(db, key));
    // Recorded only after the database has opened with it, so a failed open leaves the earlier key
    // in the state.
    state.db_key.set(std::move(key));
    return session;
}

Result<std::optional<LocalInfo>> local_info(AppState& state) {
    VTRY_ASSIGN(fs::path dir, data_dir());
    // Checked before opening, because create_local relies on the same opening to make a new
    // database: asking for information must not create one.
    if (!has_metadata(local_db(dir))) return std::optional<LocalInfo>();
    VTRY_ASSIGN(SharedSession session, open_local_session(state));
    VTRY_ASSIGN(std::optional<UserInfo> user, session->cached_user());
    if (!user) return std::optional<LocalInfo>();
    VTRY_ASSIGN(std::vector<velmar_core::model::LocalNode> nodes,
                session->db().list_visible_without_texts());
    LocalInfo info{user->username, 0, 0};
    // Nodes of other roles are in neither count.
    for (const auto& node : nodes) {
        if (node.node.role == velmar_core::model::role::document) ++info.notes;
        if (node.node.role == velmar_core::model::role::resource) ++info.files;
    }
    return std::optional<LocalInfo>(std::move(info));
}

Result<Restored> open_local(AppState& state) {
    VTRY_ASSIGN(fs::path dir, data_dir());
    // The PIN comes first: without it nobody learns whether a local storage exists.
    VTRY(require_local_lock());
    if (!has_metadata(local_db(dir))) return Error::message(kNoStorage);
    VTRY_ASSIGN(SharedSession session, open_local_session(state));
    VTRY_ASSIGN(std::optional<UserInfo> user, session->resume_offline());
    // A database without a user is the remains of an unfinished creation and is answered like a
    // missing file.
    if (!user) return Error::message(kNoStorage);
    return make_current(state, dir, std::move(session), std::move(*user));
}

Result<Restored> create_local(AppState& state, std::string_view name) {
    VTRY_ASSIGN(fs::path dir, data_dir());
    VTRY(require_local_lock());
    // A file alone does not mean the storage exists: one that was opened but never given a user is
    // taken up and completed below. The session opened for this look goes out of scope before the
    // next opening.
    if (has_metadata(local_db(dir))) {
        VTRY_ASSIGN(SharedSession existing, open_local_session(state));
        VTRY_ASSIGN(std::optional<UserInfo> user, existing->cached_user());
        if (user) return Error::message(kAlreadyExists);
    }
    VTRY_ASSIGN(SharedSession session, open_local_session(state));
    VTRY_ASSIGN(UserInfo user, session->create_local_user(name));
    return make_current(state, dir, std::move(session), std::move(user));
}

Result<MovedToLocal> move_to_local(AppState& state, std::string_view name) {
    VTRY_ASSIGN(SharedSession account, current(state));
    if (account->is_local()) return Error::message(kAlreadyLocal);
    VTRY_ASSIGN(fs::path dir, data_dir());
    VTRY(require_local_lock());
    VTRY_ASSIGN(SharedSession local, open_local_session(state));
    VTRY_ASSIGN(std::optional<UserInfo> user, local->cached_user());
    // The name matters only for a new storage; an existing user keeps the name it has.
    if (!user) VTRY(local->create_local_user(name));
    // The account travels as its own backup archive, whose import knows what an earlier import
    // of it made; the archive is the move's alone and goes with it.
    fs::path archive = safe_write::unique_temp(dir / "move-to-local");
    // Appends to the file name itself; the "/" operator would have made it a name inside a folder.
    archive += ".zip";
    Result<velmar_core::transfer::ExportReport> exported =
        account->export_backup_inner(archive, true, std::nullopt);
    // A failed export is carried on as the import's result, so the archive is unlinked on either
    // path and one check below reports both failures.
    Result<velmar_core::transfer::ImportReport> imported =
        exported.ok() ? velmar_core::transfer::import_path(local->db(), archive.string(),
                                                           {.parent = std::nullopt,
                                                            .skip_existing = true,
                                                            .preserve_timestamps = true,
                                                            .extract_front_matter = false,
                                                            .local_storage = true})
                      : Result<velmar_core::transfer::ImportReport>(exported.error());
    ::unlink(archive.c_str());
    if (!imported.ok()) return imported.error();
    // The export is known to have succeeded here, since its error would have become the import's.
    return MovedToLocal{std::move(*imported), exported->skipped.size()};
}

std::string MovedToLocal::to_json_text() const {
    // The report writes its own JSON, so the extra count is added by parsing that text again.
    nlohmann::json answer = nlohmann::json::parse(imported.to_json_text());
    answer["files_not_here"] = files_not_here;
    return answer.dump();
}

Status wipe_local(AppState& state) {
    VTRY_ASSIGN(fs::path dir, data_dir());
    // Check and removal happen in one update, so no other session can become current in between.
    // An account's session is left in place, and then the returned one is empty.
    CurrentSession ended = state.session.update([](CurrentSession& current) {
        CurrentSession taken;
        if (current.session && current.session->is_local()) taken = std::move(current);
        return taken;
    });
    ended = {};  // released outside the state's lock
    // The database goes before the lock: should lock_dir fail below, what stays behind is a lock
    // without notes and not notes without a lock.
    velmar_core::vault::remove_database(local_db(dir));
    VTRY_ASSIGN(fs::path profile, lock_dir(true));
    {
        // Without this, a PIN check running at the same time could save its record after the
        // unlink and bring the lock back.
        auto held = lock::hold(profile);
        ::unlink((profile / "lock.json").c_str());
    }
    // A file naming a server account stays, so the next start still finds that account.
    if (Result<std::string> scope = read_last_server(dir); scope.ok() && *scope == kLocalScope)
        ::unlink((dir / "last_server.txt").c_str());
    return {};
}

}  // namespace velmar_lib
