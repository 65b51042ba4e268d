#include "data/backups.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>

#include "base/safe_write.hpp"
#include "data/data.hpp"
#include "data/db_path.hpp"
#include "velmar_core/files.hpp"
#include "velmar_core/text.hpp"
#include "velmar_core/vault.hpp"

namespace velmar_lib {

namespace fs = std::filesystem;
using velmar_core::Status;
using velmar_core::files::UniqueFd;
namespace vault = velmar_core::vault;

namespace {

constexpr std::uint64_t kSecondsPerHour = 3600;

Error io_error(int code) {
    return Error::message(err(std::error_code(code, std::generic_category())));
}

Status sync_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return io_error(errno);
    if (::fsync(fd.get()) != 0) return io_error(errno);
    return {};
}

// Db::copy_to under a temporary name beside `target`, renamed over it once written and synced:
// a failed copy leaves whatever stood at `target` and no temporary.
Status copy_database_to(const velmar_core::db::Db& db, const fs::path& target) {
    const fs::path temp = safe_write::unique_temp(target);
    Status copied = data::fault_at("copy the database", target) ? io_error(EIO) : db.copy_to(temp);
    // A copy holds every note: only its owner reads it, wherever the user put it.
    if (copied.ok() && ::chmod(temp.c_str(), 0600) != 0) copied = io_error(errno);
    if (copied.ok()) copied = sync_file(temp);
    if (copied.ok() && ::rename(temp.c_str(), target.c_str()) != 0) copied = io_error(errno);
    if (!copied.ok()) vault::remove_database(temp);
    return copied;
}

bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ec_a;
    std::error_code ec_b;
    const fs::path full_a = fs::weakly_canonical(a, ec_a);
    const fs::path full_b = fs::weakly_canonical(b, ec_b);
    return !ec_a && !ec_b && full_a == full_b;
}

// Whether `target` is the open database or one of its journals, by name or by file.
bool is_open_database(const fs::path& target, const fs::path& db) {
    constexpr std::array<std::string_view, 3> kParts = {"", "-wal", "-shm"};
    for (std::string_view suffix : kParts)
        if (same_file(target, data::sibling(db, suffix))) return true;
    return false;
}

