// The file text index: `file_index` holds one row per file that went through extraction (its
// version, status, chunk kind and character count), `file_fts` the text in chunks. The front
// end drives it step by step; PDFs come back from it as page texts.

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "db_files_internal.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::db {

namespace {

// Raising it makes every indexed file stale at once.
constexpr int kExtractorVersion = 1;

// The title decides, not a stored mime type. index_step passes these files over and state_of hands
// them to the caller, whose page texts come back through index_put.
bool is_pdf(const IndexEntry& entry) {
    return extract::source_of(entry.title) == extract::Source::Pdf;
}

// What scan needs to judge a stored result: the version tells whether it is still current, and the
// status is used only when it is.
struct IndexRow {
    std::string version;
    std::string status;
};

// Loads the whole table into a map keyed by file id, so scan can match every file against it
// without a query per file.
Result<std::unordered_map<std::string, IndexRow>> index_rows(sqlite3* conn) {
    VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, "SELECT file_id, version, status FROM file_index"));
    std::unordered_map<std::string, IndexRow> rows;
    for (;;) {
        VTRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return rows;
        VTRY_ASSIGN(std::string id, stmt.text(0));
        IndexRow row;
        VTRY_ASSIGN(row.version, stmt.text(1));
        VTRY_ASSIGN(row.status, stmt.text(2));
        rows.emplace(std::move(id), std::move(row));
    }
}

