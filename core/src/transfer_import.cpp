#include <algorithm>
#include <unordered_map>

#include "db_internal.hpp"
#include "transfer_internal.hpp"
#include "velmar_core/db.hpp"
#include "velmar_core/disk_space.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::transfer {

using error::Error;

namespace {

// The working state of one import, built whole before anything is written.
struct Import {
    Import(const Plan& p, const ImportOptions& o) : plan(p), options(o) {}

    const Plan& plan;
    const ImportOptions& options;
    std::int64_t clock = 0;
    std::optional<model::NodeRole> destination_role;
    std::unordered_map<std::string, std::string> ids;  // item key -> new id of its first item
    std::vector<std::string> item_ids;                 // by item index
    std::unordered_set<std::size_t> loose;             // items whose parent in the plan is dropped
    std::unordered_map<std::string, std::string> file_ids;  // file key -> new id
    std::unordered_set<std::string> existing;
    std::vector<std::size_t> accepted;
    std::map<std::string, std::string> refs;
    std::map<std::string, std::string> names;
    NoteIndex notes;
    std::unordered_map<std::string, std::string> first_user;  // file key -> note id
    // The folder of the database file (empty: in memory, nothing to ask) and its room.
    std::filesystem::path db_folder;
    FreeSpace free_space;
    // The ids of every node committed so far, to take back when the import stops.
    std::vector<std::string> written;

    std::int64_t stamp(std::int64_t source) const {
        return options.preserve_timestamps && source >= 1 ? source : clock;
    }
};

// The id a backup's node had in the database the backup was made from: a backup writes local
// ids as archive ids, and the manifest records them.
std::string origin_of(const Plan& plan, const std::string& key) {
    auto local = plan.local_ids.find(key);
    return local == plan.local_ids.end() ? key : local->second;
}

// A node of the backup this database holds already: the one exported from it (under the id it
// has now, which a sync may have replaced), or the one an earlier import of the backup made.
Result<std::optional<std::string>> held_here(const db::Db& db, const std::string& origin) {
    VTRY_ASSIGN(auto found, db.get(origin));
    if (!found) {
        VTRY_ASSIGN(auto imported, db.get_state(db::import_origin_key(origin)));
        if (imported) {
            VTRY_ASSIGN(found, db.get(*imported));
        }
    }
    if (!found || found->deleted) return std::optional<std::string>();
    return std::optional<std::string>(found->node.id);
}

Result<std::string> new_id(const db::Db& db, const Plan& plan, bool existing_mode,
                           const std::string& key, std::unordered_set<std::string>& existing) {
    if (existing_mode) {
        VTRY_ASSIGN(auto here, held_here(db, origin_of(plan, key)));
        if (here) {
            existing.insert(key);
            return std::move(*here);
        }
    }
    return model::new_local_id();
}

std::string megabytes_text(std::uint64_t bytes) { return std::to_string(bytes / 1'000'000); }

std::string too_large_warning(const Import& run, const std::string& name) {
    const std::uint64_t limit = resource::max_file_bytes(run.options.local_storage);
    return name + ": больше " + megabytes_text(limit) + " МБ, которые " +
           (run.options.local_storage ? "хранит локальное хранилище" : "принимает сервер") +
           ", не импортирован";
}

void check_files(Import& run, ImportReport& report) {
    const bool local = run.options.local_storage;
    for (std::size_t i = 0; i < run.plan.files.size(); ++i) {
        const FileItem& file = run.plan.files[i];
        if (run.existing.count(file.key)) continue;
        std::string mime = resource::effective_mime(file.name, file.mime);
        if (file.size > resource::max_file_bytes(local)) {
            report.warnings.push_back(too_large_warning(run, file.name));
            continue;
        }
        if (!resource::storage_accepts(local, file.name, mime)) {
            report.warnings.push_back(file.name +
                                      ": сервер не принимает файлы этого типа, не импортирован");
            continue;
        }
        run.accepted.push_back(i);
    }
}

void build_maps(Import& run) {
    for (std::size_t i : run.accepted)
        for (const std::string& form : run.plan.files[i].refs)
            run.refs[form] = run.plan.files[i].key;
    for (const Item& item : run.plan.items)
        if (item.key.starts_with("file:"))
            run.notes.insert(std::string_view(item.key).substr(5), item.key);
    if (!run.plan.markdown) return;
    for (std::size_t i : run.accepted)
        run.names.emplace(text::lower(run.plan.files[i].name), run.plan.files[i].key);
    for (std::size_t i : run.accepted)
        for (const std::string& form : run.plan.files[i].refs)
            run.names[text::lower(form)] = run.plan.files[i].key;
}

// A backup can name one id twice, or parents that loop (A under B under A). Every item keeps an
// id of its own, so that a second node under a taken key does not overwrite the first, and in
// each loop one item (the first in the plan) lets go of its parent, so that no node ends up
// where the tree never reaches it.
Status assign_ids(const db::Db& db, Import& run, bool existing_mode) {
    const std::vector<Item>& items = run.plan.items;
    std::unordered_map<std::string, std::size_t> first_index;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto [slot, first] = run.ids.try_emplace(items[i].key);
        if (!first) {
            run.item_ids.push_back(model::new_local_id());
            continue;
        }
        VTRY_ASSIGN(slot->second, new_id(db, run.plan, existing_mode, items[i].key, run.existing));
        run.item_ids.push_back(slot->second);
        first_index.emplace(items[i].key, i);
    }
    // Existing items are not written, so their place in the tree is the database's.
    auto plan_parent = [&](std::size_t i) -> std::optional<std::size_t> {
        if (!items[i].parent || run.existing.count(items[i].key)) return std::nullopt;
        auto found = first_index.find(*items[i].parent);
        if (found == first_index.end() || run.existing.count(items[found->second].key))
            return std::nullopt;
        return found->second;
    };
    enum class Mark : char { New, OnPath, Done };
    std::vector<Mark> marks(items.size(), Mark::New);
    std::vector<std::size_t> path;
    for (std::size_t start = 0; start < items.size(); ++start) {
        path.clear();
        std::optional<std::size_t> at = start;
        while (at && marks[*at] == Mark::New) {
            marks[*at] = Mark::OnPath;
            path.push_back(*at);
            at = plan_parent(*at);
        }
        if (at && marks[*at] == Mark::OnPath) {
            auto loop = std::find(path.begin(), path.end(), *at);
            run.loose.insert(*std::min_element(loop, path.end()));
        }
        for (std::size_t i : path) marks[i] = Mark::Done;
    }
    return {};
}

