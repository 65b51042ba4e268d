// The database handle: opening, the clock, the key/value state and the node rows. The schema is
// in db_schema.cpp, the statement wrapper in db_stmt.cpp.

#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "db_internal.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::db {

namespace {

// INT64_MIN means that no fixed time is set: set_test_clock stores it for an empty optional, and
// now_ms then reads the system clock. That one value can therefore not serve as a fixed time
// itself.
constexpr std::int64_t kNoTestClock = INT64_MIN;
std::atomic<std::int64_t> g_test_clock{kNoTestClock};

}  // namespace

// Columns are read by position, so indexes 0 to 24 must follow the order of the column list in the
// SELECT. write_row binds the same fields one number higher, because SQLite counts parameters from
// 1: color is column 7 here and parameter 8 there. A new column has to be added in both places and
// in both column lists.
Status read_node_row_into(const Stmt& s, LocalNode& local) {
    model::Node& n = local.node;
    VTRY(s.read_text(0, n.id));
    VTRY(s.read_opt_text(1, n.parent_id));
    VTRY(s.read_text(2, n.user_id));
    VTRY_ASSIGN(n.role, s.integer(3));
    VTRY(s.read_text(4, n.name));
    VTRY(s.read_opt_text(5, n.description));
    VTRY(s.read_opt_text(6, n.tags));
    VTRY_ASSIGN(n.color, s.opt_integer(7));
    VTRY(s.read_opt_text(8, n.icon));
    VTRY(s.read_opt_text(9, n.thumbnail));
    VTRY(s.read_opt_text(10, n.theme));
    VTRY_ASSIGN(n.accessibility, s.opt_integer(11));
    VTRY_ASSIGN(n.access, s.integer(12));
    VTRY_ASSIGN(n.display, s.opt_integer(13));
    VTRY_ASSIGN(n.order, s.opt_integer(14));
    VTRY_ASSIGN(n.size, s.opt_integer(15));
    VTRY_ASSIGN(std::optional<std::string_view> metadata, s.opt_text_view(16));
    // Cleared first because each_visible_without_texts reads row after row into one LocalNode.
    // Without this, a row with NULL or unreadable metadata would show the metadata of the row
    // before it.
    n.metadata.reset();
    if (metadata) {
        // Unreadable metadata is not an error: the node reads without it.
        model::Json parsed = model::parse_bounded(*metadata);
        if (!parsed.is_discarded()) n.metadata = std::move(parsed);
    }
    VTRY(s.read_opt_text(17, n.content));
    VTRY(s.read_opt_text(18, n.content_compiled));
    VTRY_ASSIGN(n.created_timestamp, s.integer(19));
    VTRY_ASSIGN(n.updated_timestamp, s.integer(20));
    VTRY_ASSIGN(local.base_ts, s.opt_integer(21));
    VTRY_ASSIGN(std::int64_t dirty, s.integer(22));
    VTRY_ASSIGN(std::int64_t deleted, s.integer(23));
    VTRY_ASSIGN(std::int64_t content_loaded, s.integer(24));
    // The flags are stored as integers. Anything but 0 reads as true, and write_row stores exactly
    // 1 or 0.
    local.dirty = dirty != 0;
    local.deleted = deleted != 0;
    local.content_loaded = content_loaded != 0;
    return {};
}

