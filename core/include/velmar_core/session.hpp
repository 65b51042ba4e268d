#pragma once

// One open workspace: the database of one account (or of the device-only local storage), the
// client of that account's server and the signed-in user. It is made once and shared by
// reference counting between the host's state and every running command; all its operations
// take it by shared reference and block until they are done.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "velmar_core/api.hpp"
#include "velmar_core/db.hpp"
#include "velmar_core/model.hpp"
#include "velmar_core/result.hpp"
#include "velmar_core/sync.hpp"
#include "velmar_core/transfer.hpp"

namespace velmar_core::session {

// The local storage's client points here; a name under ".invalid" never resolves (RFC 6761),
// and the session never sends a request for the local storage anyway.
inline constexpr std::string_view kLocalServerAddress = "https://local.velmar.invalid";
// The user id of the local storage's user.
inline constexpr std::string_view kLocalUserId = "local";

class Session {
public:
    static Result<std::shared_ptr<Session>> open_with(std::string_view server_address,
                                                      const std::filesystem::path& db_path,
                                                      const std::optional<std::string>& key);
    // Tests only: a client with shortened time-outs or an extra trusted CA.
    static Result<std::shared_ptr<Session>> open_with(std::string_view server_address,
                                                      const std::filesystem::path& db_path,
                                                      const std::optional<std::string>& key,
                                                      api::TestSettings settings);
    static Result<std::shared_ptr<Session>> open_local(const std::filesystem::path& db_path,
                                                       const std::optional<std::string>& key);

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const api::ApiClient& api() const { return api_; }
    const db::Db& db() const { return db_; }
    bool is_local() const { return is_local_; }

    // A copy of the signed-in user.
    std::optional<model::UserInfo> user() const;
    // The user the database remembers ("user_id" and "username" both stored).
    Result<std::optional<model::UserInfo>> cached_user() const;
    // Binds the database to the user for good; another user is refused with WrongAccount.
    Status adopt(model::UserInfo user) const;
    // Offline mode and the local storage: the remembered user, without any request.
    Result<std::optional<model::UserInfo>> resume_offline() const;

    Result<api::LoginOutcome> login(std::string_view username, std::string_view password) const;
    Result<model::UserInfo> verify_2fa(std::string_view pre_auth_token,
                                       std::string_view code) const;
    // Never fails; the database and its remembered user stay.
    void logout() const;
    std::optional<std::string> refresh_token() const;

    // Local storage only: the first user, with a workspace and a category to start with.
    Result<model::UserInfo> create_local_user(std::string_view display_name) const;

    // A file's bytes: the offline copy, or downloaded from the file storage and kept.
    Result<std::string> file_bytes(std::string_view node_id) const;

    // The exports read attached files through file_bytes, one at a time, downloading what is
    // not cached. The backup's manifest names the signed-in user, else the remembered one.
    Result<transfer::ExportReport> export_backup_inner(
        const std::filesystem::path& path, bool include_files,
        const std::optional<std::string>& root) const;
    Result<transfer::ExportReport> export_markdown_of(const std::filesystem::path& dir,
                                                      bool include_files,
                                                      const std::optional<std::string>& root) const;
    Result<transfer::ExportReport> export_note_markdown(std::string_view id,
                                                        const std::filesystem::path& path,
                                                        bool include_files) const;

    // One sync run; a second one on this session while one is under way fails at once with
    // SyncRunning.
    Result<sync::SyncReport> sync(const sync::ProgressSink& progress = {}) const;

private:
    Session(api::ApiClient api, db::Db db, bool is_local)
        : api_(std::move(api)), db_(std::move(db)), is_local_(is_local) {}
    static Result<std::shared_ptr<Session>> open(Result<api::ApiClient> client,
                                                 const std::filesystem::path& db_path,
                                                 const std::optional<std::string>& key,
                                                 bool is_local);
    void set_user(std::optional<model::UserInfo> user) const;
    transfer::FileBytes file_reader() const;

    api::ApiClient api_;
    db::Db db_;
    mutable std::mutex user_lock_;  // held only to copy or replace current_user_
    mutable std::optional<model::UserInfo> current_user_;
    // The one permit of the sync gate: only ever tried (compare-exchange, which unlike
    // mutex::try_lock never fails spuriously), never waited on.
    mutable std::atomic<bool> sync_gate_taken_{false};
    bool is_local_;
};

}  // namespace velmar_core::session
