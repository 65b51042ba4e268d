/*
 * Binds one local database and one API client into a session that tracks the signed-in user,
 * fetches file bytes through a cache, and runs exports and sync. The public ways to open it all
 * end in Session::open. Login, the second factor and local creation all pass through adopt, which
 * ties the database to the first account it sees; sync refuses to run until one of them or
 * resume_offline has set a user. The current user is guarded by user_lock_, and sync_gate_taken_
 * admits one sync at a time.
 */
#include "velmar_core/session.hpp"

#include <utility>

#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::session {

using error::Error;
using model::UserInfo;

namespace {

// In bytes, 67,108,864. file_bytes holds the whole download in one string, so this also bounds
// what it asks to keep in memory.
constexpr std::uint64_t kFileDownloadLimit = 64ull * 1024 * 1024;

// Gives the gate's permit back on every way out of a run.
class GatePermit {
public:
    // Tries once and does not wait: of several callers one turns false into true, and the rest see
    // held() false. The strong form matters, as the weak one may fail for no reason and report a
    // run that does not exist. Acquire pairs with the release below, so a new run sees what the
    // last one wrote.
    explicit GatePermit(std::atomic<bool>& taken) : taken_(taken) {
        bool expected = false;
        held_ = taken_.compare_exchange_strong(expected, true, std::memory_order_acquire);
    }
    ~GatePermit() {
        // Only the holder resets the flag; otherwise a refused caller would open the gate while
        // the first run is still going.
        if (held_) taken_.store(false, std::memory_order_release);
    }
    // A copy would release the same permit twice, the first time too early.
    GatePermit(const GatePermit&) = delete;
    GatePermit& operator=(const GatePermit&) = delete;
    bool held() const { return held_; }

private:
    // A reference, so the flag must outlive the permit.
    std::atomic<bool>& taken_;
    bool held_ = false;
};

// A probed address off this server's host came from an older build that read it from a note;
// dropped before any file goes there, so the next sync probes again.
Status forget_foreign_storage(const db::Db& db, const api::ApiClient& api) {
    VTRY_ASSIGN(std::optional<std::string> found, db.get_state(db::kFoundStorageBaseKey));
    if (!found || found->empty()) return {};
    // Compares whole strings, so the saved base must match a candidate in scheme, port and final
    // slash.
    for (const std::string& candidate : resource::storage_candidates(api.base_address()))
        if (*found == candidate) return {};
    // An empty value is read above the same way as a missing one.
    return db.set_state(db::kFoundStorageBaseKey, "");
}

}  // namespace

// Takes the client as a Result so that a bad address is reported here, before the database is
// opened.
Result<std::shared_ptr<Session>> Session::open(Result<api::ApiClient> client,
                                               const std::filesystem::path& db_path,
                                               const std::optional<std::string>& key,
                                               bool is_local) {
    if (!client.ok()) return std::move(client).error();
    VTRY_ASSIGN(db::Db db, db::Db::open_with(db_path, key));
    if (!is_local) VTRY(forget_foreign_storage(db, *client));
    return std::shared_ptr<Session>(
        new Session(std::move(client).value(), std::move(db), is_local));
}

Result<std::shared_ptr<Session>> Session::open_with(std::string_view server_address,
                                                    const std::filesystem::path& db_path,
                                                    const std::optional<std::string>& key) {
    return open(api::ApiClient::create(server_address), db_path, key, false);
}

Result<std::shared_ptr<Session>> Session::open_with(std::string_view server_address,
                                                    const std::filesystem::path& db_path,
                                                    const std::optional<std::string>& key,
                                                    api::TestSettings settings) {
    return open(api::ApiClient::create(server_address, std::move(settings)), db_path, key, false);
}

// Still builds a client, from a fixed address, so both kinds of session have the same parts; the
// flag makes logout and sync leave it alone.
Result<std::shared_ptr<Session>> Session::open_local(const std::filesystem::path& db_path,
                                                     const std::optional<std::string>& key) {
    return open(api::ApiClient::create(kLocalServerAddress), db_path, key, true);
}

// Returns a copy made under the lock, so a later set_user does not change what the caller holds.
std::optional<UserInfo> Session::user() const {
    std::lock_guard<std::mutex> guard(user_lock_);
    return current_user_;
}

void Session::set_user(std::optional<UserInfo> user) const {
    // The mutex is not recursive: calling this or user() while holding user_lock_ would deadlock.
    std::lock_guard<std::mutex> guard(user_lock_);
    current_user_ = std::move(user);
}

// Both values are needed. adopt writes the id before the name, so an interruption between the two
// reads as nobody here, and the next adopt with the same id completes the pair.
Result<std::optional<UserInfo>> Session::cached_user() const {
    VTRY_ASSIGN(auto id, db_.get_state("user_id"));
    VTRY_ASSIGN(auto name, db_.get_state("username"));
    if (!id || !name) return std::optional<UserInfo>();
    return std::optional<UserInfo>(UserInfo{std::move(*id), std::move(*name)});
}

// The first account to arrive owns the database. If "u1" is stored and "u2" signs in, the call
// fails and neither the stored values nor the current user change.
Status Session::adopt(UserInfo user) const {
    VTRY_ASSIGN(auto owner, db_.get_state("user_id"));
    if (!owner) {
        VTRY(db_.set_state("user_id", user.id));
    } else if (*owner != user.id) {
        // The client has signed in by the time this runs, so its session is dropped before the
        // account is refused.
        api_.clear_session();
        return Error::wrong_account();
    }
    VTRY(db_.set_state("username", user.username));
    // Comes last, because the move empties the user and the in-memory user should change only
    // after the database has accepted it.
    set_user(std::move(user));
    return {};
}

