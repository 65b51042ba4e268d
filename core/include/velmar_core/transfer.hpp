#pragma once

// Moving notes in and out of a database: the backup archive, the Markdown export of a tree or of
// one note, and the import of folders, Markdown ZIPs, single notes and backups. Their parts
// (names, front matter, link rewriting, ZIP reading, the import plan) are in
// core/src/transfer_internal.hpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_core/model.hpp"
#include "velmar_core/result.hpp"

namespace velmar_core::db {
class Db;
}

namespace velmar_core::transfer {

using model::Json;

// ---------------------------------------------------------------------------------------------
// Export

// What a write to a pipe, a device or a folder answers: the exports write regular files only
// (files::open_regular's ENXIO).
inline constexpr std::string_view kNotRegularFile = "можно записать только в обычный файл";

struct ExportReport {
    std::string path;
    std::uint64_t notes = 0;
    std::uint64_t files = 0;
    std::vector<std::string> skipped;

    std::string to_json_text() const;
    bool operator==(const ExportReport&) const = default;
};

// The bytes of an attached file: the cached blob, or downloaded and cached (the session's
// file_bytes). The exports wait for one file at a time.
using FileBytes = std::function<Result<std::string>(const std::string& file_id)>;

struct BackupRequest {
    std::filesystem::path path;
    bool include_files = false;
    std::optional<std::string> root;
    // The signed-in user's id; without one the database's stored "user_id" is used.
    std::optional<std::string> user_id;
};

Result<ExportReport> export_backup(const db::Db& db, const BackupRequest& request,
                                   const FileBytes& file_bytes);

struct MarkdownRequest {
    std::filesystem::path dir;
    bool include_files = false;
    std::optional<std::string> root;
};

Result<ExportReport> export_markdown(const db::Db& db, const MarkdownRequest& request,
                                     const FileBytes& file_bytes);

struct NoteExportRequest {
    std::string id;
    std::filesystem::path path;
    bool include_files = false;
};

Result<ExportReport> export_note_markdown(const db::Db& db, const NoteExportRequest& request,
                                          const FileBytes& file_bytes);

struct ImportOptions {
    std::optional<std::string> parent;
    bool skip_existing = true;
    bool preserve_timestamps = true;
    bool extract_front_matter = true;
    // The files go to the device-only local storage, whose rules an attach there follows too;
    // set by the host from the open session, never read from the page's options.
    bool local_storage = false;

    // An object (any key order, unknown keys ignored) or an array of up to four values.
    static Result<ImportOptions> deserialize(const Json& value);
};

struct ImportReport {
    std::string format;
    std::uint64_t notes = 0;
    std::uint64_t folders = 0;
    std::uint64_t files = 0;
    std::uint64_t skipped_existing = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> held;
    std::uint64_t links_converted = 0;
    std::uint64_t links_unresolved = 0;

    std::string to_json_text() const;
};

Result<ImportReport> import_path(const db::Db& db, const std::string& path,
                                 const ImportOptions& options);

}  // namespace velmar_core::transfer