namespace {

// Text that SQLite would store but no reader could read back is refused before it is written.
Status check_text(std::string_view field, std::string_view text) {
    if (text::is_valid_utf8(text)) return {};
    return binding_error("the node's " + std::string(field) + " is not valid UTF-8");
}

// An absent text passes, since it is stored as NULL and has no bytes to check.
Status check_opt_text(std::string_view field, const std::optional<std::string>& text) {
    return text ? check_text(field, *text) : Status();
}

// Stops at the first text that fails, so the error names that field alone. Metadata is not checked
// here: write_row produces its text from parsed JSON.
Status check_node_texts(const model::Node& n) {
    VTRY(check_text("id", n.id));
    VTRY(check_opt_text("parent_id", n.parent_id));
    VTRY(check_text("user_id", n.user_id));
    VTRY(check_text("name", n.name));
    VTRY(check_opt_text("description", n.description));
    VTRY(check_opt_text("tags", n.tags));
    VTRY(check_opt_text("icon", n.icon));
    VTRY(check_opt_text("thumbnail", n.thumbnail));
    VTRY(check_opt_text("theme", n.theme));
    VTRY(check_opt_text("content", n.content));
    VTRY(check_opt_text("content_compiled", n.content_compiled));
    return {};
}

// Looks for exactly this id and follows no alias; get_one does that on top. A missing row is an
// empty optional, not an error.
Result<std::optional<LocalNode>> node_by_id(sqlite3* conn, std::string_view id) {
    static const std::string sql =
        "SELECT " + std::string(kNodeColumns) + " FROM nodes WHERE id = ?1";
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
    stmt.bind_text(1, id);
    VTRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<LocalNode>();
    // The node is built inside the optional so that the row is read straight into the value
    // returned.
    std::optional<LocalNode> node(std::in_place);
    VTRY(read_node_row_into(stmt, *node));
    return node;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Clock

std::int64_t unix_ms(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto since_epoch = t.time_since_epoch();
    // A time before 1970 becomes 0, so the result is not negative.
    if (since_epoch.count() < 0) return 0;
    // Whole seconds and the remainder are converted apart, and parts of a millisecond are cut off,
    // not rounded: 1 s and 500'999'999 ns give 1000 + 500 = 1500.
    const auto secs = duration_cast<seconds>(since_epoch);
    const auto nanos = duration_cast<nanoseconds>(since_epoch - secs);
    return secs.count() * 1000 + nanos.count() / 1'000'000;
}

std::int64_t now_ms() {
    // Relaxed order is enough because the clock value stands alone; no other data is published
    // along with it.
    const std::int64_t fixed = g_test_clock.load(std::memory_order_relaxed);
    if (fixed != kNoTestClock) return fixed;
    return unix_ms(std::chrono::system_clock::now());
}

void set_test_clock(std::optional<std::int64_t> fixed_ms) {
    g_test_clock.store(fixed_ms ? *fixed_ms : kNoTestClock, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Shared routines of the store's sources

Error broken_handle_error() {
    return Error::database(0, "the database handle was closed after an internal fault");
}

// A missing key gives an empty optional, while a key stored with empty text gives an optional
// holding "". current_id treats both as the end of an alias chain.
Result<std::optional<std::string>> state_get(sqlite3* conn, std::string_view key) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, "SELECT value FROM sync_state WHERE key = ?1"));
    stmt.bind_text(1, key);
    VTRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<std::string>();
    VTRY_ASSIGN(std::string value, stmt.text(0));
    return std::optional<std::string>(std::move(value));
}

// Inserts the key or overwrites its value in one statement, so callers need not look first whether
// it exists.
Status state_set(sqlite3* conn, std::string_view key, std::string_view value) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn,
                                         "INSERT INTO sync_state(key, value) VALUES(?1, ?2) "
                                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    stmt.bind_text(1, key).bind_text(2, value);
    return stmt.run();
}

// The caller prepares the statement and binds its values; this steps it to the end. Rows are read
// directly into the new last element. If a row fails, the error is returned and the nodes read so
// far are dropped.
Result<std::vector<LocalNode>> read_nodes(Stmt& stmt) {
    std::vector<LocalNode> nodes;
    for (;;) {
        VTRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return nodes;
        VTRY(read_node_row_into(stmt, nodes.emplace_back()));
    }
}