// Restores the remembered user without asking the server. If nobody is remembered, the current
// user is cleared too.
Result<std::optional<UserInfo>> Session::resume_offline() const {
    VTRY_ASSIGN(auto remembered, cached_user());
    set_user(remembered);
    return remembered;
}

Result<api::LoginOutcome> Session::login(std::string_view username,
                                         std::string_view password) const {
    VTRY_ASSIGN(api::LoginOutcome outcome, api_.login(username, password));
    // An outcome without a user adopts nobody and goes back to the caller as it is; verify_2fa is
    // the other way to reach adopt.
    if (const auto* signed_in = outcome.user()) VTRY(adopt(signed_in->user));
    return outcome;
}

Result<UserInfo> Session::verify_2fa(std::string_view pre_auth_token, std::string_view code) const {
    VTRY_ASSIGN(UserInfo user, api_.verify_2fa(pre_auth_token, code));
    VTRY(adopt(user));
    return user;
}

// Forgets the user in memory only. The stored id and name are not touched here, so resume_offline
// can bring the account back and adopt still refuses a different one.
void Session::logout() const {
    if (!is_local_) api_.logout();
    set_user(std::nullopt);
}

std::optional<std::string> Session::refresh_token() const { return api_.refresh_token(); }

// Works once per database: any stored owner, local or from a server, blocks it. The name is
// trimmed first, so one of spaces alone is refused.
Result<UserInfo> Session::create_local_user(std::string_view display_name) const {
    std::string name(text::trim(display_name));
    if (name.empty()) return Error::message("укажите имя");
    VTRY_ASSIGN(auto owner, db_.get_state("user_id"));
    if (owner) return Error::message("локальное хранилище уже создано");

    UserInfo user{std::string(kLocalUserId), name};
    VTRY(adopt(user));

    model::NewNode workspace;
    workspace.name = "Мои заметки";
    workspace.role = model::role::workspace;
    VTRY_ASSIGN(model::LocalNode top, db_.create_node(workspace));
    model::NewNode category;
    category.name = "Заметки";
    category.role = model::role::category;
    // The category hangs under the workspace, so the workspace has to be created first to supply
    // its id.
    category.parent_id = top.node.id;
    VTRY(db_.create_node(category));
    return user;
}

// The cache answers first, before the node is looked at, so cached bytes need neither a storage
// base nor a live node. Otherwise the node must exist, not be deleted and be a resource before an
// address is built and downloaded.
Result<std::string> Session::file_bytes(std::string_view node_id) const {
    VTRY_ASSIGN(auto cached, db_.get_blob(node_id));
    if (cached) return std::move(*cached);

    VTRY_ASSIGN(auto found, db_.get(node_id));
    if (!found || found->deleted || found->node.role != model::role::resource)
        return Error::not_found(std::string(node_id));
    VTRY_ASSIGN(auto base, db_.storage_base());
    if (!base) return Error::storage_not_set();
    auto address = resource::public_url(*base, found->node);
    if (!address) return Error::file_unavailable("the file has no address yet");

    VTRY_ASSIGN(std::string bytes, api_.download(*address, kFileDownloadLimit));
    // Saved before returning, so the next call for this node is served from the cache.
    VTRY(db_.put_blob(node_id, bytes));
    return bytes;
}

// The reader keeps a bare pointer to this session and must not outlive it.
transfer::FileBytes Session::file_reader() const {
    return [this](const std::string& file_id) { return file_bytes(file_id); };
}

Result<transfer::ExportReport> Session::export_backup_inner(
    const std::filesystem::path& path, bool include_files,
    const std::optional<std::string>& root) const {
    // Stays empty when nobody is signed in; the backup is still made, without a user id.
    std::optional<std::string> user_id;
    if (auto signed_in = user()) user_id = signed_in->id;
    return transfer::export_backup(db_, {path, include_files, root, std::move(user_id)},
                                   file_reader());
}

Result<transfer::ExportReport> Session::export_markdown_of(
    const std::filesystem::path& dir, bool include_files,
    const std::optional<std::string>& root) const {
    return transfer::export_markdown(db_, {dir, include_files, root}, file_reader());
}

Result<transfer::ExportReport> Session::export_note_markdown(std::string_view id,
                                                             const std::filesystem::path& path,
                                                             bool include_files) const {
    return transfer::export_note_markdown(db_, {std::string(id), path, include_files},
                                          file_reader());
}

// The order of checks decides the answer: with no user even a local session gets an error, a local
// one with a user gets an empty report, and a second call during a run is refused at once, not
// queued.
Result<sync::SyncReport> Session::sync(const sync::ProgressSink& progress) const {
    auto signed_in = user();
    if (!signed_in) return Error::not_signed_in();
    if (is_local_) return sync::SyncReport{};
    // Lives until the function returns, so the gate also reopens when the sync fails.
    GatePermit permit(sync_gate_taken_);
    if (!permit.held()) return Error::sync_running();
    return sync::sync(db_, api_, signed_in->id, progress);
}

}  // namespace velmar_core::session
