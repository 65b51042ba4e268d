// The thumbnail cache: one preview per file, bounded by a limit in megabytes, least recently
// used evicted first.

#include <algorithm>
#include <limits>

#include "db_internal.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::db {

namespace {

// The setting is stored as decimal text in megabytes: set_thumb_limit_mb writes it and
// thumb_limit_bytes reads it back through limit_from.
constexpr std::string_view kLimitKey = "thumb_limit_mb";
constexpr std::int64_t kMiB = 1'048'576;
constexpr std::int64_t kDefaultLimit = 200 * kMiB;
constexpr std::int64_t kMinLimitMb = 10;
// Applied only when the setting is written; limit_from checks the lower bound and overflow, so a
// larger stored value is used as it stands.
constexpr std::int64_t kMaxLimitMb = 5000;
// Eviction only needs the order of uses roughly: a stamp at most a minute stale spares a write
// (and its commit) on nearly every read of a files view.
constexpr std::int64_t kTouchEveryMs = 60'000;

// A whole decimal number: an optional sign and digits only, within the 64-bit range.
std::optional<std::int64_t> parse_whole(std::string_view digits) {
    return text::parse_decimal<std::int64_t>(digits);
}

// A stored value too large to give a byte count is as unusable as any other bad value.
std::int64_t limit_from(std::string_view stored) {
    const std::optional<std::int64_t> mb = parse_whole(stored);
    // The division finds the largest megabyte count whose product still fits: 8796093022207
    // passes, one more would overflow on the multiplication below. Text that is no number, or a
    // value such as 9, falls back to 200 MiB rather than to the nearest bound.
    if (!mb || *mb < kMinLimitMb || *mb > std::numeric_limits<std::int64_t>::max() / kMiB)
        return kDefaultLimit;
    return *mb * kMiB;
}

// limit * 9 / 10 rounded down, without the product overflowing.
std::int64_t nine_tenths(std::int64_t limit) { return limit / 10 * 9 + limit % 10 * 9 / 10; }

// Drops the least recently used previews until the total is at most the target.
Status evict_to(sqlite3* conn, std::int64_t total, std::int64_t target) {
    struct Row {
        std::string file_id;
        std::int64_t bytes;
    };
    // The rows are gathered first and the inner block closes the SELECT before the first DELETE,
    // because SQLite leaves it undefined what a running query sees of rows changed in its own
    // table.
    std::vector<Row> rows;
    {
        VTRY_ASSIGN(Stmt stmt,
                    Stmt::prepare(conn, "SELECT file_id, bytes FROM thumbs ORDER BY used ASC"));
        for (;;) {
            VTRY_ASSIGN(bool has_row, stmt.step());
            if (!has_row) break;
            VTRY_ASSIGN(std::string file_id, stmt.text(0));
            VTRY_ASSIGN(std::int64_t bytes, stmt.integer(1));
            rows.push_back({std::move(file_id), bytes});
        }
    }
    VTRY_ASSIGN(Stmt remove, Stmt::prepare(conn, "DELETE FROM thumbs WHERE file_id = ?1"));
    for (const Row& row : rows) {
        // The total is tracked by subtraction instead of a new SUM per row. With a total of 104, a
        // target of 90 and oldest previews of 8 and 10, it goes 96, 86 and stops, so it may end
        // below the target.
        if (total <= target) break;
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        remove.reset();
        remove.bind_text(1, row.file_id);
        VTRY(remove.run());
        total -= row.bytes;
    }
    return {};
}

}  // namespace

// A preview stored for another version of the file counts as a miss, which is an empty optional
// and not an error. A hit may also write, to refresh the stamp that eviction sorts by.
Result<std::optional<CachedThumb>> DbThumbs::thumb_get(std::string_view file_id,
                                                       std::string_view version) const {
    return with_conn(db(), [&](sqlite3* conn) -> Result<std::optional<CachedThumb>> {
        VTRY_ASSIGN(
            Stmt read,
            Stmt::prepare(
                conn,
                "SELECT kind, mime, data, used FROM thumbs WHERE file_id = ?1 AND version = ?2"));
        read.bind_text(1, file_id).bind_text(2, version);
        VTRY_ASSIGN(bool has_row, read.step());
        if (!has_row) return std::optional<CachedThumb>();
        CachedThumb thumb;
        VTRY_ASSIGN(thumb.kind, read.text(0));
        VTRY_ASSIGN(thumb.mime, read.text(1));
        VTRY_ASSIGN(thumb.data, read.blob(2));
        VTRY_ASSIGN(const std::int64_t used, read.integer(3));
        const std::int64_t now = now_ms();
        // A stamp 59999 ms old is left alone, one 60000 ms old is renewed. A stamp in the future,
        // after the clock was set back, is renewed too; otherwise the row would keep looking
        // recently used.
        if (now >= used && now - used < kTouchEveryMs)
            return std::optional<CachedThumb>(std::move(thumb));
        VTRY_ASSIGN(Stmt touch,
                    Stmt::prepare(conn, "UPDATE thumbs SET used = ?2 WHERE file_id = ?1"));
        touch.bind_text(1, file_id).bind_int(2, now);
        VTRY(touch.run());
        return std::optional<CachedThumb>(std::move(thumb));
    });
}