void stamp_change(LocalNode& node) {
    const std::int64_t previous = node.node.updated_timestamp;
    const std::int64_t now = now_ms();
    // The new stamp is later than the old one even when the clock was set back or two changes fall
    // in the same millisecond. With a previous stamp of 1000, a clock at 1500 gives 1500, while a
    // clock at 1000 or 900 gives 1001. At INT64_MAX the stamp stays as it is, since adding 1 would
    // overflow.
    if (now > previous)
        node.node.updated_timestamp = now;
    else if (previous < INT64_MAX)
        node.node.updated_timestamp = previous + 1;
    node.dirty = true;
    node.content_loaded = true;
}

// current_id looks this key up in sync_state to find the id that replaced old_id. The prefix keeps
// it apart from the keys that the next two functions build, even for the same id.
std::string alias_key(std::string_view old_id) { return "alias:" + std::string(old_id); }

std::string import_origin_key(std::string_view origin) { return "imported:" + std::string(origin); }

std::string name_check_key(std::string_view file_id) { return "namecheck:" + std::string(file_id); }

std::array<unsigned char, 16> random_uuid_bytes() {
    std::array<unsigned char, 16> bytes{};
    // Without a working random source no id or key may be made at all.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
    // These two steps mark the bytes as a random (version 4) UUID. The upper half of byte 6
    // becomes 4, so 0xAB turns into 0x4B, and the top two bits of byte 8 become 10, so 0xFF turns
    // into 0xBF. The other 122 bits stay random.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

std::string uuid_text(const std::array<unsigned char, 16>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A dash before bytes 4, 6, 8 and 10 gives groups of 8, 4, 4, 4 and 12 digits. The 32
        // digits and 4 dashes make up the 36 characters reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
    return out;
}

Result<std::string> sqlite_path(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    // SQLite takes the name as a C string and would stop at the zero byte, opening a different,
    // shorter path.
    if (raw.find('\0') != std::string::npos)
        return Error::database(SQLITE_CANTOPEN, "the path holds a zero byte");
    std::error_code ec;
    // An absolute path starts with a slash. open_with passes SQLITE_OPEN_URI, under which a
    // relative name beginning with "file:" would be taken as a URI instead of a file name.
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return Error::database(SQLITE_CANTOPEN,
                               "the path cannot be made absolute: " + ec.message());
    // Not normalised: "link/.." must keep meaning what the file system makes of it.
    return absolute.string();
}

// ---------------------------------------------------------------------------------------------
// Node rows

namespace {

// Replaces the whole row, so the LocalNode must be complete. A node that came from
// each_visible_without_texts lacks its texts, and writing it back would overwrite the stored ones.
Status write_row(sqlite3* conn, const LocalNode& local) {
    const model::Node& n = local.node;
    // Checked before anything is prepared, so a refused node leaves the stored row as it was.
    VTRY(check_node_texts(n));
    static const std::string sql = "INSERT OR REPLACE INTO nodes (" + std::string(kNodeColumns) +
                                   ") VALUES "
                                   "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?"
                                   "18,?19,?20,?21,?22,?23,?24,?25)";
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
    stmt.bind_text(1, n.id)
        .bind_opt_text(2, n.parent_id)
        .bind_text(3, n.user_id)
        .bind_int(4, n.role)
        .bind_text(5, n.name)
        .bind_opt_text(6, n.description)
        .bind_opt_text(7, n.tags)
        .bind_opt_int(8, n.color)
        .bind_opt_text(9, n.icon)
        .bind_opt_text(10, n.thumbnail)
        .bind_opt_text(11, n.theme)
        .bind_opt_int(12, n.accessibility)
        .bind_int(13, n.access)
        .bind_opt_int(14, n.display)
        .bind_opt_int(15, n.order)
        .bind_opt_int(16, n.size);
    // Metadata is stored as compact JSON text, which read_node_row_into parses again; a node
    // without metadata stores NULL.
    if (n.metadata)
        stmt.bind_text(17, json::compact(*n.metadata));
    else
        stmt.bind_null(17);
    stmt.bind_opt_text(18, n.content)
        .bind_opt_text(19, n.content_compiled)
        .bind_int(20, n.created_timestamp)
        .bind_int(21, n.updated_timestamp)
        .bind_opt_int(22, local.base_ts)
        .bind_int(23, local.dirty ? 1 : 0)
        .bind_int(24, local.deleted ? 1 : 0)
        .bind_int(25, local.content_loaded ? 1 : 0);
    return stmt.run();
}

}  // namespace

Status write_node(sqlite3* conn, const LocalNode& local) {
    // A deleted row, or one that has a base_ts and is not dirty, is written just as it was given.
    // The others, which are dirty or have no base_ts, first have the ids they name checked for
    // moves.
    if (local.deleted || (local.base_ts && !local.dirty)) return write_row(conn, local);
    VTRY_ASSIGN(MovedIds moved, moved_ids_named(conn, local));
    if (moved.empty()) return write_row(conn, local);
    // The ids are changed in a copy because the caller's node is const. The stored row can
    // therefore differ from the node passed in; a caller that needs the stored form must read it
    // again.
    LocalNode followed = local;
    follow_moved_ids(followed, moved);
    return write_row(conn, followed);
}

// The condition becomes part of the SQL as it stands and may carry an ORDER BY, as in
// list_visible.
Result<std::vector<LocalNode>> select(sqlite3* conn, std::string_view condition) {
    const std::string sql =
        "SELECT " + std::string(kNodeColumns) + " FROM nodes WHERE " + std::string(condition);
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
    // Nothing is bound here, and SQLite reads an unbound parameter as NULL. A condition with a
    // placeholder would then quietly match the wrong rows, so it is refused.
    const int wanted = sqlite3_bind_parameter_count(stmt.get());
    if (wanted != 0)
        return Error::database(
            SQLITE_RANGE,
            "wrong number of parameters passed to query: got 0, needed " + std::to_string(wanted));
    return read_nodes(stmt);
}

Result<std::optional<LocalNode>> get_one(sqlite3* conn, std::string_view id) {
    VTRY_ASSIGN(std::optional<LocalNode> found, node_by_id(conn, id));
    // A row stored under the id itself wins; aliases are followed just when there is none. If
    // current_id hands back the same id, there is nowhere else to look.
    if (found) return found;
    VTRY_ASSIGN(std::string now, current_id(conn, id));
    if (now == id) return std::optional<LocalNode>();
    return node_by_id(conn, now);
}

Result<std::string> current_id(sqlite3* conn, std::string_view id) {
    // A node detached after a deletion on the server and then created again is two steps on.
    constexpr int kMostSteps = 8;
    std::string at(id);
    // Follows aliases until an id has a row or has no further alias. With A leading to B, B to C,
    // and a row for C alone, the steps are A, B, C, and C is returned. The result need not have a
    // row, so callers still have to look. The step limit also ends a loop that does not pass
    // through the first id, such as A to B to C to B.
    for (int step = 0; step < kMostSteps; ++step) {
        VTRY_ASSIGN(std::optional<std::string> next, state_get(conn, alias_key(at)));
        // The chain also ends at an empty alias, at one that names its own id and at one that
        // leads back to the id asked for.
        if (!next || next->empty() || *next == at || *next == id) return at;
        // An id that still has a row is current, even if an alias was recorded for it.
        VTRY_ASSIGN(Stmt row, Stmt::prepare(conn, "SELECT 1 FROM nodes WHERE id = ?1"));
        row.bind_text(1, at);
        VTRY_ASSIGN(bool has_row, row.step());
        if (has_row) return at;
        at = std::move(*next);
    }
    return at;
}

// ---------------------------------------------------------------------------------------------
// Opening

namespace {

constexpr std::int64_t kMiB = 1 << 20;
// SQLite's own default.
constexpr std::int64_t kLeastCacheBytes = 2 * kMiB;
constexpr std::int64_t kMostCacheBytes = 2048 * kMiB;

// A quarter of the memory, at most kMostCacheBytes.
std::int64_t cache_bound() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    // sysconf answers -1 when it cannot tell; the smallest cache is used then.
    if (pages <= 0 || page_size <= 0) return kLeastCacheBytes;
    // Dividing before multiplying keeps the product small. With 4096-byte pages, 4 GiB of memory
    // gives a bound of 1 GiB, and from 8 GiB on the bound is the 2 GiB maximum.
    return std::min<std::int64_t>(kMostCacheBytes,
                                  static_cast<std::int64_t>(pages) / 4 * page_size);
}

// A pragma's number; SQLCipher answers some of them as text.
Result<std::int64_t> pragma_number(sqlite3* conn, const char* sql) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
    VTRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return binding_error("query returned no rows");
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt.get(), 0));
}

}  // namespace

