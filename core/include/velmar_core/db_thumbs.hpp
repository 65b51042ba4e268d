#pragma once

// The thumbnail cache: one preview per file, bounded by a limit in megabytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmar_core/db_part.hpp"

namespace velmar_core::db {

// A preview as stored and as read.
struct CachedThumb {
    std::string kind;  // "image", "text", "table" or "none"
    std::string mime;  // of an image preview; empty for the other kinds
    std::string data;  // the bytes
    bool operator==(const CachedThumb&) const = default;
};

// The thumbnail cache (sources in db_thumbs.cpp).
class DbThumbs : protected DbPart<DbThumbs> {
public:
    Result<std::optional<CachedThumb>> thumb_get(std::string_view file_id,
                                                 std::string_view version) const;
    // A preview larger than a quarter of the limit is silently not stored.
    Status thumb_put(std::string_view file_id, std::string_view version,
                     const CachedThumb& thumb) const;
    // (previews, total bytes) after dropping the previews of files that are no longer live.
    Result<std::pair<std::int64_t, std::int64_t>> thumb_stats() const;
    Status thumb_clear() const;
    Result<std::int64_t> thumb_limit_bytes() const;
    // Clamped to 10..5000.
    Status set_thumb_limit_mb(std::int64_t megabytes) const;

protected:
    DbThumbs() = default;

private:
    friend class DbPart<DbThumbs>;
};

}  // namespace velmar_core::db
