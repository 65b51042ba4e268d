/*
 * Turns a path chosen for import into a Plan of notes and files and hands it to execute. The way
 * in is import_path, which checks the destination, looks at what the path is and calls the planner
 * for a folder, an archive or a single note. An archive with documents.json at its root is planned
 * as a backup, any other as Markdown. Planners read note texts at once but record for other files
 * just where they lie, on disk or in the archive. Limits on entries and sizes are checked along
 * the way, before the plan reaches execute.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "transfer_internal.hpp"
#include "velmar_core/db.hpp"
#include "velmar_core/files.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::transfer {

using error::Error;
namespace fs = std::filesystem;

namespace {

// ---- options

Error wrong_type(std::string_view key, std::string_view expected) {
    return Error::json("invalid type for `" + std::string(key) + "`, expected " +
                       std::string(expected));
}

// Leaves out untouched on a wrong type. Null is refused here, while read_parent accepts it.
Status read_flag(const Json& value, std::string_view key, bool& out) {
    if (!value.is_boolean()) return wrong_type(key, "a boolean");
    out = value.get<bool>();
    return {};
}

// Null means no parent and clears the value; a key that is absent never gets here and leaves the
// default.
Status read_parent(const Json& value, std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    if (!value.is_string()) return wrong_type("parent", "a string or null");
    out = value.get<std::string>();
    return {};
}

std::int64_t mtime_ms(const struct stat& info) {
    // 12 s and 345678901 ns give 12345 ms. Times before 1970 come out negative and are raised to 0
    // below.
    std::int64_t ms =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return ms < 0 ? 0 : ms;
}

// One matching segment anywhere is enough, so "a/.git/config" is skipped along with what lies
// directly in a hidden folder.
bool skipped_path(std::string_view relative) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = relative.find('/', start);
        std::string_view piece =
            relative.substr(start, end == std::string_view::npos ? end : end - start);
        if (!piece.empty() && (piece.front() == '.' || piece == "desktop.ini" ||
                               piece == "Thumbs.db" || piece == "__MACOSX"))
            return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

Plan empty_plan(std::string format, bool markdown) {
    Plan plan;
    plan.format = std::move(format);
    plan.markdown = markdown;
    return plan;
}

// Puts the notes in an order that does not depend on how the folders were walked.
void sort_by_path(std::vector<NoteText>& texts) {
    std::sort(texts.begin(), texts.end(),
              [](const NoteText& a, const NoteText& b) { return a.path < b.path; });
}

// ---- folder walk

struct Listed {
    // The name as valid UTF-8, for keys and messages. It can differ from the bytes on disk, so
    // files are opened through path.
    std::string name;
    fs::path path;
};

Result<std::vector<Listed>> list_sorted(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return io(ec);
    std::vector<Listed> entries;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back({text::lossy_utf8(it->path().filename().native()), it->path()});
    }
    // The order in which a directory is iterated is unspecified; sorting by the raw bytes of the
    // name makes repeated imports see the same order.
    std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) {
        return a.path.filename().native() < b.path.filename().native();
    });
    return entries;
}

// ---- ZIP

using EntryMap = std::map<std::string, std::uint64_t>;

// The map gives each entry name, with "/" as separator, its index in the archive; being ordered,
// it yields the notes sorted by path.
Result<Plan> plan_markdown_zip(const Archive& archive, const EntryMap& entries,
                               bool extract_front_matter) {
    Plan plan = empty_plan("markdown-zip", true);
    // Needs a pass of its own, because skipped_path drops the entries under ".obsidian" in the
    // loop below.
    for (const auto& [name, _] : entries)
        if (name.starts_with(".obsidian/") || name.find("/.obsidian/") != std::string::npos)
            plan.obsidian = true;
    std::vector<NoteText> texts;
    for (const auto& [name, index] : entries) {
        if (skipped_path(name)) continue;
        if (is_text_note(name)) {
            auto bytes = read_zip_entry(archive, index, kMaxNoteBytes);
            if (!bytes.ok()) {
                // A note that cannot be read costs a warning, but once the limit on inflated bytes
                // for the whole archive is passed, the import ends instead of going on to the next
                // entry.
                if (archive.past_inflated_limit()) return std::move(bytes).error();
                plan.warnings.push_back(name + ": " + bytes.error().to_string());
                continue;
            }
            // The 0 stands where the other planners put the modification time; none is read from
            // the archive here.
            texts.push_back({name, text::lossy_utf8(*bytes), 0});
            continue;
        }
        VTRY_ASSIGN(std::uint64_t size, archive.declared_size(index));
        FileItem file;
        file.key = name;
        file.name = base_name(name);
        file.refs = {name};
        // The bytes stay in the archive; the plan keeps the index of the entry and the size it
        // declares.
        file.location = ZipEntry{index};
        file.size = size;
        plan.files.push_back(std::move(file));
    }
    build_markdown_items(plan, texts, extract_front_matter);
    return plan;
}

std::string json_message(const Json::exception& e) {
    std::string text = e.what();
    // nlohmann prefixes "[json.exception.parse_error.101] "; the reader's words follow it.
    std::size_t bracket = text.find("] ");
    return bracket == std::string::npos ? text : text.substr(bracket + 2);
}

// Reads one entry as JSON within the given size limit. Each failure found here names the entry, so
// the message tells which part of the archive is at fault.
Result<Json> parse_entry(const Archive& archive, std::uint64_t index, std::uint64_t limit,
                         std::string_view entry_name) {
    VTRY_ASSIGN(std::string bytes, read_zip_entry(archive, index, limit));
    // nlohmann ends the text at a NUL and would take what stands before it alone.
    if (bytes.find('\0') != std::string::npos)
        return Error::transfer(std::string(entry_name) + " is not valid: it holds a NUL byte");
    try {
        // The guard reports through this flag and not by an exception, so it has to be checked
        // before the value is used.
        bool too_deep = false;
        Json value = Json::parse(bytes, model::depth_guard(too_deep));
        if (too_deep)
            return Error::transfer(std::string(entry_name) + " is not valid: nested too deeply");
        return value;
    } catch (const Json::exception& e) {
        return Error::transfer(std::string(entry_name) + " is not valid: " + json_message(e));
    }
}

// JSON errors carry a message of their own, which reads better inside a longer sentence than the
// full text of the error.
std::string reader_text(const Error& err) {
    if (const auto* json = err.json_error()) return json->message;
    return err.to_string();
}

// Gives a member the string form that the node reader is then handed. An absent key stays absent;
// a value that has no string form is replaced by the fallback.
void normalise_key(Json& object, const char* key, Json fallback) {
    auto found = object.find(key);
    if (found == object.end()) return;
    if (auto text = value_to_string(*found))
        *found = *text;
    else
        *found = std::move(fallback);
}

Result<std::vector<Item>> backup_items(const Json& documents) {
    std::vector<Item> items;
    // Each element is copied, since normalise_key changes it and the documents are const.
    for (Json element : documents) {
        if (element.is_object()) {
            normalise_key(element, "id", "");
            normalise_key(element, "parent_id", nullptr);
            normalise_key(element, "user_id", "");
        }
        // One note that cannot be read fails the whole backup, unlike in the Markdown planners,
        // where it costs a warning.
        auto node = Node::deserialize(element);
        if (!node.ok())
            return Error::transfer("a note in documents.json is not valid: " +
                                   reader_text(node.error()));
        // Notes without an id and those whose role is negative or from resource upwards are passed
        // over without a warning.
        if (node->id.empty() || node->role < 0 || node->role >= model::role::resource) continue;
        Item item;
        item.node = std::move(node).value();
        item.node.name = clamp_name(item.node.name);
        item.key = item.node.id;
        // An empty parent id counts as no parent, so the item stays without one.
        if (item.node.parent_id && !item.node.parent_id->empty()) item.parent = item.node.parent_id;
        items.push_back(std::move(item));
    }
    return items;
}

// The result points into the object and is valid only while that object lives unchanged. Null
// covers three cases: no object, no such member, and a member that is not a string.
const std::string* text_member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                       : nullptr;
}

// Has three outcomes: an item, an empty optional for an element to pass over, or an error that
// ends the planning.
Result<std::optional<FileItem>> backup_file(const Archive& archive, const EntryMap& entries,
                                            const Json& element,
                                            std::vector<std::string>& warnings) {
    if (!element.is_object()) return std::optional<FileItem>();
    auto id_value = element.find("id");
    std::optional<std::string> id =
        id_value == element.end() ? std::nullopt : value_to_string(*id_value);
    const std::string* archive_path = text_member(element, "archive_path");
    // Without an id nothing could refer to the file, and without a path its bytes could not be
    // found, so the element is passed over silently.
    if (!id || !archive_path) return std::optional<FileItem>();
    const std::string* listed_name = text_member(element, "name");
    auto entry = entries.find(*archive_path);
    if (entry == entries.end()) {
        warnings.push_back((listed_name ? *listed_name : *id) +
                           ": the file is missing from the archive");
        return std::optional<FileItem>();
    }
    auto metadata_value = element.find("metadata");
    // Missing metadata becomes a null value, for which text_member returns null, so the lookups
    // below need no further check.
    const Json metadata = metadata_value == element.end() ? Json() : *metadata_value;
    FileItem file;
    file.key = *id;
    std::string original;
    if (const std::string* path = text_member(metadata, "original_path"))
        original = base_name(*path);
    // The name is taken from the original path first, then from the list, and is "file" when
    // neither is given.
    file.name = !original.empty() ? original : listed_name ? *listed_name : "file";
    if (const std::string* type = text_member(metadata, "filetype")) file.mime = *type;
    // These are the forms under which a note may name the file: the placeholder address made from
    // its id and, when recorded, the stored path.
    file.refs = {resource::placeholder_url(*id)};
    if (const std::string* stored = text_member(metadata, "transformed_path");
        stored && !stored->empty())
        file.refs.push_back(*stored);
    auto parent = element.find("parent_id");
    if (parent != element.end()) file.parent = value_to_string(*parent);
    file.location = ZipEntry{entry->second};
    VTRY_ASSIGN(file.size, archive.declared_size(entry->second));
    return std::optional<FileItem>(std::move(file));
}

// Only a local id is taken: any other id is its own archive id and needs no record. The
// manifest is optional (other writers leave it out or word it otherwise), so a manifest that
// cannot be read only costs the recognition of local nodes.
std::unordered_map<std::string, std::string> backup_local_ids(const Archive& archive,
                                                              const EntryMap& entries) {
    std::unordered_map<std::string, std::string> ids;
    auto entry = entries.find("manifest.json");
    if (entry == entries.end()) return ids;
    auto manifest = parse_entry(archive, entry->second, kMaxFilesIndexBytes, "manifest.json");
    if (!manifest.ok() || !manifest->is_object()) return ids;
    auto listed = manifest->find("local_ids");
    if (listed == manifest->end() || !listed->is_object()) return ids;
    // Entries are judged one by one: a value that is no string or no local id is left out, and the
    // others still count.
    for (const auto& [archive_id, local] : listed->items())
        if (local.is_string() && model::is_local_id(local.get_ref<const std::string&>()))
            ids.emplace(archive_id, local.get<std::string>());
    return ids;
}

// The caller must have made sure that documents.json is among the entries, because at throws
// otherwise.
Result<Plan> plan_from_backup(const Archive& archive, const EntryMap& entries) {
    Plan plan = empty_plan("backup", false);
    VTRY_ASSIGN(Json documents, parse_entry(archive, entries.at("documents.json"),
                                            kMaxDocumentsBytes, "documents.json"));
    if (!documents.is_array()) return Error::transfer("documents.json must be a list");
    VTRY_ASSIGN(plan.items, backup_items(documents));
    plan.local_ids = backup_local_ids(archive, entries);

    auto index_entry = entries.find("files_index.json");
    // The list of files is optional. Without it, or when it is not a list, the plan holds the
    // notes alone; an entry that cannot be parsed is still an error.
    if (index_entry == entries.end()) return plan;
    VTRY_ASSIGN(Json index,
                parse_entry(archive, index_entry->second, kMaxFilesIndexBytes, "files_index.json"));
    if (!index.is_array()) return plan;
    for (const Json& element : index) {
        VTRY_ASSIGN(auto file, backup_file(archive, entries, element, plan.warnings));
        if (file) plan.files.push_back(std::move(*file));
    }
    return plan;
}

// ---- the entry's sources

Result<Plan> plan_single_note(const fs::path& path, const struct stat& info,
                              bool extract_front_matter) {
    // Refuses a large file before opening it. The read below is capped as well, since the file can
    // grow after the size was taken.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxNoteBytes)
        return Error::transfer("the file is too large");
    VTRY_ASSIGN(FileRead read, read_source_file(path, kMaxNoteBytes));
    if (read.too_large) return Error::transfer("the file is too large");
    Plan plan = empty_plan("markdown-file", true);
    std::vector<NoteText> texts{
        {text::lossy_utf8(path.filename().native()), text::lossy_utf8(read.bytes), mtime_ms(info)}};
    build_markdown_items(plan, texts, extract_front_matter);
    return plan;
}

}  // namespace

// The walked argument is what lstat reported during the folder walk. With it, links are refused
// and the opened file must be the listed one; without it, as for a single chosen note, a link is
// followed.
Result<FileRead> read_source_file(const fs::path& path, std::uint64_t limit,
                                  const struct stat* walked) {
    const files::Opened opened = files::open_regular(path, O_RDONLY | (walked ? O_NOFOLLOW : 0));
    if (opened.failure == ELOOP && walked) return Error::transfer("replaced by a link, not read");
    if (opened.failure == ENXIO)
        return Error::transfer(path.filename().string() + ": not a regular file");
    if (opened.failure != 0) return io_errno(opened.failure);
    // An inode number is unique only within its device, so both are compared. A file put under the
    // same name after the walk is refused.
    if (walked && (opened.info.st_dev != walked->st_dev || opened.info.st_ino != walked->st_ino))
        return Error::transfer("replaced since the folder was read");
    files::Contents read = files::read_capped(opened, limit);
    // Too large is a flag and not an error, so the callers can choose: a folder import adds a
    // warning and goes on, a single note fails.
    if (read.failure == EFBIG) return FileRead{{}, true};
    if (read.failure != 0) return io_errno(read.failure);
    return FileRead{std::move(read.bytes), false};
}

// Accepts an object with named members or an array in fixed order. Options not given keep their
// defaults, and unknown names in an object are ignored.
Result<ImportOptions> ImportOptions::deserialize(const Json& value) {
    ImportOptions options;
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (key == "parent")
                VTRY(read_parent(member, options.parent));
            else if (key == "skip_existing")
                VTRY(read_flag(member, key, options.skip_existing));
            else if (key == "preserve_timestamps")
                VTRY(read_flag(member, key, options.preserve_timestamps));
            else if (key == "extract_front_matter")
                VTRY(read_flag(member, key, options.extract_front_matter));
        }
        return options;
    }
    // The positions are parent, skip_existing, preserve_timestamps and extract_front_matter. A
    // shorter array leaves the rest alone: [null, true] clears the parent and sets skip_existing.
    if (value.is_array()) {
        if (value.size() > 4)
            return Error::json("invalid length " + std::to_string(value.size()) +
                               ", expected fewer elements in array");
        if (value.size() > 0) VTRY(read_parent(value[0], options.parent));
        if (value.size() > 1) VTRY(read_flag(value[1], "skip_existing", options.skip_existing));
        if (value.size() > 2)
            VTRY(read_flag(value[2], "preserve_timestamps", options.preserve_timestamps));
        if (value.size() > 3)
            VTRY(read_flag(value[3], "extract_front_matter", options.extract_front_matter));
        return options;
    }
    return Error::json("invalid type: expected struct ImportOptions");
}

Result<Plan> plan_from_dir(const fs::path& folder, bool extract_front_matter) {
    return plan_from_dir(folder, extract_front_matter, kMaxTreeEntries);
}

// Walks the tree with its own stack instead of recursion, so deep nesting does not use up the call
// stack. Notes are read during the walk, other files are only recorded.
Result<Plan> plan_from_dir(const fs::path& folder, bool extract_front_matter,
                           std::uint64_t max_entries) {
    Plan plan = empty_plan("markdown-folder", true);
    std::error_code ec;
    // Asked for up front, because the walk skips names starting with a dot. With ec, a failed
    // check gives false instead of throwing.
    plan.obsidian = fs::is_directory(folder / ".obsidian", ec);

    std::vector<NoteText> texts;
    std::vector<std::pair<fs::path, std::string>> stack{{folder, ""}};
    std::uint64_t counted = 0;
    while (!stack.empty()) {
        // The pair is moved into a new object before pop_back destroys the element; a reference
        // would dangle.
        auto [dir, dir_relative] = std::move(stack.back());
        stack.pop_back();
        // A folder that cannot be opened, at whatever depth, ends the import with an error.
        VTRY_ASSIGN(std::vector<Listed> entries, list_sorted(dir));
        for (const Listed& entry : entries) {
            std::string relative =
                dir_relative.empty() ? entry.name : dir_relative + "/" + entry.name;
            // Skipped names are dropped before they are counted, so a large hidden folder neither
            // uses up the limit nor gets walked.
            if (skipped_path(relative)) continue;
            struct stat info;
            // lstat describes a link itself and not its target, which lets the next check leave
            // links out. An entry that vanished since the listing is passed over.
            if (::lstat(entry.path.c_str(), &info) != 0) continue;
            bool is_dir = S_ISDIR(info.st_mode);
            // Links, FIFOs, sockets and devices are left out: only folders and regular files count.
            if (!is_dir && !S_ISREG(info.st_mode)) continue;
            // Folders count towards the limit as well as files. With a limit of 3, the fourth
            // entry stops the import.
            if (++counted > max_entries) return Error::transfer("the folder has too many files");
            if (is_dir) {
                stack.emplace_back(entry.path, std::move(relative));
                continue;
            }
            std::int64_t modified = mtime_ms(info);
            if (is_text_note(entry.name)) {
                FileRead read;
                // A note whose size is already over the limit is not opened; it only gets the same
                // warning as one that outgrows the limit while being read.
                if (static_cast<std::uint64_t>(info.st_size) <= kMaxNoteBytes) {
                    auto got = read_source_file(entry.path, kMaxNoteBytes, &info);
                    if (!got.ok()) {
                        plan.warnings.push_back(relative + ": " + got.error().to_string());
                        continue;
                    }
                    read = std::move(*got);
                } else {
                    read.too_large = true;
                }
                if (read.too_large) {
                    plan.warnings.push_back(relative + ": too large");
                    continue;
                }
                texts.push_back({relative, text::lossy_utf8(read.bytes), modified});
                continue;
            }
            FileItem file;
            file.key = relative;
            file.name = entry.name;
            file.refs = {relative};
            // Device and inode are kept beside the path, the same pair by which read_source_file
            // recognises a walked file.
            file.location = DiskFile{entry.path, info.st_dev, info.st_ino};
            file.size = static_cast<std::uint64_t>(info.st_size);
            // The stat structure has no creation time here, so the modification time serves for
            // both.
            file.created = file.updated = modified;
            plan.files.push_back(std::move(file));
        }
    }
    // The stack takes the last folder first, so the notes were gathered out of path order.
    sort_by_path(texts);
    build_markdown_items(plan, texts, extract_front_matter);
    return plan;
}

Result<Plan> plan_from_zip(const Archive& archive, bool extract_front_matter) {
    return plan_from_zip(archive, extract_front_matter, kMaxTreeEntries);
}

// Judges the archive by its directory before any entry is inflated: first the number of entries,
// then the sizes they claim. After that it sets the limit for real inflation and picks the
// planner.
Result<Plan> plan_from_zip(const Archive& archive, bool extract_front_matter,
                           std::uint64_t max_entries, const UnpackBudget& budget) {
    std::uint64_t count = archive.entry_count();
    if (count > max_entries) return Error::transfer("the archive has too many entries");
    VTRY(archive.check_entries_apart());
    EntryMap entries;
    std::uint64_t unpacked = 0;
    std::uint64_t packed = 0;
    for (std::uint64_t index = 0; index < count; ++index) {
        VTRY_ASSIGN(std::string name, archive.name(index));
        VTRY_ASSIGN(std::uint64_t declared, archive.declared_size(index));
        VTRY_ASSIGN(std::uint64_t stored, archive.packed_size(index));
        // Saturating: the sizes are the archive's claims.
        if (__builtin_add_overflow(unpacked, declared, &unpacked)) unpacked = UINT64_MAX;
        if (__builtin_add_overflow(packed, stored, &packed)) packed = UINT64_MAX;
        // Folder entries hold no content and are left out of the map, though their claimed sizes
        // have been added above.
        if (name.ends_with('/') || name.ends_with('\\')) continue;
        // Some archives separate folders with a backslash; the code after this splits paths at "/"
        // only.
        std::replace(name.begin(), name.end(), '\\', '/');
        // When two entries end up with the same name, the later one replaces the earlier.
        entries[std::move(name)] = index;
    }
    if (unpacked > budget.max_total)
        return Error::transfer("Архив распаковывается в слишком большой объём (" +
                               std::to_string(unpacked >> 20) +
                               " МБ): импорт остановлен, ничего не добавлено");
    // The ratio matters only above the floor, so a small archive may be packed as tightly as it
    // likes. The max avoids a division by zero when the packed sizes add up to 0.
    if (unpacked > budget.ratio_floor &&
        unpacked / std::max<std::uint64_t>(packed, 1) > budget.max_ratio)
        return Error::transfer(
            "Архив сжат подозрительно сильно, как архив-бомба: импорт остановлен, ничего не "
            "добавлено");
    // What is really inflated answers to the same bounds as the claims, whatever they said.
    std::uint64_t by_ratio = 0;
    if (__builtin_mul_overflow(packed, budget.max_ratio, &by_ratio)) by_ratio = UINT64_MAX;
    // Has to be set before a planner reads entries. With a total of 1000, a floor of 100 and a
    // ratio of 10, 5 packed bytes allow 100, 40 allow 400 and 500 allow 1000.
    archive.limit_inflated(std::min(budget.max_total, std::max(budget.ratio_floor, by_ratio)));
    if (entries.count("documents.json")) return plan_from_backup(archive, entries);
    return plan_markdown_zip(archive, entries, extract_front_matter);
}

// Plans first and calls execute last, so an error in the checks or the planning returns before
// execute is called.
Result<ImportReport> import_path(const db::Db& db, const std::string& path_text,
                                 const ImportOptions& options) {
    // The destination is checked before the source is touched; it must exist, not be deleted and
    // not be a resource.
    if (options.parent) {
        VTRY_ASSIGN(auto destination, db.get(*options.parent));
        if (!destination || destination->deleted || destination->node.role == model::role::resource)
            return Error::transfer("the chosen destination no longer exists");
    }
    const fs::path path(path_text);
    struct stat info;
    // stat follows links, so a link chosen by the user stands for the file or folder behind it,
    // unlike links met inside a folder.
    if (::stat(path.c_str(), &info) != 0) return io_errno(errno);
    const std::string unsupported =
        "unsupported file: choose a .zip archive, a folder or a .md file";
    if (S_ISDIR(info.st_mode)) {
        VTRY_ASSIGN(Plan plan, plan_from_dir(path, options.extract_front_matter));
        // There is no archive to pass on, since the files of a folder plan carry their own paths
        // on disk.
        return execute(db, std::move(plan), std::nullopt, options);
    }
    // A FIFO or a device named like an archive or a note is not read: it could block for ever.
    if (!S_ISREG(info.st_mode)) return Error::transfer(unsupported);
    if (text::ascii_iequals(path.extension().native(), ".zip")) {
        VTRY_ASSIGN(Archive archive, Archive::open_file(path));
        VTRY_ASSIGN(Plan plan, plan_from_zip(archive, options.extract_front_matter));
        // The archive is moved only after planning, which still reads from it. The entry indexes
        // in the plan belong to this archive, so the two go to execute together.
        Source source(std::move(archive));
        return execute(db, std::move(plan), source, options);
    }
    if (is_text_note(text::lossy_utf8(path.native()))) {
        VTRY_ASSIGN(Plan plan, plan_single_note(path, info, options.extract_front_matter));
        return execute(db, std::move(plan), std::nullopt, options);
    }
    return Error::transfer(unsupported);
}

}  // namespace velmar_core::transfer