// Prunes first, then pairs each live file with its blob and its stored index row. The steps and
// the state are both worked out from this list, so asking for the state also deletes leftovers.
Result<std::vector<IndexEntry>> scan(sqlite3* conn) {
    // Index rows and chunks whose node is missing, flagged deleted or no longer a resource go
    // first. Both tables need it: a row in one without the other would be a half-removed file.
    VTRY(exec(conn,
              "DELETE FROM file_index WHERE file_id NOT IN "
              "(SELECT id FROM nodes WHERE role = " VELMAR_SQL_ROLE_RESOURCE " AND deleted = 0);"
              "DELETE FROM file_fts WHERE file_id NOT IN "
              "(SELECT id FROM nodes WHERE role = " VELMAR_SQL_ROLE_RESOURCE " AND deleted = 0);"));
    VTRY_ASSIGN(std::vector<LocalNode> files,
                select(conn, "role = " VELMAR_SQL_ROLE_RESOURCE " AND deleted = 0"));
    VTRY_ASSIGN(Stmt blob_stmt, Stmt::prepare(conn, "SELECT id FROM blobs"));
    VTRY_ASSIGN(std::vector<std::string> blob_ids, read_texts(blob_stmt));
    // Only ids are read here, so the check for offline bytes does not load the bytes themselves.
    const std::unordered_set<std::string> with_blob(blob_ids.begin(), blob_ids.end());
    VTRY_ASSIGN(auto rows, index_rows(conn));
    std::vector<IndexEntry> entries;
    for (const auto& file : files) {
        IndexEntry entry;
        entry.title = resource::file_title(file.node);
        // A file with no known source is left out altogether. Counted in the total, it could never
        // become done, since nothing would extract it.
        if (!extract::source_of(entry.title)) continue;
        entry.id = file.node.id;
        entry.version = DbFileIndex::index_version(file);
        entry.has_blob = with_blob.contains(entry.id);
        auto row = rows.find(entry.id);
        // A row from an older version counts as not indexed, and its status is not taken over. A
        // stored "1700:10:1" against a current "1700:12:1" means the file must be extracted again.
        entry.indexed = row != rows.end() && row->second.version == entry.version;
        if (entry.indexed) entry.status = row->second.status;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Sorts entries into done, waiting for bytes, and pending; pending ones are not counted on their
// own. With two indexed files (one empty), one without a blob, one PDF and one text file, the
// result is total 5, done 2, empty 1, waiting 1, and pdf set. A file whose extraction failed is
// done too, so it does not hold up the progress.
IndexState state_of(const std::vector<IndexEntry>& entries) {
    IndexState state;
    state.total = static_cast<std::int64_t>(entries.size());
    for (const auto& entry : entries) {
        if (entry.indexed) {
            ++state.done;
            if (entry.status == "empty") ++state.empty;
        } else if (!entry.has_blob) {
            ++state.waiting;
        } else if (!state.pdf && is_pdf(entry)) {
            // Only the first pending PDF is reported. Its version goes along because index_put
            // accepts pages only for that same version.
            state.pdf.emplace(entry.id, entry.version);
        }
    }
    return state;
}

// Replaces everything the index holds for one file. No text at all is stored as "error" with kind
// "none"; text without chunks is "empty" but keeps its kind. It deletes before it inserts, so it
// relies on the savepoint index_store puts around it.
Status store_chunks(sqlite3* conn, std::string_view id, std::string_view version,
                    const std::optional<extract::Extracted>& text) {
    // An FTS5 table has no unique key, so inserting without this delete would leave the old chunks
    // beside the new ones and search would match both.
    VTRY(run_with_id(conn, "DELETE FROM file_fts WHERE file_id = ?1", id));
    std::string_view status = "error";
    std::string_view kind = "none";
    std::int64_t chars = 0;
    if (text) {
        status = text->chunks.empty() ? "empty" : "ok";
        kind = extract::kind_name(text->kind);
        VTRY_ASSIGN(
            Stmt insert,
            Stmt::prepare(conn, "INSERT INTO file_fts(file_id, loc, text) VALUES(?1, ?2, ?3)"));
        for (const auto& chunk : text->chunks) {
            // One prepared statement serves all the chunks; SQLite refuses new bindings on a
            // statement that has been stepped and not reset.
            insert.reset();
            insert.bind_text(1, id).bind_int(2, chunk.loc).bind_text(3, chunk.text);
            VTRY(insert.run());
            chars += static_cast<std::int64_t>(text::char_count(chunk.text));
        }
    }
    // The row is written for failures as well. It marks this version as handled, so index_step
    // does not try the same unreadable file on every call.
    VTRY_ASSIGN(Stmt row,
                Stmt::prepare(conn,
                              "INSERT OR REPLACE INTO file_index(file_id, version, status, "
                              "kind, chars) VALUES(?1, ?2, ?3, ?4, ?5)"));
    row.bind_text(1, id)
        .bind_text(2, version)
        .bind_text(3, status)
        .bind_text(4, kind)
        .bind_int(5, chars);
    return row.run();
}

}  // namespace

// Joins timestamp, size and extractor version; a change in any of them makes the stored row stale.
// A file stamped 1700 with no known size gives "1700:0:1", the same as one of size zero.
std::string DbFileIndex::index_version(const LocalNode& file) {
    return std::to_string(file.node.updated_timestamp) + ":" +
           std::to_string(file.node.size.value_or(0)) + ":" + std::to_string(kExtractorVersion);
}

Result<std::vector<IndexEntry>> DbFileIndex::index_scan() const {
    return with_conn(db(), [](sqlite3* conn) { return scan(conn); });
}

Result<IndexState> DbFileIndex::index_state() const {
    VTRY_ASSIGN(std::vector<IndexEntry> entries, index_scan());
    return state_of(entries);
}

// Extracts up to `count` pending files that are not PDFs, then scans again for the new state; a
// count of zero only reports. Skipped entries cost nothing from the count. Each file is stored in
// its own savepoint, so an error later in the loop keeps the files already finished.
Result<IndexState> DbFileIndex::index_step(std::uint64_t count) const {
    VTRY_ASSIGN(std::vector<IndexEntry> entries, index_scan());
    for (const auto& entry : entries) {
        if (count == 0) break;
        if (entry.indexed || !entry.has_blob || is_pdf(entry)) continue;
        // The blob may have gone since the scan. Nothing is stored then, but the file still uses
        // up one of the count.
        VTRY_ASSIGN(std::optional<std::string> bytes, db().get_blob(entry.id));
        if (bytes)
            VTRY(index_store(entry.id, entry.version, extract::extract(entry.title, *bytes)));
        --count;
    }
    return index_state();
}

Status DbFileIndex::index_put(std::string_view id, std::string_view version,
                              const std::optional<std::vector<std::string>>& pages) const {
    VTRY_ASSIGN(std::optional<LocalNode> file, db().get(id));
    // The file may have changed while its pages were being read. Late pages are dropped with a
    // success, and no row is written, so the file stays pending under its new version and comes up
    // again.
    if (!file || index_version(*file) != version) return {};
    std::optional<extract::Extracted> text;
    // Missing pages mean the reading failed and end as an "error" row. An empty list is not a
    // failure and goes through from_pages like any other.
    if (pages) text = extract::from_pages(*pages);
    return index_store(id, version, text);
}

Status DbFileIndex::index_store(std::string_view id, std::string_view version,
                                const std::optional<extract::Extracted>& text) const {
    // One savepoint: a failure part-way leaves the file's old chunks and row as they were, and
    // the chunks of a big file go to disk in one commit instead of one each.
    return with_conn(db(), [&](sqlite3* conn) {
        return all_or_nothing(conn, [&] { return store_chunks(conn, id, version, text); });
    });
}

// Leaves nodes and blobs alone, so index_step can rebuild the text from the stored bytes.
Status DbFileIndex::index_reset() const {
    return with_conn(db(), [](sqlite3* conn) {
        return exec(conn, "DELETE FROM file_fts; DELETE FROM file_index;");
    });
}

// Returns at most one hit per file, best first. bm25 gives lower scores to better matches, hence
// the ascending order: with chunks at -3 and -1 in one file and -2 in another, the hits are -3,
// then -2. Text that yields no query gives an empty list without touching the database.
Result<std::vector<FileHit>> DbFileIndex::search_files(std::string_view text,
                                                       std::uint64_t limit) const {
    std::optional<std::string> query = fts_query(text);
    if (!query) return std::vector<FileHit>{};
    const std::uint64_t cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The limit is bound as a signed 64-bit number. A larger value would turn negative, which
    // SQLite takes as no limit at all.
    const auto rows = static_cast<std::int64_t>(limit > cap ? cap : limit);
    return with_conn(db(), [&](sqlite3* conn) -> Result<std::vector<FileHit>> {
        // Folded to the best chunk of each file before the limit: a file with thousands of
        // matching chunks would otherwise fill the window and hide every other file. The
        // snippet is made for the kept chunks only.
        VTRY_ASSIGN(
            Stmt stmt,
            Stmt::prepare(conn,
                          "WITH matching AS ("
                          "SELECT rowid AS chunk, file_id, loc, bm25(file_fts) AS score "
                          "FROM file_fts WHERE file_fts MATCH ?1), "
                          "ranked AS (SELECT chunk, file_id, loc, score, row_number() OVER "
                          "(PARTITION BY file_id ORDER BY score, chunk) AS nth FROM matching) "
                          "SELECT r.file_id, r.loc, i.kind, "
                          "(SELECT snippet(file_fts, 2, char(1), char(2), '…', 16) "
                          "FROM file_fts WHERE file_fts MATCH ?1 AND rowid = r.chunk) "
                          "FROM ranked r "
                          "JOIN file_index i ON i.file_id = r.file_id "
                          "JOIN nodes n ON n.id = r.file_id AND n.deleted = 0 AND n.role "
                          "= " VELMAR_SQL_ROLE_RESOURCE " "
                          "WHERE r.nth = 1 ORDER BY r.score, r.chunk LIMIT ?2"));
        stmt.bind_text(1, *query).bind_int(2, rows);
        std::vector<FileHit> hits;
        while (true) {
            VTRY_ASSIGN(bool has_row, stmt.step());
            if (!has_row) break;
            FileHit hit;
            VTRY_ASSIGN(hit.id, stmt.text(0));
            VTRY_ASSIGN(hit.loc, stmt.integer(1));
            VTRY_ASSIGN(hit.kind, stmt.text(2));
            // The matched words are enclosed in the characters 1 and 2, which the reader of the
            // snippet has to turn into its own highlighting.
            VTRY_ASSIGN(hit.snippet, stmt.text(3));
            hits.push_back(std::move(hit));
        }
        return hits;
    });
}

std::string IndexState::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .field("total", total)
        .field("done", done)
        .field("empty", empty)
        .field("waiting", waiting)
        .field("pdf", pdf)
        .end_object();
    return std::move(w).text();
}

std::string FileHit::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .field("id", id)
        .field("loc", loc)
        .field("kind", kind)
        .field("snippet", snippet)
        .end_object();
    return std::move(w).text();
}

}  // namespace velmar_core::db
