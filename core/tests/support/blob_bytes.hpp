#pragma once

// The exports' source of file bytes in tests: the cached blob, or the error a session gives
// for a file it cannot fetch without a storage address.

#include "transfer_internal.hpp"
#include "velmar_core/db.hpp"

namespace velmar_test {

inline velmar_core::transfer::FileBytes blob_bytes(const velmar_core::db::Db& db) {
    return [&db](const std::string& id) -> velmar_core::Result<std::string> {
        auto blob = db.get_blob(id);
        if (!blob.ok()) return blob.error();
        if (!*blob) return velmar_core::error::Error::storage_not_set();
        return **blob;
    };
}

}  // namespace velmar_test
