#pragma once

#include <sys/stat.h>

// The parts of the transfer module: errors, names and times, front matter, link rewriting, the
// export's listing and the import plan; ZIP reading is in transfer_zip.hpp. Only the exports and
// the import are public (velmar_core/transfer.hpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "transfer_zip.hpp"
#include "velmar_core/model.hpp"
#include "velmar_core/result.hpp"
#include "velmar_core/transfer.hpp"

namespace velmar_core::transfer {

using model::LocalNode;
using model::Node;

// ---------------------------------------------------------------------------------------------
// Errors

// A file system failure as a transfer error carrying the system's text.
error::Error io(const std::error_code& code);
error::Error io_errno(int errno_value);
// A ZIP library failure: "zip: {}" with the library's text.
error::Error zerr(std::string_view library_text);
// An export's refusal of a path that names no regular file: kNotRegularFile and the path.
error::Error not_regular_file(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------------
// Names, times and texts

// A name safe as a file or archive entry name: never a path, never empty.
std::string file_safe(std::string_view name);
// "YYYY-MM-DDTHH:MM:SSZ" of milliseconds since 1970 (UTC, proleptic Gregorian).
std::string iso(std::int64_t ms);
// iso() as "YYYY-MM-DD_HH-MM-SS", fit for a file name.
std::string stamp(std::int64_t ms);
// Reads the dates front matter holds; none when the text is no date.
std::optional<std::int64_t> parse_iso(std::string_view text);

// The text after the last "/" or "\".
std::string base_name(std::string_view path);
// The name without a final ".md", ".markdown" or ".txt" (any case), unless that is all of it.
std::string strip_note_ext(std::string_view name);
bool is_text_note(std::string_view name);

// The first free name of "{stem}{ext}", "{stem} (2){ext}", ... among `taken` (lower-cased
// names); its lower-cased form joins `taken`.
std::string unique_name(std::unordered_set<std::string>& taken, std::string_view stem,
                        std::string_view ext);
// The name of an attached file written into a folder: file_safe of its source name, made unique.
std::string attached_file_name(std::unordered_set<std::string>& taken, const Node& file);

// ---------------------------------------------------------------------------------------------
// Front matter

std::string quote_if_needed(std::string_view value);
std::string front_matter_for(const Node& note);

struct FrontMatter {
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::vector<std::string> tags;
    std::optional<std::int64_t> created;
    std::optional<std::int64_t> updated;
};

struct SplitNote {
    FrontMatter front_matter;
    std::string body;
};

std::optional<SplitNote> split_front_matter(std::string_view text);
std::string unquote(std::string_view text);
std::string clamp_name(std::string_view name);
std::optional<std::string> clamp_tags(const std::vector<std::string>& tags);
std::optional<std::string> value_to_string(const Json& value);

// ---------------------------------------------------------------------------------------------
// Link targets in note texts

// Gives the replacement of a link target, or none to leave it.
using TargetRewrite = std::function<std::optional<std::string>(std::string_view target)>;
// Runs the export's scan over Markdown link targets and src="..."/href="..." values.
std::string scan_targets(std::string_view text, const TargetRewrite& rewrite);
// Targets found in `names` become "{folder}/{name}", both percent-encoded.
std::string rewrite_targets(std::string_view text, std::string_view folder,
                            const std::unordered_map<std::string, std::string>& names);

// ---------------------------------------------------------------------------------------------
// Export's listing

// Local id -> archive id (900000000000000001, ...); other ids are their own archive id.
using ArchiveIds = model::IdMap;

Result<std::vector<LocalNode>> subtree(const std::vector<LocalNode>& nodes, std::string_view root);
ArchiveIds archive_ids(const std::vector<LocalNode>& nodes);
std::string swap_ids(std::string_view text, const ArchiveIds& ids);
std::string archive_file_name(std::string_view archive_id, const LocalNode& node);

// The archive of nodes already listed in export order (the listing step of export_backup);
// `manifest_user` is the user id the manifest names.
Result<ExportReport> write_backup(const std::vector<LocalNode>& listed,
                                  const BackupRequest& request, const std::string& manifest_user,
                                  const FileBytes& file_bytes);

// ---------------------------------------------------------------------------------------------
// Import

inline constexpr std::uint64_t kMaxTreeEntries = 200'000;
inline constexpr std::uint64_t kMaxNoteBytes = 33'554'432;
inline constexpr std::uint64_t kMaxDocumentsBytes = 134'217'728;
inline constexpr std::uint64_t kMaxFilesIndexBytes = 33'554'432;
// What an import leaves free on the database's disk besides its own bytes: the write-ahead log
// of one batch (its files, one of up to 100 MB and 16 MB more at most), the undo of a stopped
// import, and room for the system and the other programs.
inline constexpr std::uint64_t kImportKeepFree = std::uint64_t{100} << 20;

// What an archive may unpack to in one import. Every entry's reader stops one byte past the size
// the entry declares, so the declared sizes bound what is read, and they are judged before
// anything is read or written. The total is far above a real backup (files of 100 MB at most);
// the ratio catches the archive of zeros, which deflates about 1000:1, where real notes and
// files stay below 20:1. It is judged over the whole archive, and only past the floor, so that
// a few blank pictures or logs in a small archive pass.
struct UnpackBudget {
    std::uint64_t max_total = std::uint64_t{8} << 30;
    std::uint64_t ratio_floor = std::uint64_t{64} << 20;
    std::uint64_t max_ratio = 200;
};

struct Item {
    Node node;
    std::string key;
    std::string folder;
    std::optional<std::string> parent;
};

// A file found by the folder walk, with the identity its lstat saw: the read opens the path
// again, and must find that same file there, not a link or another file swapped in since.
struct DiskFile {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
};
struct ZipEntry {
    std::uint64_t index = 0;
};
using FileLocation = std::variant<DiskFile, ZipEntry>;

struct FileItem {
    std::string key;
    std::string name;
    std::string mime;
    std::vector<std::string> refs;
    std::optional<std::string> parent;
    FileLocation location;
    std::uint64_t size = 0;
    std::int64_t created = 0;
    std::int64_t updated = 0;
};

struct Plan {
    std::vector<Item> items;
    std::vector<FileItem> files;
    // A backup's archive id -> the local id it was exported from (the manifest's "local_ids").
    std::unordered_map<std::string, std::string> local_ids;
    std::vector<std::string> warnings;
    std::string format;
    bool markdown = false;
    bool obsidian = false;
};

// Where the bytes of an import's files are: the opened archive, or nothing (disk paths).
using Source = std::optional<Archive>;

struct NoteText {
    std::string path;  // relative, "/" between folders
    std::string text;
    std::int64_t modified = 0;
};

void build_markdown_items(Plan& plan, const std::vector<NoteText>& texts,
                          bool extract_front_matter);
Result<Plan> plan_from_dir(const std::filesystem::path& folder, bool extract_front_matter);
Result<Plan> plan_from_zip(const Archive& archive, bool extract_front_matter);

// The free bytes of the file system holding a folder (disk_space::free_bytes); tests put figures
// in its place.
using FreeSpace = std::function<Result<std::uint64_t>(const std::filesystem::path& folder)>;

// Writes the plan. The room on the database's disk is asked before anything is written, from
// the sizes the plan knows, and again before each batch, from the bytes actually read: a source
// that holds more than it said, or a disk that fills meanwhile, stops the import, and what it
// wrote is taken back.
Result<ImportReport> execute(const db::Db& db, Plan plan, const Source& source,
                             const ImportOptions& options, const FreeSpace& free_space = {});

// ---------------------------------------------------------------------------------------------
// Link conversion of imported notes

std::string join_normalize(std::string_view folder, std::string_view target);

// Lower-cased note path without note extension -> item key.
class NoteIndex {
public:
    void insert(std::string_view note_path, std::string key);
    std::optional<std::string> find(std::string_view target, std::string_view folder) const;

private:
    std::map<std::string, std::string> entries_;
    // Last path segment -> the paths of entries_ that end with it: the ending search of find
    // looks only at these, not at every note.
    std::unordered_map<std::string, std::vector<std::string>> by_last_segment_;
};

struct LinkMaps {
    bool markdown = false;
    const std::unordered_map<std::string, std::string>* ids = nullptr;       // item key -> id
    const std::unordered_map<std::string, std::string>* file_ids = nullptr;  // file key -> id
    const NoteIndex* notes = nullptr;
    // Reference form -> file key. Ordered, so that the ending search of backups picks the
    // same entry for the same archive every time.
    const std::map<std::string, std::string>* refs = nullptr;
    const std::map<std::string, std::string>* names = nullptr;  // lower-cased -> file key
};

struct ConvertedNote {
    std::string content;
    std::uint64_t converted = 0;
    std::uint64_t unresolved = 0;
    std::vector<std::string> used_files;  // file keys, in the order met
};

ConvertedNote convert_links(std::string_view content, std::string_view folder,
                            const LinkMaps& maps);

struct FileRead {
    std::string bytes;       // all of the file, unless too large
    bool too_large = false;  // the file held more than `limit` bytes
};

// Reads a regular file of the source with a cap of `limit` bytes (files::read_capped). A FIFO,
// socket or device is refused without being read, so nothing blocks. With `walked`, the path
// must still name that file: a link or another file put there is refused.
Result<FileRead> read_source_file(const std::filesystem::path& path, std::uint64_t limit,
                                  const struct stat* walked = nullptr);

// The planners with their entry limit as a parameter, so that its edge can be tried on a small
// tree; the public ones pass kMaxTreeEntries.
Result<Plan> plan_from_dir(const std::filesystem::path& folder, bool extract_front_matter,
                           std::uint64_t max_entries);
Result<Plan> plan_from_zip(const Archive& archive, bool extract_front_matter,
                           std::uint64_t max_entries, const UnpackBudget& budget = {});

// Creates or empties the file (mode 0666 before the umask) and writes all of `bytes`.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmar_core::transfer
