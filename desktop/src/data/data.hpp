#pragma once

// The data folder's databases: the wish for encryption at rest ("encrypted.flag", present = on),
// the one database key (vault entry "database-key", 64 hexadecimal digits, never deleted), the
// preparation of a database file before a session opens it (a staged restore applied, then the
// file converted to the wished form), and the list of its automatic backups.
//
// Companions of a database are named by appending to the whole path: the engine's "-wal",
// "-shm" and "-journal"; ".restore" (a staged restore), ".before-restore" (the database the last
// applied restore replaced) and ".converting" (the target of a running conversion).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.hpp"
#include "base/state.hpp"
#include "velmar_core/result.hpp"

namespace velmar_lib::data {

inline constexpr std::string_view kKeyEntry = "database-key";
// The user's own request to store databases plain again, kept beside the key: the flag file
// alone is no proof of it, since anyone who can delete a file in the data folder could then have
// the next start write the notes out in the clear.
inline constexpr std::string_view kDecryptEntry = "database-decrypt";
inline constexpr std::string_view kKeyNotSaved =
    "Не удалось сохранить ключ шифрования в связке ключей";
inline constexpr std::string_view kDecryptNotSaved =
    "Не удалось записать в связку ключей, что шифрование отключено";
inline constexpr std::string_view kKeyMissing =
    "Ключ шифрования не найден в связке ключей: база не может быть открыта";
// The keyring holds the key but stayed locked: its owner declined the unlock prompt.
inline constexpr std::string_view kKeyLocked =
    "Связка ключей заблокирована, и её не разблокировали: ключ шифрования недоступен, база не "
    "может быть открыта";
inline constexpr std::string_view kKeyNotSavedLocked =
    "Связка ключей заблокирована, и её не разблокировали: ключ шифрования не сохранён";

bool encryption_wanted(const std::filesystem::path& data_dir);
velmar_core::Status set_encryption_wanted(const std::filesystem::path& data_dir, bool wanted);
// The stored key, or a new one saved and read back. A vault that cannot be read makes no new key:
// the stored one may still be what every encrypted database needs.
velmar_core::Result<std::string> ensure_key(const std::filesystem::path& data_dir);
// The stored key when it has exactly 64 characters.
std::optional<std::string> load_key(const std::filesystem::path& data_dir);
// The same, but a keyring left locked is `locked_text` rather than no key.
velmar_core::Result<std::optional<std::string>> load_key_or_locked(
    const std::filesystem::path& data_dir, std::string_view locked_text);
// The set_encryption command: a usable key first, then the wish. Turning it off records the
// request in the vault before the flag goes; turning it on withdraws the request.
velmar_core::Status set_encryption(const std::filesystem::path& data_dir, bool enabled);

std::filesystem::path sibling(const std::filesystem::path& db, std::string_view suffix);
std::filesystem::path pending_path(const std::filesystem::path& db);

// Applies a staged restore, then brings the file to the wished form. The key to open the database
// with; none for a plain one. A file `in_use` (the current session has it open) is never
// replaced: it is opened as it is, and the restore and the change of form wait for an open
// without one.
// True when `session` (may be null) has the database file `db` open.
bool open_in(const SharedSession& session, const std::filesystem::path& db);
velmar_core::Result<std::optional<std::string>> prepare(const std::filesystem::path& data_dir,
                                                        const std::filesystem::path& db,
                                                        bool in_use = false);

// The file name without its last extension (invalid UTF-8 replaced); empty when there is none.
std::string stem(const std::filesystem::path& path);

// The backups of the database in "backups": "<stem>-<seconds>.db", newest first.
std::vector<BackupInfo> list(const std::filesystem::path& data_dir,
                             const std::filesystem::path& db);
// "backups/<stem>-<seconds>.db", the folder created with its parents.
velmar_core::Result<std::filesystem::path> new_backup_path(const std::filesystem::path& data_dir,
                                                           const std::filesystem::path& db,
                                                           std::uint64_t seconds);
// Removes all but the newest max(keep, 1) backups whose time is not after `now`; failures are
// ignored. Backups named after `now` (a clock that was wrong) are neither counted nor removed.
void prune(const std::filesystem::path& data_dir, const std::filesystem::path& db,
           std::uint64_t keep, std::uint64_t now);

// Tests only: called before each rename and removal of prepare with the step's name and the path
// it touches. Answering true makes that operation fail; throwing stands for a crash there.
using FaultHook = std::function<bool(std::string_view step, const std::filesystem::path& path)>;
void set_fault_hook_for_tests(FaultHook hook);
// Asks the tests' hook about a step; false when none is set.
bool fault_at(std::string_view step, const std::filesystem::path& path);

}  // namespace velmar_lib::data