// Sizes the cache to the file as it is now, so it has to be called again after the file has grown
// much.
Status fit_page_cache(sqlite3* conn) {
    VTRY_ASSIGN(const std::int64_t pages, pragma_number(conn, "PRAGMA page_count"));
    VTRY_ASSIGN(const std::int64_t page_size, pragma_number(conn, "PRAGMA page_size"));
    VTRY_ASSIGN(const std::int64_t kib_now, pragma_number(conn, "PRAGMA cache_size"));
    if (page_size <= 0) return {};
    static const std::int64_t bound = cache_bound();
    // An eighth more than the file, so that it may grow a while before the next fit.
    const std::int64_t wanted =
        std::clamp(pages * page_size / 8 * 9, kLeastCacheBytes, std::max(bound, kLeastCacheBytes));
    // SQLite reports a negative cache_size in KiB and a positive one in pages; both are turned
    // into bytes to compare them with the wanted size.
    const std::int64_t have = kib_now < 0 ? -kib_now * 1024 : kib_now * page_size;
    // A cache up to an eighth above the wanted size is left alone, so small changes of the file do
    // not set it anew. For 112.5 MiB wanted, up to about 126.6 MiB is kept.
    if (have >= wanted && have <= wanted / 8 * 9) return {};
    return exec(conn, ("PRAGMA cache_size = -" + std::to_string(wanted / 1024)).c_str());
}

