/*
 * Runs the move of the local notes to a server account as steps that share one slot,
 * `state.migration`. A connect fills the slot, at once signed in or with a client still waiting
 * for its second-factor code, which the verify step turns into a session. The later steps get
 * their copy through migration_target, so they refuse to work until that sign-in is complete. A
 * run leaves the slot filled and can be repeated; finish and cancel empty it.
 */
#include "server/migration.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "data/tokens.hpp"
#include "server/sessions.hpp"
#include "velmar_core/model.hpp"

namespace velmar_lib {

using velmar_core::Result;
using velmar_core::error::Error;
using Json = nlohmann::json;

namespace {

// `others` is every waiting node that is not a file, the number migrate_run answers as notes_left.
void send_progress(const EventSink& emit, const velmar_core::db::WaitingCounts& waiting) {
    MigrateProgress progress{static_cast<std::uint64_t>(waiting.others),
                             static_cast<std::uint64_t>(waiting.files)};
    emit("migrate-progress", JsonAnswer::written(progress.to_json_text()));
}

// Counts what still waits in the target's database while its sync runs. It only reads; the
// database's own lock serialises it with the sync. The first count is taken before the
// constructor returns, so it comes before any push; stop() waits for the loop to end, so no
// count taken before the sync ended can reach the page after the final one.
class ProgressTask {
public:
    // The thread starts in the body, once every member is initialised, because loop() uses them at
    // once. The first count runs on the caller's thread.
    ProgressTask(SharedSession target, EventSink emit, std::chrono::milliseconds tick)
        : target_(std::move(target)), emit_(std::move(emit)), tick_(tick) {
        count();
        thread_ = std::thread([this] { loop(); });
    }
    // Joins also when sync() leaves by an exception: destroying a joinable std::thread would
    // terminate the program.
    ~ProgressTask() { stop(); }
    // The thread holds `this`, so the object must stay where it was built.
    ProgressTask(const ProgressTask&) = delete;
    ProgressTask& operator=(const ProgressTask&) = delete;

    // The flag is set under the mutex, so it cannot slip in between the loop's test and its wait
    // and be missed. The joinable() test makes a second call harmless: migrate_run stops the task
    // and the destructor does so again.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    // A failed count sends nothing, and the next tick tries again.
    void count() const {
        Result<velmar_core::db::WaitingCounts> waiting = target_->db().count_waiting();
        if (waiting.ok()) send_progress(emit_, waiting.value());
    }
    void loop() {
        std::unique_lock lock(mutex_);
        // wait_for returns the predicate's value: false when the tick ran out, true once stopping.
        // With a 400 ms tick, a sync of one second gives counts at about 0, 400 and 800 ms.
        while (!wake_.wait_for(lock, tick_, [this] { return stopping_; })) {
            // Unlocked while counting, so stop() can set the flag during a slow query; the
            // predicate is tested before the next wait, so the loop then ends without another
            // tick.
            lock.unlock();
            count();
            lock.lock();
        }
    }