Status DbThumbs::thumb_put(std::string_view file_id, std::string_view version,
                           const CachedThumb& thumb) const {
    VTRY_ASSIGN(const std::int64_t limit, thumb_limit_bytes());
    return with_conn(db(), [&](sqlite3* conn) -> Status {
        const auto n = static_cast<std::int64_t>(thumb.data.size());
        // An oversized preview is skipped with success, and a row already stored for the file
        // stays. At the default limit the bound is 50 MiB. It also means the new row, when it has
        // the newest stamp, survives the eviction below: alone it is already under nine tenths of
        // the limit.
        if (n > limit / 4) return {};
        VTRY_ASSIGN(
            Stmt insert,
            Stmt::prepare(conn,
                          "INSERT OR REPLACE INTO thumbs(file_id, version, kind, mime, data, "
                          "bytes, used) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
        // Empty data is bound through a pointer that is not null, since SQLite stores a null blob
        // pointer as NULL instead of a zero-length blob.
        const std::string_view data =
            thumb.data.empty() ? std::string_view("", 0) : std::string_view(thumb.data);
        insert.bind_text(1, file_id)
            .bind_text(2, version)
            .bind_text(3, thumb.kind)
            .bind_text(4, thumb.mime)
            .bind_blob(5, data)
            .bind_int(6, n)
            .bind_int(7, now_ms());
        VTRY(insert.run());
        VTRY_ASSIGN(const std::int64_t total,
                    query_int(conn, "SELECT COALESCE(SUM(bytes), 0) FROM thumbs"));
        if (total <= limit) return {};
        // Going below the limit leaves headroom, so the next few inserts need not evict again: 200
        // MiB is cut to 180 MiB.
        return evict_to(conn, total, nine_tenths(limit));
    });
}

Result<std::pair<std::int64_t, std::int64_t>> DbThumbs::thumb_stats() const {
    return with_conn(db(), [](sqlite3* conn) -> Result<std::pair<std::int64_t, std::int64_t>> {
        // Previews whose file is missing or marked deleted are dropped before counting, so asking
        // for the figures also writes to the table.
        VTRY(exec(conn,
                  "DELETE FROM thumbs WHERE file_id NOT IN (SELECT id FROM nodes WHERE role "
                  "= " VELMAR_SQL_ROLE_RESOURCE " "
                  "AND deleted = 0)"));
        VTRY_ASSIGN(Stmt stmt,
                    Stmt::prepare(conn, "SELECT COUNT(*), COALESCE(SUM(bytes), 0) FROM thumbs"));
        VTRY_ASSIGN(bool has_row, stmt.step());
        // An aggregate without GROUP BY yields one row even for an empty table, where COALESCE
        // turns the NULL sum into 0.
        if (!has_row) return binding_error("query returned no rows");
        VTRY_ASSIGN(std::int64_t count, stmt.integer(0));
        VTRY_ASSIGN(std::int64_t bytes, stmt.integer(1));
        return std::make_pair(count, bytes);
    });
}

Status DbThumbs::thumb_clear() const {
    return with_conn(db(), [](sqlite3* conn) { return exec(conn, "DELETE FROM thumbs"); });
}

Result<std::int64_t> DbThumbs::thumb_limit_bytes() const {
    Result<std::optional<std::string>> stored = db().get_state(kLimitKey);
    if (!stored.ok()) return std::move(stored).error();
    // Only an unset or unusable value gives the default; a failed read was returned as an error
    // above.
    return stored->has_value() ? limit_from(**stored) : kDefaultLimit;
}

Status DbThumbs::set_thumb_limit_mb(std::int64_t megabytes) const {
    // Out-of-range requests are adjusted, not refused: 3 is stored as 10 and 9000 as 5000. Nothing
    // is evicted here; a lower limit takes effect at the next thumb_put that stores a preview.
    const std::int64_t clamped = std::clamp(megabytes, kMinLimitMb, kMaxLimitMb);
    return db().set_state(kLimitKey, std::to_string(clamped));
}

}  // namespace velmar_core::db
