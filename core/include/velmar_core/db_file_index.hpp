#pragma once

// The file text index: the extracted texts of attached files and their search.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmar_core/db_part.hpp"
#include "velmar_core/extract.hpp"

namespace velmar_core::db {

// One live file of a kind the extractor reads, as a scan sees it.
struct IndexEntry {
    std::string id;
    std::string title;
    std::string version;  // "<updated_ts>:<size>:<extractor version>"
    bool has_blob = false;
    bool indexed = false;  // an index row holds exactly this version
    std::string status;    // "ok", "empty" or "error" when indexed; empty otherwise
    bool operator==(const IndexEntry&) const = default;
};

struct IndexState {
    std::int64_t total = 0;
    std::int64_t done = 0;
    std::int64_t empty = 0;
    std::int64_t waiting = 0;  // not indexed and no offline copy
    // The first PDF ready for its page texts: (id, version).
    std::optional<std::pair<std::string, std::string>> pdf;
    std::string to_json_text() const;
    bool operator==(const IndexState&) const = default;
};

struct FileHit {
    std::string id;
    std::int64_t loc = 0;
    std::string kind;  // "line", "page" or "none"
    std::string snippet;
    std::string to_json_text() const;
    bool operator==(const FileHit&) const = default;
};

std::string to_json_text(const std::vector<FileHit>& hits);

// The file text index (sources in db_file_index.cpp).
class DbFileIndex : protected DbPart<DbFileIndex> {
public:
    static std::string index_version(const LocalNode& file);
    // Also drops the index rows of files that are gone: not free of writes.
    Result<std::vector<IndexEntry>> index_scan() const;
    Result<IndexState> index_state() const;
    // Extracts and stores up to `count` ready files that are not PDFs, outside the lock.
    Result<IndexState> index_step(std::uint64_t count) const;
    // The page texts of a PDF the front end read (none: it could not); ignored when the file is
    // gone or changed since `version`.
    Status index_put(std::string_view id, std::string_view version,
                     const std::optional<std::vector<std::string>>& pages) const;
    // None is stored as "error", a result without chunks as "empty".
    Status index_store(std::string_view id, std::string_view version,
                       const std::optional<extract::Extracted>& text) const;
    Status index_reset() const;
    // One hit per file, its best chunk.
    Result<std::vector<FileHit>> search_files(std::string_view text, std::uint64_t limit) const;

protected:
    DbFileIndex() = default;

private:
    friend class DbPart<DbFileIndex>;
};

}  // namespace velmar_core::db