std::optional<std::string> parent_of(const Import& run, const Item& item, std::size_t index) {
    if (item.parent && !run.loose.count(index)) {
        auto found = run.ids.find(*item.parent);
        if (found != run.ids.end()) return found->second;
    }
    if (!run.options.parent || !run.destination_role) return std::nullopt;
    const model::NodeRole role = *run.destination_role;
    if (item.node.role != model::role::resource && role <= model::role::category &&
        role < item.node.role)
        return run.options.parent;
    return std::nullopt;
}

Node node_to_write(Import& run, std::size_t index, ImportReport& report) {
    const Item& item = run.plan.items[index];
    Node node = item.node;
    node.id = run.item_ids[index];
    node.user_id.clear();
    node.size.reset();
    node.content_compiled.reset();
    if (run.plan.markdown) node.accessibility = 1;
    node.created_timestamp = run.stamp(node.created_timestamp);
    node.updated_timestamp = run.stamp(node.updated_timestamp);
    if (node.tags) {
        std::vector<std::string> tags;
        std::size_t start = 0;
        for (;;) {
            std::size_t end = node.tags->find(',', start);
            tags.push_back(node.tags->substr(start, end == std::string::npos ? end : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        node.tags = clamp_tags(tags);
    }
    node.parent_id = parent_of(run, item, index);
    if (node.role == model::role::document) {
        LinkMaps maps{run.plan.markdown, &run.ids,  &run.file_ids,
                      &run.notes,        &run.refs, &run.names};
        ConvertedNote converted = convert_links(node.content.value_or(""), item.folder, maps);
        node.content = std::move(converted.content);
        report.links_converted += converted.converted;
        report.links_unresolved += converted.unresolved;
        for (const std::string& key : converted.used_files) run.first_user.emplace(key, node.id);
    }
    return node;
}

Result<FileRead> read_file_bytes(const FileItem& file, const Source& source, std::uint64_t limit) {
    if (const auto* disk = std::get_if<DiskFile>(&file.location)) {
        struct stat walked {};
        walked.st_dev = disk->device;
        walked.st_ino = disk->inode;
        return read_source_file(disk->path, limit, &walked);
    }
    if (!source) return Error::transfer("internal: file source mismatch");
    VTRY_ASSIGN(std::string bytes,
                read_zip_entry(*source, std::get<ZipEntry>(file.location).index, limit));
    return FileRead{std::move(bytes), false};
}

// What a new node records of where it came from, so that a later import of the same backup
// finds it: only a backup's nodes have an identity beyond the archive.
std::string origin_in_backup(const Import& run, const std::string& key) {
    return run.plan.format == "backup" ? origin_of(run.plan, key) : std::string();
}

std::uint64_t megabytes(std::uint64_t bytes) { return (bytes >> 20) + ((bytes & 0xFFFFF) != 0); }

// What a node takes in the store, about: its texts twice (the row and the search index), and a
// row's worth of the rest.
std::uint64_t stored_bytes(const Node& node) {
    auto size = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
    return 2 * (node.name.size() + size(node.description) + size(node.tags) + size(node.content)) +
           512;
}

// A file's bytes in the store: pages and, in an encrypted store, each page's check take about
// one byte in 32 more.
std::uint64_t stored_bytes(std::uint64_t file_bytes) { return file_bytes + file_bytes / 32 + 512; }

// The room asked before anything is written, from the sizes the plan knows (a file's declared or
// walked size; every entry's reader stops one byte past what it declared).
Status check_room_before(const Import& run) {
    if (run.db_folder.empty()) return {};
    std::uint64_t need = kImportKeepFree;
    for (std::size_t i = 0; i < run.plan.items.size(); ++i)
        if (!run.existing.count(run.plan.items[i].key))
            need += stored_bytes(run.plan.items[i].node);
    for (std::size_t i : run.accepted) need += stored_bytes(run.plan.files[i].size);
    VTRY_ASSIGN(std::uint64_t free, run.free_space(run.db_folder));
    if (need <= free) return {};
    return Error::transfer("Для импорта не хватает места на диске: нужно около " +
                           std::to_string(megabytes(need)) + " МБ, свободно " +
                           std::to_string(megabytes(free)) +
                           " МБ. Импорт остановлен, ничего не добавлено");
}

// The room asked again before each batch, for the bytes it holds: a source may hold more than it
// said (a file grown since the walk), or the disk fill meanwhile.
Status check_room_for(const Import& run, std::uint64_t batch_bytes) {
    if (run.db_folder.empty()) return {};
    VTRY_ASSIGN(std::uint64_t free, run.free_space(run.db_folder));
    if (batch_bytes + kImportKeepFree <= free) return {};
    return Error::transfer("На диске кончается место (свободно " + std::to_string(megabytes(free)) +
                           " МБ): импорт остановлен, ничего не добавлено");
}

// Nodes and files go in batches, one commit each: a commit per node made a large import wait on
// the disk, while one commit for all of it would grow the write-ahead log by every file's bytes.
constexpr std::size_t kNodesPerCommit = 500;
constexpr std::size_t kFilesPerCommit = 64;
constexpr std::size_t kFileBytesPerCommit = 16u << 20;

Status write_nodes(const db::Db& db, Import& run, ImportReport& report) {
    std::vector<db::ImportedNode> batch;
    std::uint64_t batch_bytes = 0;
    auto flush = [&]() -> Status {
        if (batch.empty()) return {};
        VTRY(check_room_for(run, batch_bytes));
        VTRY(db.insert_imported_all(batch));
        batch_bytes = 0;
        // Notes, and only notes, are held.
        for (const db::ImportedNode& written : batch) {
            run.written.push_back(written.node.id);
            if (!written.hold) {
                ++report.folders;
                continue;
            }
            ++report.notes;
            report.held.push_back(written.node.id);
        }
        batch.clear();
        return {};
    };
    for (std::size_t i = 0; i < run.plan.items.size(); ++i) {
        if (run.existing.count(run.plan.items[i].key)) {
            ++report.skipped_existing;
            continue;
        }
        Node node = node_to_write(run, i, report);
        const bool note = node.role == model::role::document;
        batch_bytes += stored_bytes(node);
        // A second item under a taken key is a node of its own, not the one the key names.
        const std::string& key = run.plan.items[i].key;
        std::string origin = run.ids.at(key) == node.id ? origin_in_backup(run, key) : "";
        batch.push_back({std::move(node), note, std::move(origin)});
        if (batch.size() >= kNodesPerCommit) VTRY(flush());
    }
    return flush();
}

Status write_files(const db::Db& db, Import& run, const Source& source, ImportReport& report) {
    std::vector<db::ImportedFile> batch;
    std::size_t batch_bytes = 0;
    auto flush = [&]() -> Status {
        if (batch.empty()) return {};
        VTRY(check_room_for(run, stored_bytes(batch_bytes)));
        VTRY(db.import_resources(batch));
        for (const db::ImportedFile& written : batch) run.written.push_back(written.id);
        report.files += batch.size();
        batch.clear();
        batch_bytes = 0;
        return {};
    };
    for (std::size_t i : run.accepted) {
        const FileItem& file = run.plan.files[i];
        auto read =
            read_file_bytes(file, source, resource::max_file_bytes(run.options.local_storage));
        if (!read.ok()) {
            if (source && source->past_inflated_limit()) return std::move(read).error();
            report.warnings.push_back(file.name + ": " + read.error().to_string());
            continue;
        }
        if (read->too_large) {
            report.warnings.push_back(too_large_warning(run, file.name));
            continue;
        }
        std::optional<std::string> parent;
        if (file.parent && run.ids.count(*file.parent))
            parent = run.ids.at(*file.parent);
        else if (auto user = run.first_user.find(file.key); user != run.first_user.end())
            parent = user->second;
        batch_bytes += read->bytes.size();
        batch.push_back({run.file_ids.at(file.key), std::move(parent), file.name,
                         resource::effective_mime(file.name, file.mime), std::move(read->bytes),
                         run.stamp(file.created), run.stamp(file.updated),
                         origin_in_backup(run, file.key)});
        if (batch.size() >= kFilesPerCommit || batch_bytes >= kFileBytesPerCommit) VTRY(flush());
    }
    return flush();
}

// A stopped import takes back what it wrote; the stop's own error is what the user reads.
Status write_or_undo(const db::Db& db, Import& run, const Source& source, ImportReport& report) {
    Status done = write_nodes(db, run, report);
    if (done.ok()) done = write_files(db, run, source, report);
    if (done.ok() || run.written.empty()) return done;
    Status undone = db.undo_import(run.written);
    if (undone.ok()) return done;
    return Error::transfer(done.error().to_string() + "; добавленное импортом убрать не удалось: " +
                           undone.error().to_string());
}

}  // namespace

Result<ImportReport> execute(const db::Db& db, Plan plan, const Source& source,
                             const ImportOptions& options, const FreeSpace& free_space) {
    Import run(plan, options);
    run.clock = db::now_ms();
    run.db_folder = db.file_path().parent_path();
    run.free_space = free_space ? free_space : FreeSpace(&disk_space::free_bytes);
    ImportReport report;
    report.format = plan.format;
    report.warnings = std::move(plan.warnings);

    if (options.parent) {
        VTRY_ASSIGN(auto destination, db.get(*options.parent));
        if (destination) run.destination_role = destination->node.role;
    }
    const bool existing_mode = plan.format == "backup" && options.skip_existing;
    VTRY(assign_ids(db, run, existing_mode));
    for (const FileItem& file : plan.files) {
        VTRY_ASSIGN(run.file_ids[file.key],
                    new_id(db, plan, existing_mode, file.key, run.existing));
    }
    check_files(run, report);
    build_maps(run);
    VTRY(check_room_before(run));
    VTRY(write_or_undo(db, run, source, report));
    return report;
}

std::string ImportReport::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .field("format", format)
        .field("notes", notes)
        .field("folders", folders)
        .field("files", files)
        .field("skipped_existing", skipped_existing)
        .field("warnings", warnings)
        .field("held", held)
        .field("links_converted", links_converted)
        .field("links_unresolved", links_unresolved)
        .end_object();
    return std::move(w).text();
}

}  // namespace velmar_core::transfer