std::uint64_t size_or_zero(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The newest backup whose time is not after `now`: a backup named in the future (a clock that
// was wrong) would otherwise stop automatic backups until that date.
std::optional<data::BackupInfo> newest_until(const std::vector<data::BackupInfo>& backups,
                                             std::uint64_t now) {
    for (const data::BackupInfo& backup : backups)
        if (backup.ts <= now) return backup;
    return std::nullopt;
}

// The addresses this computer sends files and links to stay its own: a copy naming another
// storage would hand that host every file's path.
Status keep_addresses(const velmar_core::db::Db& current, const fs::path& staged,
                      const std::optional<std::string>& key) {
    VTRY_ASSIGN(velmar_core::db::Db copy, velmar_core::db::Db::open_with(staged, key));
    for (std::string_view name :
         {velmar_core::db::kStorageBaseKey, velmar_core::db::kFoundStorageBaseKey,
          std::string_view("web_base")}) {
        VTRY_ASSIGN(std::optional<std::string> value, current.get_state(name));
        VTRY(copy.set_state(name, value.value_or("")));
    }
    return {};
}

// The copy goes to ".restore.part" and becomes ".restore" only when complete and synced, so the
// next opening never applies a partial copy. The chosen file is foreign input: only its rows
// reach a database made here, and its own triggers, views and settings of the schema stay out.
Status stage_restore(const fs::path& chosen, const std::optional<std::string>& key,
                     const velmar_core::db::Db& current, const fs::path& db) {
    const fs::path restore = data::pending_path(db);
    const fs::path part = data::sibling(restore, ".part");
    vault::remove_database(part);
    vault::remove_database(restore);
    Status copied = vault::convert(chosen, key, part, key);
    if (copied.ok()) copied = keep_addresses(current, part, key);
    if (copied.ok() && data::fault_at("copy the staged restore", part)) copied = io_error(EIO);
    if (copied.ok() && ::chmod(part.c_str(), 0600) != 0) copied = io_error(errno);
    if (copied.ok()) copied = sync_file(part);
    if (copied.ok() && ::rename(part.c_str(), restore.c_str()) != 0) copied = io_error(errno);
    if (!copied.ok()) vault::remove_database(part);
    return copied;
}

Result<std::optional<std::string>> restore_key(AppState& state, const fs::path& dir,
                                               const fs::path& chosen) {
    Result<std::optional<bool>> plain = vault::is_plain(chosen);
    if (!plain.ok()) return Error::message(plain.error().to_string());
    if (!*plain) return Error::message(kRestoreEmpty);
    if (**plain) return std::optional<std::string>();
    // An encrypted database is whole pages (512 bytes at the least); anything else is no
    // database at all, key or no key.
    if (size_or_zero(chosen) % 512 != 0) return Error::message(kRestoreNotADatabase);
    std::optional<std::string> key = state.db_key.get();
    if (!key) {
        VTRY_ASSIGN(key, data::load_key_or_locked(dir, kRestoreKeyLocked));
    }
    if (!key) return Error::message(kRestoreNoKey);
    return key;
}

}  // namespace

std::uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

Result<std::optional<data::BackupInfo>> backup_auto(AppState& state, std::uint64_t every_hours,
                                                    std::uint64_t keep, std::uint64_t now) {
    using NoBackup = std::optional<data::BackupInfo>;
    VTRY_ASSIGN(fs::path dir, data_dir());
    VTRY_ASSIGN(fs::path db, current_db_path());
    const std::uint64_t period = std::max<std::uint64_t>(every_hours, 1);
    if (std::optional<data::BackupInfo> newest = newest_until(data::list(dir, db), now))
        if (now - newest->ts < period * kSecondsPerHour) return NoBackup();
    VTRY_ASSIGN(SharedSession session, current(state));
    VTRY_ASSIGN(fs::path target, data::new_backup_path(dir, db, now));
    VTRY(copy_database_to(session->db(), target));
    // Until the next opening encrypts the database, its copies come out plain.
    (void)seal_plain_backups(dir, db);
    data::prune(dir, db, keep, now);
    for (const data::BackupInfo& backup : data::list(dir, db))
        if (backup.ts == now) return NoBackup(backup);
    return NoBackup();
}

Result<std::uint64_t> backup_db(AppState& state, const fs::path& path) {
    VTRY_ASSIGN(SharedSession session, current(state));
    if (Result<fs::path> db = current_db_path(); db.ok() && is_open_database(path, db.value()))
        return Error::message(kOverOpenDatabase);
    VTRY(copy_database_to(session->db(), path));
    return size_or_zero(path);
}

Result<RestoreCheck> restore_backup(AppState& state, const fs::path& path) {
    VTRY_ASSIGN(fs::path dir, data_dir());
    VTRY_ASSIGN(fs::path db, current_db_path());
    VTRY_ASSIGN(std::optional<std::string> key, restore_key(state, dir, path));
    Result<vault::Inspection> seen = vault::inspect(path, key);
    if (!seen.ok()) return Error::message(kRestoreNotOurs + seen.error().to_string());
    VTRY_ASSIGN(SharedSession session, current(state));
    const std::optional<velmar_core::model::UserInfo> user = session->user();
    if (seen->owner && user && *seen->owner != user->id)
        return Error::message(kRestoreOtherAccount);
    VTRY(stage_restore(path, key, session->db(), db));
    return RestoreCheck{seen->live_nodes};
}

Result<DataStatus> data_status(AppState& state) {
    VTRY_ASSIGN(fs::path dir, data_dir());
    VTRY_ASSIGN(fs::path db, current_db_path());
    return state.db_key.update([&](const std::optional<std::string>& key) {
        DataStatus status;
        status.encrypted = key.has_value();
        status.wanted = data::encryption_wanted(dir);
        status.backups = data::list(dir, db);
        for (data::BackupInfo& backup : status.backups) {
            Result<std::optional<bool>> plain = vault::is_plain(backup.path);
            backup.plain = plain.ok() && plain.value() && *plain.value();
        }
        status.folder = velmar_core::text::lossy_utf8((dir / "backups").native());
        return status;
    });
}

Status seal_plain_backups(const fs::path& data_dir, const fs::path& db) {
    if (!data::encryption_wanted(data_dir)) return {};
    const std::optional<std::string> key = data::load_key(data_dir);
    if (!key) return {};
    Status outcome;
    for (const data::BackupInfo& backup : data::list(data_dir, db)) {
        const fs::path path = backup.path;
        Result<std::optional<bool>> plain = vault::is_plain(path);
        if (!plain.ok() || !plain.value() || !*plain.value()) continue;
        const fs::path temp = safe_write::unique_temp(path);
        Status sealed = vault::convert(path, std::nullopt, temp, key);
        if (sealed.ok() && ::chmod(temp.c_str(), 0600) != 0) sealed = io_error(errno);
        if (sealed.ok()) sealed = sync_file(temp);
        if (sealed.ok() && ::rename(temp.c_str(), path.c_str()) != 0) sealed = io_error(errno);
        if (!sealed.ok()) {
            vault::remove_database(temp);
            outcome = sealed;
            continue;
        }
        // The plain file's journals would still hold its pages.
        ::unlink(data::sibling(path, "-wal").c_str());
        ::unlink(data::sibling(path, "-journal").c_str());
    }
    return outcome;
}

}  // namespace velmar_lib