    SharedSession target_;
    EventSink emit_;
    std::chrono::milliseconds tick_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Recognised only by the start of the sync's warning text. If that wording changes, the user is
// told just to retry instead of being asked for the address.
bool storage_address_missing(const velmar_core::sync::SyncReport& report) {
    return std::any_of(report.warnings.begin(), report.warnings.end(),
                       [](const std::string& w) { return w.starts_with("files waiting"); });
}

// A run that ends with notes or files still waiting is not a finished move: the page says so
// with this text instead of only its counters.
std::optional<std::string> unsent_text(const MigrateReport& run) {
    // With 2 notes and 3 files left the text has both sentences, parted by a space; with 0 and 0
    // it is none, which to_json_text writes as null.
    std::string text;
    if (run.notes_left > 0)
        text = "Не отправлено заметок и папок: " + std::to_string(run.notes_left) +
               ". Нажмите «Повторить» — отправится только оставшееся.";
    if (run.files_left > 0) {
        if (!text.empty()) text += " ";
        text += "Не отправлено файлов: " + std::to_string(run.files_left) + ". ";
        if (storage_address_missing(run.report))
            text +=
                "Сервер не сообщил адрес хранилища файлов: укажите его в поле «Адрес хранилища "
                "файлов» и нажмите «Продолжить» — отправятся только оставшиеся файлы.";
        else
            text += "Нажмите «Повторить» — отправятся только оставшиеся файлы.";
    }
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::string MigrateReport::to_json_text() const {
    // Only `unsent` is free text, so it alone needs the quoting and escaping of dump().
    return "{\"copied\":" + copied.to_json_text() + ",\"report\":" + report.to_json_text() +
           ",\"notes_left\":" + std::to_string(notes_left) +
           ",\"files_left\":" + std::to_string(files_left) +
           ",\"unsent\":" + (unsent ? Json(*unsent).dump() : std::string("null")) + "}";
}

Result<LoginResult> migrate_connect(AppState& state, std::string_view server_url,
                                    std::string_view username, std::string_view password) {
    // Called for its check alone; the session it returns is not used.
    VTRY(local_session(state));
    std::string server = normalize_url(server_url);
    VTRY(adopt_legacy(state, server));
    std::string account = scope(server, username);
    // The account's database is made only once the server has accepted the user.
    VTRY_ASSIGN(velmar_core::api::ApiClient client, server_client(server));
    VTRY_ASSIGN(velmar_core::api::LoginOutcome outcome, client.login(username, password));
    if (const auto* two_factor = outcome.two_factor()) {
        // The code must be confirmed by the client that began the sign-in, so it is kept in the
        // slot, shared because the slot is read by copy.
        auto waiting = std::make_shared<const velmar_core::api::ApiClient>(std::move(client));
        state.migration.set(Migration{account, nullptr, std::move(waiting), false});
        return LoginResult{LoginResult::TwoFactor{two_factor->pre_auth_token, two_factor->user_id}};
    }
    const velmar_core::model::UserInfo& user = outcome.user()->user;
    VTRY_ASSIGN(SharedSession session, open_signed_in(state, account, client, user));
    // A signed-in target has a session and no pending client; a waiting one has the reverse. The
    // other steps rely on this.
    state.migration.set(Migration{account, std::move(session), nullptr, true});
    return LoginResult{LoginResult::Ok{user}};
}

Result<velmar_core::model::UserInfo> migrate_verify_2fa(AppState& state,
                                                        std::string_view pre_auth_token,
                                                        std::string_view code) {
    // Works on a copy, so a wrong code returns early and leaves the slot ready for another
    // attempt.
    std::optional<Migration> target = state.migration.get();
    if (!target) return Error::message("no login in progress");
    if (!target->pending) {
        // Already signed in: the code goes to the session's own client, as it always did.
        VTRY_ASSIGN(velmar_core::model::UserInfo user,
                    target->session->verify_2fa(pre_auth_token, code));
        return user;
    }
    VTRY_ASSIGN(velmar_core::model::UserInfo user,
                target->pending->verify_2fa(pre_auth_token, code));
    VTRY_ASSIGN(SharedSession session,
                open_signed_in(state, target->server, *target->pending, user));
    // Only the target that was verified: a connect meanwhile put a new one in its place.
    state.migration.update([&](std::optional<Migration>& slot) {
        // Compares the client pointers, not the accounts, so even a new connect to the same
        // account counts as another target. A slot emptied by a cancel stays empty.
        if (slot && slot->pending == target->pending) {
            slot->session = session;
            slot->pending = nullptr;
            slot->signed_in = true;
        }
    });
    return user;
}

Result<Migration> migration_target(const AppState& state) {
    // Tests `signed_in`, not just a filled slot: a target waiting for its code has a null session,
    // and callers use `session` unchecked.
    std::optional<Migration> target = state.migration.get();
    if (!target || !target->signed_in) return Error::message("sign in to the server first");
    return std::move(*target);
}

Result<std::optional<std::string>> migrate_set_storage(AppState& state,
                                                       const std::optional<std::string>& address) {
    VTRY_ASSIGN(Migration target, migration_target(state));
    return target.session->db().set_storage_base(address);
}

Result<Restored> migrate_finish(AppState& state) {
    VTRY_ASSIGN(Migration target, migration_target(state));
    std::optional<velmar_core::model::UserInfo> user = target.session->user();
    if (!user) return Error::not_signed_in();
    (void)state.migration.take();
    // The next save of a refresh token writes to the vault, also when the pair looks unchanged.
    clear_in_keychain();
    // `target` is a copy and outlives the emptied slot. If this step fails, the user has to
    // connect again.
    VTRY(finish_login(state, target.session, target.server));
    return Restored{std::move(*user), scope_url(target.server), false};
}

void migrate_cancel(AppState& state) {
    // Taken out first, so the slot is empty before the sign-out starts.
    std::optional<Migration> target = state.migration.take();
    if (!target) return;
    if (target->session)
        target->session->logout();
    else if (target->pending)
        target->pending->logout();
}

Result<velmar_core::migrate::Plan> migrate_plan(const AppState& state) {
    // Needs no target, so the plan can be shown before the sign-in.
    VTRY_ASSIGN(SharedSession local, local_session(state));
    return velmar_core::migrate::plan(local->db());
}

Result<MigrateReport> migrate_run(AppState& state, bool files,
                                  const std::optional<std::string>& rename_root,
                                  const EventSink& emit, std::chrono::milliseconds tick) {
    VTRY_ASSIGN(SharedSession local, local_session(state));
    VTRY_ASSIGN(Migration target, migration_target(state));
    MigrateReport answer;
    VTRY_ASSIGN(answer.copied,
                velmar_core::migrate::copy(local->db(), target.session->db(), rename_root, files));
    // A placeholder, replaced by the sync's result below.
    Result<velmar_core::sync::SyncReport> synced = Error::not_signed_in();
    {
        ProgressTask progress(target.session, emit, tick);
        synced = target.session->sync();
        progress.stop();
    }
    // Looked at only after the progress thread has ended, so a failed sync leaves no thread
    // behind.
    if (!synced.ok()) return std::move(synced).error();
    // A run the session's end cut short leaves the copy unsent: the migration fails with it.
    if (synced->stopped_by) return Error::message(*synced->stopped_by);
    answer.report = std::move(synced).value();
    VTRY_ASSIGN(velmar_core::db::WaitingCounts waiting,
                velmar_core::migrate::waiting(target.session->db()));
    // Sent after stop(), which makes it the last event; the same counts go into the answer.
    send_progress(emit, waiting);
    answer.notes_left = static_cast<std::uint64_t>(waiting.others);
    answer.files_left = static_cast<std::uint64_t>(waiting.files);
    // Must come last: it reads the report and both counters.
    answer.unsent = unsent_text(answer);
    return answer;
}

Result<std::vector<std::string>> migrate_resolve(const AppState& state,
                                                 const std::vector<std::string>& ids) {
    VTRY_ASSIGN(Migration target, migration_target(state));
    std::vector<std::string> resolved;
    for (const std::string& id : ids) {
        Result<std::optional<velmar_core::model::LocalNode>> found = target.session->db().get(id);
        // An unknown id or a failed look-up is skipped like an unpushed one. The answer can be
        // shorter than `ids`, so positions do not match: three ids with the second unpushed give
        // two.
        if (!found.ok() || !found.value()) continue;
        const std::string& server_id = found.value()->node.id;
        if (!velmar_core::model::is_local_id(server_id)) resolved.push_back(server_id);
    }
    return resolved;
}

}  // namespace velmar_lib
