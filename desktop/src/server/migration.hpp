#pragma once

// Moving the local storage into a server account. While the local storage stays current, the
// user signs in to the account in the background (the migration target, AppState::migration);
// the local nodes are copied into the account's database and pushed by one sync of the target,
// and at the end the target becomes the current session. The local storage is only read.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.hpp"
#include "base/state.hpp"
#include "server/sync_task.hpp"
#include "velmar_core/migrate.hpp"
#include "velmar_core/sync.hpp"

namespace velmar_lib {

// migrate_run's answer.
struct MigrateReport {
    velmar_core::migrate::Copied copied;
    velmar_core::sync::SyncReport report;
    std::uint64_t notes_left = 0;
    std::uint64_t files_left = 0;
    // What the run left unsent and how to finish it, for the user; none when all went.
    std::optional<std::string> unsent;

    std::string to_json_text() const;
};

inline constexpr std::chrono::milliseconds kMigrateProgressTick{400};

// Only while the local storage is current. A new target replaces an earlier one, which is
// released without a sign-out.
velmar_core::Result<LoginResult> migrate_connect(AppState& state, std::string_view server_url,
                                                 std::string_view username,
                                                 std::string_view password);
velmar_core::Result<velmar_core::model::UserInfo> migrate_verify_2fa(
    AppState& state, std::string_view pre_auth_token, std::string_view code);
// A copy of the signed-in target; "sign in to the server first" otherwise.
velmar_core::Result<Migration> migration_target(const AppState& state);
velmar_core::Result<std::optional<std::string>> migrate_set_storage(
    AppState& state, const std::optional<std::string>& address);
// The target becomes the current session; the slot is empty afterwards whatever the outcome.
velmar_core::Result<Restored> migrate_finish(AppState& state);
// Signs the target out, if there is one; never fails.
void migrate_cancel(AppState& state);

velmar_core::Result<velmar_core::migrate::Plan> migrate_plan(const AppState& state);
// Copy, sync of the target, final count; "migrate-progress" events while the sync runs, the last
// one with the final counts.
velmar_core::Result<MigrateReport> migrate_run(
    AppState& state, bool files, const std::optional<std::string>& rename_root,
    const EventSink& emit, std::chrono::milliseconds tick = kMigrateProgressTick);
// The server ids of the target's copies of `ids`, in their order; ids not pushed yet are left out.
velmar_core::Result<std::vector<std::string>> migrate_resolve(const AppState& state,
                                                              const std::vector<std::string>& ids);

}  // namespace velmar_lib
