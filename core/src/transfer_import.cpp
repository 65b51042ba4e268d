#include <algorithm>
#include <unordered_map>

#include "db_internal.hpp"
#include "transfer_internal.hpp"
#include "velmar_core/db.hpp"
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

    std::int64_t stamp(std::int64_t source) const {
        return options.preserve_timestamps && source >= 1 ? source : clock;
    }
};

// A backup writes local ids as archive ids; the manifest's record of them is what lets a node
// exported from this database be found here again.
Result<std::string> new_id(const db::Db& db, const Plan& plan, bool existing_mode,
                           const std::string& key, std::unordered_set<std::string>& existing) {
    if (existing_mode) {
        auto local = plan.local_ids.find(key);
        const std::string& id = local == plan.local_ids.end() ? key : local->second;
        VTRY_ASSIGN(auto found, db.get(id));
        if (found && !found->deleted) {
            existing.insert(key);
            return id;
        }
    }
    return model::new_local_id();
}

void check_files(Import& run, ImportReport& report) {
    for (std::size_t i = 0; i < run.plan.files.size(); ++i) {
        const FileItem& file = run.plan.files[i];
        if (run.existing.count(file.key)) continue;
        std::string mime = resource::effective_mime(file.name, file.mime);
        if (file.size > kMaxImportFileBytes) {
            report.warnings.push_back(file.name +
                                      ": larger than the server's 20 MB limit, not imported");
            continue;
        }
        if (!resource::accepts(file.name, mime)) {
            report.warnings.push_back(file.name +
                                      ": file type not supported by the server, not imported");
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

Result<FileRead> read_file_bytes(const FileItem& file, const Source& source) {
    if (const auto* disk = std::get_if<DiskFile>(&file.location)) {
        struct stat walked {};
        walked.st_dev = disk->device;
        walked.st_ino = disk->inode;
        return read_regular_capped(disk->path, kMaxImportFileBytes, &walked);
    }
    if (!source) return Error::transfer("internal: file source mismatch");
    VTRY_ASSIGN(std::string bytes,
                source->read(std::get<ZipEntry>(file.location).index, kMaxImportFileBytes));
    return FileRead{std::move(bytes), false};
}

// Nodes and files go in batches, one commit each: a commit per node made a large import wait on
// the disk, while one commit for all of it would grow the write-ahead log by every file's bytes.
constexpr std::size_t kNodesPerCommit = 500;
constexpr std::size_t kFilesPerCommit = 64;
constexpr std::size_t kFileBytesPerCommit = 16u << 20;

Status write_nodes(const db::Db& db, Import& run, ImportReport& report) {
    std::vector<db::ImportedNode> batch;
    auto flush = [&]() -> Status {
        if (batch.empty()) return {};
        VTRY(db.insert_imported_all(batch));
        // Notes, and only notes, are held.
        for (const db::ImportedNode& written : batch) {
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
        batch.push_back({std::move(node), note});
        if (batch.size() >= kNodesPerCommit) VTRY(flush());
    }
    return flush();
}

Status write_files(const db::Db& db, Import& run, const Source& source, ImportReport& report) {
    std::vector<db::ImportedFile> batch;
    std::size_t batch_bytes = 0;
    auto flush = [&]() -> Status {
        if (batch.empty()) return {};
        VTRY(db.import_resources(batch));
        report.files += batch.size();
        batch.clear();
        batch_bytes = 0;
        return {};
    };
    for (std::size_t i : run.accepted) {
        const FileItem& file = run.plan.files[i];
        auto read = read_file_bytes(file, source);
        if (!read.ok()) {
            report.warnings.push_back(file.name + ": " + read.error().to_string());
            continue;
        }
        if (read->too_large) {
            report.warnings.push_back(file.name +
                                      ": larger than the server's 20 MB limit, not imported");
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
                         run.stamp(file.created), run.stamp(file.updated)});
        if (batch.size() >= kFilesPerCommit || batch_bytes >= kFileBytesPerCommit) VTRY(flush());
    }
    return flush();
}

}  // namespace

Result<ImportReport> execute(const db::Db& db, Plan plan, const Source& source,
                             const ImportOptions& options) {
    Import run(plan, options);
    run.clock = db::now_ms();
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

    VTRY(write_nodes(db, run, report));
    VTRY(write_files(db, run, source, report));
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