Status harden(sqlite3* conn) {
    // The first setting stops views and triggers in the file's schema from calling functions that
    // SQLite does not mark as harmless. The second refuses SQL that could corrupt the file, such
    // as direct writes to shadow tables.
    int rc = sqlite3_db_config(conn, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_db_config(conn, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    if (rc != SQLITE_OK) return sqlite_error(conn, rc);
    return {};
}

// The schema step of opening; takes over the connection.
Result<Db> init_db(sqlite3* raw);

Result<Db> Db::open_with(const std::filesystem::path& path, const std::optional<std::string>& key) {
    VTRY_ASSIGN(std::string file, sqlite_path(path));
    sqlite3* raw = nullptr;
    // NOMUTEX leaves the connection without a lock of its own, so two threads must not use it at
    // once; the store's lock has to see to that.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    // Taken over before rc is checked, because SQLite usually hands back a handle even when
    // opening fails, and that handle must be closed too. The error message is read from it first.
    OwnedConn conn(raw);
    if (rc != SQLITE_OK) return sqlite_error(raw, rc);
    VTRY(harden(conn.get()));
    // A second connection to the file (a session being replaced, a copy) may hold the write lock
    // for a moment: wait for it rather than fail with "database is locked".
    sqlite3_busy_timeout(conn.get(), 10'000);
    if (key) VTRY(apply_key(conn.get(), *key));
    VTRY(exec(conn.get(), "PRAGMA journal_mode = WAL;"));
    VTRY_ASSIGN(Db db, init_db(conn.release()));
    struct stat info {};
    // Done after the schema step, since SQLite may create a new file only at its first write.
    // Device and inode identify the file that was opened. If stat fails, file_id stays empty and
    // file_replaced answers false.
    if (stat(path.c_str(), &info) == 0) {
        DbAccess::shared(db).file_id = std::pair(info.st_dev, info.st_ino);
        DbAccess::shared(db).opened_path = path;
    }
    return db;
}

// Without the store's lock: a long import or sync must not hold up the look.
bool Db::file_replaced() const {
    const Shared& shared = DbAccess::shared(*this);
    if (!shared.file_id) return false;
    struct stat info {};
    // A path that no longer exists counts as replaced. Other failures, such as a denied
    // permission, say nothing about the file and answer false.
    if (stat(shared.opened_path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
    // A file renamed over the path brings another inode, while the open connection still works on
    // the old file.
    return std::pair(info.st_dev, info.st_ino) != *shared.file_id;
}

std::filesystem::path Db::file_path() const {
    Shared& shared = DbAccess::shared(*this);
    std::lock_guard<std::mutex> guard(shared.lock);
    // The name belongs to the connection, so it is copied into a path while the lock is held.
    const char* file = sqlite3_db_filename(shared.conn, "main");
    return file ? std::filesystem::path(file) : std::filesystem::path();
}

Result<Db> init_db(sqlite3* raw) {
    OwnedConn conn(raw);
    sqlite3* c = conn.get();
    VTRY(apply_schema(c));
    // After the schema, so that the page count includes the tables just created. The connection
    // stays with OwnedConn until both steps have succeeded.
    VTRY(fit_page_cache(c));
    return DbAccess::make(std::make_shared<Db::Shared>(conn.release()));
}

// ---------------------------------------------------------------------------------------------
// Key/value state

Result<std::optional<std::string>> Db::get_state(std::string_view key) const {
    return with_conn(*this, [&](sqlite3* conn) { return state_get(conn, key); });
}

Status Db::set_state(std::string_view key, std::string_view value) const {
    return with_conn(*this, [&](sqlite3* conn) { return state_set(conn, key, value); });
}

// ---------------------------------------------------------------------------------------------
// Node rows and look-up

Result<std::optional<LocalNode>> Db::get(std::string_view id) const {
    return with_conn(*this, [&](sqlite3* conn) { return get_one(conn, id); });
}

Result<std::vector<LocalNode>> Db::list_visible() const {
    return with_conn(*this, [](sqlite3* conn) {
        // Within a role the higher sort_order comes first and a missing one counts as 0, so 5,
        // NULL and -1 appear in that order. Equal values are sorted by name.
        return select(conn, "deleted = 0 ORDER BY role, COALESCE(sort_order, 0) DESC, name");
    });
}

Result<std::vector<LocalNode>> Db::list_visible_without_texts() const {
    std::vector<LocalNode> nodes;
    VTRY(each_visible_without_texts([&](const LocalNode& node) -> Status {
        // The node must be copied: the reference points to a row object that is filled again for
        // the next row.
        nodes.push_back(node);
        return {};
    }));
    return nodes;
}

Status Db::each_visible_without_texts(const std::function<Status(const LocalNode&)>& visit) const {
    return with_conn(*this, [&](sqlite3* conn) -> Status {
        // The texts stay in the database: neither copied out of SQLite nor built into strings.
        static const std::string sql =
            "SELECT " + std::string(kNodeColumnsWithoutTexts) +
            " FROM nodes WHERE deleted = 0 ORDER BY role, COALESCE(sort_order, 0) DESC, name";
        // This column list must keep the 25 positions that read_node_row_into expects.
        VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, sql));
        LocalNode row;
        for (;;) {
            VTRY_ASSIGN(bool has_row, stmt.step());
            if (!has_row) return {};
            VTRY(read_node_row_into(stmt, row));
            // Runs while the statement is still open. An error from the visitor ends the walk and
            // becomes the result.
            VTRY(visit(row));
        }
    });
}

}  // namespace velmar_core::db
