#pragma once

// The file storage's and the web pages' addresses, and the repairs a late storage address needs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_core/db_part.hpp"

namespace velmar_core::db {

// The state keys of the file storage's address: the one the user set (set_storage_base), and
// the one a sync found serving the files.
inline constexpr std::string_view kStorageBaseKey = "storage_base";
inline constexpr std::string_view kFoundStorageBaseKey = "storage_base_auto";

// Storage address and repairs (sources in db_repair.cpp).
class DbRepair : protected DbPart<DbRepair> {
public:
    // The user's address, else the one found earlier, else one inferred now from the notes.
    Result<std::optional<std::string>> storage_base() const;
    // None or blank clears both addresses; the address now in force.
    Result<std::optional<std::string>> set_storage_base(
        const std::optional<std::string>& address) const;
    Result<std::optional<std::string>> web_base() const;
    Result<std::optional<std::string>> set_web_base(
        const std::optional<std::string>& address) const;
    // The newest owned server files, to try candidate storage addresses with.
    Result<std::vector<model::Node>> files_for_probe(std::uint64_t count) const;
    // Placeholders of uploaded files become public addresses; the number of notes rewritten.
    Result<std::uint64_t> fix_stale_placeholders(std::string_view storage_base) const;
    // Server files whose 44 to 50 byte name may have been cut and is not yet checked.
    Result<std::vector<std::string>> files_with_cut_names(std::int64_t limit) const;

protected:
    DbRepair() = default;

private:
    friend class DbPart<DbRepair>;
};

}  // namespace velmar_core::db
