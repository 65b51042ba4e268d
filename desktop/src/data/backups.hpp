#pragma once

// Copies of the open database: automatic ones in the data folder's "backups", manual ones at a
// path the user chose, and the check and staging of a copy to restore at the next opening.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/records.hpp"
#include "base/state.hpp"

namespace velmar_lib {

inline constexpr const char* kRestoreEmpty = "Файл пустой или не найден";
inline constexpr const char* kRestoreNoKey = "Копия зашифрована, а ключа в связке ключей нет";
inline constexpr const char* kRestoreKeyLocked =
    "Копия зашифрована, а связка ключей заблокирована, и её не разблокировали";
// Followed by the error's display text.
inline constexpr const char* kRestoreNotOurs = "Это не копия базы Velmar: ";
inline constexpr const char* kRestoreNotADatabase = "Это не копия базы Velmar: файл не база данных";
inline constexpr const char* kRestoreOtherAccount = "Эта копия принадлежит другому аккаунту";
inline constexpr const char* kOverOpenDatabase = "cannot write a backup over the open database";

// Seconds since 1970 by the system clock; 0 before 1970.
std::uint64_t unix_now();

// A new backup when the newest one is at least max(every_hours, 1) hours older than `now`;
// none when no backup was due.
Result<std::optional<data::BackupInfo>> backup_auto(AppState& state, std::uint64_t every_hours,
                                                    std::uint64_t keep, std::uint64_t now);
// Writes a copy to `path`, replacing a file there only once the copy is complete; its size.
Result<std::uint64_t> backup_db(AppState& state, const std::filesystem::path& path);
// Checks the copy at `path` and stages it to replace the database at its next opening.
Result<RestoreCheck> restore_backup(AppState& state, const std::filesystem::path& path);
Result<DataStatus> data_status(AppState& state);
// With encryption at rest wanted and its key at hand, rewrites each plain backup in "backups"
// under the key, so that no earlier copy keeps the notes in the clear. A backup that cannot be
// converted stays as it is (and shows as plain in data_status); nothing is deleted.
velmar_core::Status seal_plain_backups(const std::filesystem::path& data_dir,
                                       const std::filesystem::path& db);

}  // namespace velmar_lib
