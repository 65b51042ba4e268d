/*
 * Settles how the database file is to be opened, and keeps the list of its backups. prepare
 * applies a staged restore, compares the file's real state with "encrypted.flag", converts the
 * file where the two differ and returns the key to open it with. set_encryption only records the
 * wish, as the flag and the kDecryptEntry mark; the conversion waits for the next prepare. Backups
 * carry their time in their names, from which list and prune work. The renames and removals of a
 * restore or conversion ask fault_at first, so a test can make a chosen step fail.
 */
#include "data/data.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>

#include "base/state.hpp"
#include "data/tokens.hpp"
#include "platform/keychain_secret.hpp"
#include "velmar_core/model.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"
#include "velmar_core/vault.hpp"

namespace velmar_lib::data {

using velmar_core::Result;
using velmar_core::Status;
using velmar_core::error::Error;
namespace fs = std::filesystem;
namespace vault = velmar_core::vault;

namespace {

constexpr std::array<std::string_view, 3> kEngineCompanions = {"-wal", "-shm", "-journal"};

// Guards g_fault_hook.
std::mutex g_hook_lock;
FaultHook g_fault_hook;

// lstat, so that a symlink whose target is gone still counts as something standing at `path`.
bool has_metadata(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

Error io_error(int code) {
    return Error::message(velmar_lib::err(std::error_code(code, std::generic_category())));
}

Status rename_step(std::string_view step, const fs::path& from, const fs::path& to) {
    if (fault_at(step, from)) return io_error(EIO);
    if (::rename(from.c_str(), to.c_str()) != 0) return io_error(errno);
    return {};
}

// Reports nothing to the caller: a simulated fault simply leaves the old files standing.
void remove_database_step(std::string_view step, const fs::path& db) {
    if (fault_at(step, db)) return;
    vault::remove_database(db);
}

// Removes the engine's files beside `db` (not `db` itself); fails when one still stands there, so
// that no stale journal is ever read together with another database under that name.
Status remove_engine_companions(std::string_view step, const fs::path& db) {
    for (std::string_view suffix : kEngineCompanions) {
        const fs::path companion = sibling(db, suffix);
        int failure = 0;
        if (fault_at(step, companion))
            failure = EIO;
        else if (::unlink(companion.c_str()) != 0)
            failure = errno;
        // Only a file that still stands is a failure: unlink's ENOENT for a journal that never
        // existed passes here.
        if (failure != 0 && has_metadata(companion)) return io_error(failure);
    }
    return {};
}

// Step 1: the staged copy takes the database's place; the database (with its journals, so the
// copy is whole) becomes the .before-restore file.
Status apply_staged_restore(const fs::path& db) {
    const fs::path restore = pending_path(db);
    if (!has_metadata(restore)) return {};
    const fs::path before = sibling(db, ".before-restore");
    remove_database_step("remove the previous .before-restore", before);
    if (has_metadata(db)) {
        // The database moves before its journals: if this rename fails, nothing has been taken
        // from it and the staged copy still waits for the next prepare.
        VTRY(rename_step("rename the database to .before-restore", db, before));
        for (std::string_view suffix : kEngineCompanions) {
            const fs::path companion = sibling(db, suffix);
            // The suffix follows the whole new name, so that the journal still belongs to its
            // database: "a.db-wal" becomes "a.db.before-restore-wal".
            if (has_metadata(companion))
                (void)rename_step("rename a journal to .before-restore", companion,
                                  sibling(before, suffix));
        }
    }
    VTRY(remove_engine_companions("remove the database's journals", db));
    return rename_step("rename .restore to the database", restore, db);
}

// Copies the database into .converting under the new key, then puts the copy in its place with
// one rename, so that the database never goes missing: a failure anywhere leaves it whole, and
// the next conversion starts over.
Status convert_in_place(const fs::path& db, const std::optional<std::string>& from_key,
                        const std::optional<std::string>& to_key) {
    const fs::path converting = sibling(db, ".converting");
    remove_database_step("remove a leftover .converting", converting);
    VTRY(vault::convert(db, from_key, converting, to_key));
    // The journals stay while convert reads the database, since they may hold its latest changes,
    // and must be gone before the copy takes over the name.
    VTRY(remove_engine_companions("remove the database's journals", db));
    return rename_step("rename .converting to the database", converting, db);
}

// Only the length is checked. A stored value of another length counts as no key: ensure_key
// replaces it and the loading functions return none.
bool has_key_length(const std::string& key) { return velmar_core::text::char_count(key) == 64; }

// Never makes a key: a new one could not open a file encrypted under another.
Result<std::string> stored_key_for_encrypted(const fs::path& data_dir) {
    VTRY_ASSIGN(std::optional<std::string> key, load_key_or_locked(data_dir, kKeyLocked));
    if (!key) return Error::message(std::string(kKeyMissing));
    return *key;
}

// An unsigned 64-bit decimal number: digits, one leading "+" allowed.
std::optional<std::uint64_t> parse_seconds(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap. 18446744073709551615 passes; with a
        // final 6 the limit is 1844674407370955160, one less than the value so far, and the text
        // is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

bool encryption_wanted(const fs::path& data_dir) {
    // Only the file's presence counts; its content is not read.
    struct stat st {};
    return ::stat((data_dir / "encrypted.flag").c_str(), &st) == 0;
}

Status set_encryption_wanted(const fs::path& data_dir, bool wanted) {
    const fs::path flag = data_dir / "encrypted.flag";
    if (!wanted) {
        // A flag that is already absent is success, so turning encryption off twice works.
        if (::unlink(flag.c_str()) != 0 && errno != ENOENT) return io_error(errno);
        return {};
    }
    const int fd = ::open(flag.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return io_error(errno);
    const bool written = ::write(fd, "1", 1) == 1;
    // close may change errno, so the write's code is kept first.
    const int saved = errno;
    ::close(fd);
    if (!written) return io_error(saved);
    return {};
}

Result<std::string> ensure_key(const fs::path& data_dir) {
    const Error not_saved = Error::message(std::string(kKeyNotSaved));
    Result<std::optional<std::string>> stored = tokens::load_checked(data_dir, kKeyEntry);
    if (!stored.ok() && keychain_secret::is_locked(stored.error()))
        return Error::message(std::string(kKeyNotSavedLocked));
    // An unreadable entry may still hold the key of an encrypted database, so no new key is
    // generated and saved over it.
    if (!stored.ok()) return not_saved;
    if (*stored && has_key_length(**stored)) return **stored;
    const std::string key = vault::generate_key();
    if (!tokens::save(data_dir, kKeyEntry, key)) return not_saved;
    // The key is read back before anyone encrypts with it: a save that did not last would leave
    // the database without a key.
    Result<std::optional<std::string>> back = tokens::load_checked(data_dir, kKeyEntry);
    if (!back.ok() || !*back || **back != key) return not_saved;
    return key;
}

// For callers that simply carry on without a key, such as seal_plain_backups; load_key_or_locked
// also tells a locked keychain apart.
std::optional<std::string> load_key(const fs::path& data_dir) {
    std::optional<std::string> key = tokens::load(data_dir, kKeyEntry);
    if (!key || !has_key_length(*key)) return std::nullopt;
    return key;
}

Result<std::optional<std::string>> load_key_or_locked(const fs::path& data_dir,
                                                      std::string_view locked_text) {
    Result<std::optional<std::string>> stored = tokens::load_checked(data_dir, kKeyEntry);
    if (!stored.ok()) {
        if (keychain_secret::is_locked(stored.error()))
            return Error::message(std::string(locked_text));
        // Any failure other than a locked keychain looks like a missing key to the caller.
        return std::optional<std::string>();
    }
    if (!*stored || !has_key_length(**stored)) return std::optional<std::string>();
    return stored;
}

Status set_encryption(const fs::path& data_dir, bool enabled) {
    if (enabled) {
        // The key must be stored before the flag appears, since the flag makes the next prepare
        // encrypt. The decryption mark goes last, so that an old consent cannot decrypt the file
        // later.
        VTRY(ensure_key(data_dir));
        VTRY(set_encryption_wanted(data_dir, true));
        tokens::remove(data_dir, kDecryptEntry);
        return {};
    }
    // The mark comes before the flag's removal: without it, prepare takes a missing flag for an
    // accident and puts it back.
    if (!tokens::save(data_dir, kDecryptEntry, "1"))
        return Error::message(std::string(kDecryptNotSaved));
    return set_encryption_wanted(data_dir, false);
}

// Appends to the whole name with no separator and keeps the extension: "a.db" and "-wal" give
// "a.db-wal".
fs::path sibling(const fs::path& db, std::string_view suffix) {
    fs::path out = db;
    out += std::string(suffix);
    return out;
}

fs::path pending_path(const fs::path& db) { return sibling(db, ".restore"); }

// Compares the files themselves, not how their paths are spelled. No session, or a file that
// cannot be looked up, gives false.
bool open_in(const SharedSession& session, const fs::path& db) {
    std::error_code ec;
    return session && std::filesystem::equivalent(session->db().file_path(), db, ec);
}

// The result is the key to open `db` with, or none for a plain file. With `in_use` the file is
// neither replaced nor converted, because a session has it open; only the key matching its present
// state is returned.
Result<std::optional<std::string>> prepare(const fs::path& data_dir, const fs::path& db,
                                           bool in_use) {
    if (!in_use) VTRY(apply_staged_restore(db));
    const bool wanted = encryption_wanted(data_dir) && !in_use;
    Result<std::optional<bool>> plain = vault::is_plain(db);
    if (!plain.ok()) return Error::message(plain.error().to_string());
    // No content to judge or convert, as with an empty file: the wish alone decides whether the
    // database starts under a key.
    if (!*plain) {
        if (!wanted) return std::optional<std::string>();
        VTRY_ASSIGN(std::string key, ensure_key(data_dir));
        return std::optional<std::string>(key);
    }
    if (**plain) {
        if (!wanted) return std::optional<std::string>();
        VTRY_ASSIGN(std::string key, ensure_key(data_dir));
        VTRY(convert_in_place(db, std::nullopt, key));
        return std::optional<std::string>(key);
    }
    VTRY_ASSIGN(std::string key, stored_key_for_encrypted(data_dir));
    // `wanted` is false for a file in use, so `in_use` is tested too; otherwise an open database
    // would go on to decryption.
    if (wanted || in_use) return std::optional<std::string>(key);
    if (tokens::load(data_dir, kDecryptEntry) != std::optional<std::string>("1")) {
        // The flag is gone but the user never asked for plain files: the database stays as it
        // is, and the flag comes back so that the settings show the truth.
        std::fprintf(stderr,
                     "%s is encrypted but \"encrypted.flag\" is missing and decryption was never "
                     "asked for: it stays encrypted\n",
                     db.c_str());
        VTRY(set_encryption_wanted(data_dir, true));
        return std::optional<std::string>(key);
    }
    // Reached only with the flag absent and the mark set. The mark stays until set_encryption
    // turns encryption on again.
    VTRY(convert_in_place(db, key, std::nullopt));
    return std::optional<std::string>();
}

std::string stem(const fs::path& path) {
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return {};
    return velmar_core::text::lossy_utf8(name.stem().native());
}

// Newest first, which prune and backup_auto rely on. For "notes.db" the file "notes-1700000000.db"
// is listed with ts 1700000000. An unreadable folder gives an empty list.
std::vector<BackupInfo> list(const fs::path& data_dir, const fs::path& db) {
    const std::string prefix = stem(db) + "-";
    constexpr std::string_view kExt = ".db";
    std::vector<BackupInfo> found;
    std::error_code ec;
    fs::directory_iterator entries(data_dir / "backups", ec);
    if (ec) return found;
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
        if (ec) break;
        const std::string name = velmar_core::text::lossy_utf8(entries->path().filename().native());
        if (name.size() < prefix.size() + kExt.size() || !name.starts_with(prefix) ||
            !name.ends_with(kExt))
            continue;
        const std::string_view middle =
            std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - kExt.size());
        const std::optional<std::uint64_t> ts = parse_seconds(middle);
        // Keeps out backups of a database with a longer name: for "notes.db", "notes-old-5.db"
        // leaves "old-5", which is no number.
        if (!ts) continue;
        struct stat st {};
        const std::uint64_t size =
            ::lstat(entries->path().c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        found.push_back({velmar_core::text::lossy_utf8(entries->path().native()), name, *ts, size});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const BackupInfo& a, const BackupInfo& b) { return a.ts > b.ts; });
    return found;
}

Result<fs::path> new_backup_path(const fs::path& data_dir, const fs::path& db,
                                 std::uint64_t seconds) {
    const fs::path folder = data_dir / "backups";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error::message(velmar_lib::err(ec));
    // The name depends only on the database and the second, so two calls within one second give
    // the same path.
    return folder / (stem(db) + "-" + std::to_string(seconds) + ".db");
}

// Backups dated after `now` are neither counted nor removed, and a `keep` of 0 acts as 1. With
// keep 2 and now 100, times 120, 90, 80 and 70 lose only 70.
void prune(const fs::path& data_dir, const fs::path& db, std::uint64_t keep, std::uint64_t now) {
    std::uint64_t kept = 0;
    for (const BackupInfo& backup : list(data_dir, db)) {
        if (backup.ts > now) continue;
        if (kept < std::max<std::uint64_t>(keep, 1)) {
            ++kept;
            continue;
        }
        std::error_code ec;
        fs::remove(fs::path(backup.path), ec);
    }
}

bool fault_at(std::string_view step, const fs::path& path) {
    // The hook runs on a copy outside the lock, so it may itself call fault_at or replace the hook
    // without a deadlock.
    FaultHook hook;
    {
        std::lock_guard guard(g_hook_lock);
        hook = g_fault_hook;
    }
    return hook && hook(step, path);
}

void set_fault_hook_for_tests(FaultHook hook) {
    std::lock_guard guard(g_hook_lock);
    g_fault_hook = std::move(hook);
}

}  // namespace velmar_lib::data
