#pragma once

// Conversion of another database file into this one, and compact backup copies.

#include <filesystem>
#include <optional>
#include <string>

#include "velmar_core/db_part.hpp"

namespace velmar_core::db {

// Conversion and backup (sources in db_copy.cpp).
class DbCopy : protected DbPart<DbCopy> {
public:
    // Replaces nodes, blobs, held, activity and sync_state with the source file's rows.
    Status import_from(const std::filesystem::path& source,
                       const std::optional<std::string>& key) const;
    // A compact copy without thumbnails and the file text index, in this database's form.
    Status copy_to(const std::filesystem::path& target) const;

protected:
    DbCopy() = default;

private:
    friend class DbPart<DbCopy>;
};

}  // namespace velmar_core::db
