#include "velmar_core/vault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "db_internal.hpp"
#include "velmar_core/files.hpp"
#include "velmar_core/random.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::vault {

using db::Db;
using db::OwnedConn;
using db::Stmt;
using error::Error;

namespace {

constexpr char kNotOurs[] = "this file is not an Velmar database";
constexpr char kNotRegular[] = "the file is not a regular file";
constexpr unsigned char kPlainHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                            'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// A FIFO or device where the user pointed would block a plain open for ever, on the caller's
// (the window's) thread: files the user picks are opened without waiting and read only when
// fstat says they are regular files. None when the file cannot be opened at all.
Result<std::optional<files::Opened>> open_picked(const std::filesystem::path& path) {
    files::Opened file = files::open_regular(path, O_RDONLY);
    if (file.failure == ENXIO) return Error::message(kNotRegular);
    if (file.failure != 0) return std::optional<files::Opened>();
    return std::optional<files::Opened>(std::move(file));
}

}  // namespace

// Two version-4 UUIDs' digits, the form of every key made so far.
std::string generate_key() {
    std::string key = random_uuid() + random_uuid();
    std::erase(key, '-');
    return key;
}

Result<std::optional<bool>> is_plain(const std::filesystem::path& path) {
    VTRY_ASSIGN(std::optional<files::Opened> file, open_picked(path));
    if (!file) return std::optional<bool>();
    unsigned char head[16];
    const ssize_t got = ::read(file->fd.get(), head, sizeof head);
    if (got < 0) return Error::message(std::generic_category().message(errno));
    if (got == 0) return std::optional<bool>();
    return std::optional<bool>(got == 16 && std::memcmp(head, kPlainHeader, 16) == 0);
}

Result<Inspection> inspect(const std::filesystem::path& path,
                           const std::optional<std::string>& key) {
    VTRY_ASSIGN(std::string file, db::sqlite_path(path));
    // SQLite's own open would wait on a FIFO; a missing file is left to it to report.
    VTRY(open_picked(path));
    // Even a read-only reader of a WAL database makes its "-wal" and "-shm" files. A closed
    // database has none, and nothing of it waits outside the file, so it is read as immutable,
    // which creates nothing; one in use is read the usual way, its newest pages being in the WAL.
    std::error_code ec;
    bool companions = false;
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        companions = companions || std::filesystem::exists(file + suffix, ec);
    std::string target = file;
    int flags = SQLITE_OPEN_READONLY;
    if (!companions) {
        target = "file:" + text::percent_encode(file) + "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(target.c_str(), &raw, flags, nullptr);
    OwnedConn conn(raw);
    if (rc != SQLITE_OK) return db::sqlite_error(raw, rc);
    VTRY(db::harden(conn.get()));
    if (key)
        VTRY(db::apply_key(conn.get(), *key));
    else
        VTRY(db::probe(conn.get()));
    Result<std::int64_t> live =
        db::query_int(conn.get(), "SELECT count(*) FROM nodes WHERE deleted = 0");
    if (!live.ok()) return Error::message(kNotOurs);
    Inspection found;
    found.live_nodes = live.value();
    Result<std::optional<std::string>> owner = db::state_get(conn.get(), "user_id");
    if (owner.ok()) found.owner = std::move(owner).value();
    Result<std::optional<std::string>> scope = db::state_get(conn.get(), "scope");
    if (scope.ok()) found.scope = std::move(scope).value();
    return found;
}

Status convert(const std::filesystem::path& source, const std::optional<std::string>& source_key,
               const std::filesystem::path& target, const std::optional<std::string>& target_key) {
    std::error_code ec;
    // lstat: a dangling link at the target also counts as something there.
    if (std::filesystem::symlink_status(target, ec).type() !=
            std::filesystem::file_type::not_found &&
        !ec)
        return Error::message("the target file already exists");
    VTRY_ASSIGN(Inspection before, inspect(source, source_key));
    auto fill = [&]() -> Status {
        {
            VTRY_ASSIGN(Db copy, Db::open_with(target, target_key));
            VTRY(copy.import_from(source, source_key));
        }
        VTRY_ASSIGN(Inspection after, inspect(target, target_key));
        if (after.live_nodes != before.live_nodes)
            return Error::message("the copy holds " + std::to_string(after.live_nodes) +
                                  " notes instead of " + std::to_string(before.live_nodes));
        return {};
    };
    Status filled = fill();
    if (!filled.ok()) remove_database(target);
    return filled;
}

void remove_database(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        std::filesystem::path companion = path;
        companion += suffix;
        std::filesystem::remove(companion, ignored);
    }
}

}  // namespace velmar_core::vault
