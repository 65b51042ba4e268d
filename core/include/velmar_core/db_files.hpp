#pragma once

// Attached files: their rows and their offline bytes (blobs).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_core/db_part.hpp"

namespace velmar_core::db {

// An attached file of an import, with its bytes.
struct ImportedFile {
    std::string id;
    std::optional<std::string> parent_id;
    std::string name;
    std::string mime;
    std::string bytes;
    std::int64_t created_ms = 0;
    std::int64_t updated_ms = 0;
    std::string origin;  // as ImportedNode's
};

// Files and blobs (sources in db_files.cpp). Bytes travel as std::string.
class DbFiles : protected DbPart<DbFiles> {
public:
    Result<std::optional<std::string>> get_blob(std::string_view file_id) const;
    Status put_blob(std::string_view file_id, std::string_view bytes) const;
    Status delete_blob(std::string_view file_id) const;
    // Drops the blobs of nodes that are deleted or gone.
    Status prune_blobs() const;
    // Live server files without a blob, at most `max_size` bytes, newest change first.
    Result<std::vector<LocalNode>> files_to_fetch(std::int64_t max_size,
                                                  std::int64_t max_count) const;
    // A new local file node with its blob; the returned node has its size set.
    Result<LocalNode> create_resource(const std::optional<std::string>& parent_id,
                                      std::string_view file_name, std::string_view mime,
                                      std::string_view bytes) const;
    Status import_resource(std::string_view id, const std::optional<std::string>& parent_id,
                           std::string_view file_name, std::string_view mime,
                           std::string_view bytes, std::int64_t created_ms,
                           std::int64_t updated_ms) const;
    // Many files in one commit: all of them are stored, or none.
    Status import_resources(const std::vector<ImportedFile>& files) const;
    // Takes back what a stopped import wrote, in one commit: the nodes with their bytes, holds,
    // history, previews and index rows. A node the sync has meanwhile sent up (its local id now
    // an alias) becomes a tombstone instead, so that the next sync deletes it there too.
    Status undo_import(const std::vector<std::string>& ids) const;
    // Records the full name where the row holds a cut form of it; no stamp, no activity.
    Status keep_file_name(std::string_view file_id, std::string_view full_name) const;
    // The number of files moved; a none parent is the top level.
    Result<std::uint64_t> move_files(const std::vector<std::string>& file_ids,
                                     const std::optional<std::string>& new_parent) const;
    // File id -> ids of the live notes that refer to it (each note once).
    Result<std::map<std::string, std::vector<std::string>>> file_usage() const;

protected:
    DbFiles() = default;

private:
    friend class DbPart<DbFiles>;
};

}  // namespace velmar_core::db
