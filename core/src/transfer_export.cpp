/*
 * Writes notes out of the database in three shapes: the backup archive, a folder tree of Markdown
 * files, and a single Markdown note with the files it uses beside it. Both Markdown exports copy
 * the attached files first and record the name each was saved under, because the note text written
 * afterwards has its links rewritten from those records. A file whose bytes cannot be had is
 * listed in the report's `skipped` and the export goes on. A folder or file that cannot be written
 * ends the export with an error, and what is already on disk stays there.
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

// Creates the file or empties an existing one, then loops, since write may take only part of the
// bytes or be interrupted by a signal before it takes any. An error midway leaves a shortened file
// behind.
Status write_whole_file(const fs::path& path, std::string_view bytes) {
    files::Opened file = files::open_regular(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (file.failure == ENXIO) return not_regular_file(path);
    if (file.failure != 0) return io_errno(file.failure);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(file.fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_errno(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result also decides whether
    // the file counts as written.
    if (file.fd.close() != 0) return io_errno(errno);
    return {};
}

namespace {

Status make_dirs(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return io(ec);
    return {};
}

// Splits milliseconds for timespec: 1700000000123 becomes 1700000000 s and 123000000 ns. `ms` must
// not be negative, as a negative remainder is no valid tv_nsec; walk passes only values above 0.
// UTIME_OMIT keeps the access time.
void set_mtime(const fs::path& path, std::int64_t ms) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[1].tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);  // best effort: a failure changes nothing else
}

std::string note_text(const Node& note, const std::string& content) {
    return front_matter_for(note) + std::string(text::trim_end(content)) + "\n";
}

// symlink_status looks at the link itself, so a dangling link also counts as a taken name. With
// "Notes" and "Notes (2)" present the result is "Notes (3)". The caller has to create the folder.
fs::path free_folder(const fs::path& dir, const std::string& name) {
    fs::path candidate = dir / name;
    std::error_code ec;
    for (std::uint64_t counter = 2; fs::exists(fs::symlink_status(candidate, ec)); ++counter)
        candidate = dir / (name + " (" + std::to_string(counter) + ")");
    return candidate;
}

// `children` points into the node vector given to group_children, which must outlive the tree and
// stay unchanged. Links resolve in two steps, address to file id to saved name, because one file
// can have both a placeholder and a public address.
struct TreeExport {
    std::unordered_map<std::string, std::vector<const LocalNode*>> children;  // "" = no parent
    std::unordered_map<std::string, std::string> address_to_file;
    std::unordered_map<std::string, std::string> file_names;  // file id -> name in "_files"
    std::uint64_t notes = 0;
};

void group_children(TreeExport& tree, const std::vector<LocalNode>& nodes,
                    const std::optional<std::string>& root) {
    std::unordered_set<std::string> ids;
    for (const LocalNode& n : nodes) ids.insert(n.node.id);
    for (const LocalNode& n : nodes) {
        // The chosen root gets no entry of its own: the export folder already stands for it, and
        // its children are found under its id.
        if (n.node.role == model::role::resource || (root && n.node.id == *root)) continue;
        const auto& parent = n.node.parent_id;
        // A node whose parent is not among the exported nodes is filed under "", so it appears at
        // the top level instead of being lost.
        tree.children[parent && ids.count(*parent) ? *parent : std::string()].push_back(&n);
    }
    for (auto& [_, list] : tree.children) {
        std::vector<std::pair<std::string, const LocalNode*>> keyed;
        for (const LocalNode* n : list) keyed.emplace_back(text::lower(n->node.name), n);
        // Orders by role, then by lower-cased name; equal keys keep the order of the listing. walk
        // hands out unique names in this order, so it also decides which of two equal names is
        // served first.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            if (a.second->node.role != b.second->node.role)
                return a.second->node.role < b.second->node.role;
            return a.first < b.first;
        });
        for (std::size_t i = 0; i < keyed.size(); ++i) list[i] = keyed[i].second;
    }
}

// Writes the children of `parent` into `folder`, which must already exist. `depth` counts the
// folders between the export folder and `folder`: at depth 2 a link to a saved file starts with
// "../../_files/".
Status walk(TreeExport& tree, const std::string& parent, const fs::path& folder, unsigned depth) {
    auto found = tree.children.find(parent);
    if (found == tree.children.end()) return {};
    std::unordered_set<std::string> taken;
    std::string up;
    for (unsigned i = 0; i < depth; ++i) up += "../";
    for (const LocalNode* child : found->second) {
        const Node& node = child->node;
        if (node.role == model::role::document) {
            fs::path path = folder / unique_name(taken, file_safe(node.name), ".md");
            std::string content =
                scan_targets(node.content.value_or(""),
                             [&](std::string_view target) -> std::optional<std::string> {
                                 // Both lookups fail for a file that was not saved, whether files
                                 // were left out or its bytes were not available, so no link is
                                 // made to a missing copy.
                                 auto file = tree.address_to_file.find(std::string(target));
                                 if (file == tree.address_to_file.end()) return std::nullopt;
                                 auto name = tree.file_names.find(file->second);
                                 if (name == tree.file_names.end()) return std::nullopt;
                                 return up + "_files/" + text::percent_encode(name->second);
                             });
            VTRY(write_whole_file(path, note_text(node, content)));
            // Has to follow the write, which would itself set the modification time to now.
            if (node.updated_timestamp > 0) set_mtime(path, node.updated_timestamp);
            ++tree.notes;
            continue;
        }
        fs::path dir = folder / unique_name(taken, file_safe(node.name), "");
        VTRY(make_dirs(dir));
        VTRY(walk(tree, node.id, dir, depth + 1));
    }
    return {};
}

// Whether `text` holds `address` as a whole: the placeholder of file 123 begins that of file
// 1234, so a match followed by a character of an id does not count.
bool mentions(std::string_view text, std::string_view address) {
    auto id_char = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-' || c == '_';
    };
    // A rejected match does not end the search: a note may show file 1234 first and file 123
    // further on.
    for (std::size_t at = text.find(address); at != std::string_view::npos;
         at = text.find(address, at + 1)) {
        std::size_t end = at + address.size();
        if (end == text.size() || !id_char(text[end])) return true;
    }
    return false;
}

}  // namespace

Result<ExportReport> export_backup(const db::Db& db, const BackupRequest& request,
                                   const FileBytes& file_bytes) {
    VTRY_ASSIGN(std::vector<LocalNode> nodes, db.list_visible());
    // The subtree itself is dropped, as write_backup selects it again; the call refuses an unknown
    // or unsuitable root before the user id is looked up.
    if (request.root) VTRY(subtree(nodes, *request.root));
    std::string user;
    if (request.user_id) {
        user = *request.user_id;
    } else {
        VTRY_ASSIGN(auto stored, db.get_state("user_id"));
        user = stored.value_or("");
    }
    return write_backup(nodes, request, user, file_bytes);
}

Result<ExportReport> export_markdown(const db::Db& db, const MarkdownRequest& request,
                                     const FileBytes& file_bytes) {
    VTRY_ASSIGN(std::vector<LocalNode> nodes, db.list_visible());
    std::string day = stamp(db::now_ms());
    std::string folder_name = "Velmar " + day.substr(0, day.find('_'));
    if (request.root) {
        VTRY_ASSIGN(nodes, subtree(nodes, *request.root));
        // Cannot miss, since subtree returns an error unless the root is present and keeps it in
        // its result.
        auto root = std::find_if(nodes.begin(), nodes.end(),
                                 [&](const LocalNode& n) { return n.node.id == *request.root; });
        folder_name = file_safe(root->node.name);
    }
    const fs::path folder = free_folder(request.dir, folder_name);
    VTRY(make_dirs(folder));

    ExportReport report;
    report.path = folder.string();
    TreeExport tree;
    group_children(tree, nodes, request.root);
    VTRY_ASSIGN(std::optional<std::string> base, db.storage_base());

    // Must run before walk, which reads the two maps filled here. Without files they stay empty
    // and walk finds no replacement for any link.
    if (request.include_files) {
        std::unordered_set<std::string> taken;
        for (const LocalNode& file : nodes) {
            if (file.node.role != model::role::resource) continue;
            auto bytes = file_bytes(file.node.id);
            if (!bytes.ok()) {
                report.skipped.push_back(file.node.name + ": " + bytes.error().to_string());
                continue;
            }
            // Made only once there are bytes to store, so an export without files has no empty
            // "_files" folder.
            VTRY(make_dirs(folder / "_files"));
            std::string name = attached_file_name(taken, file.node);
            VTRY(write_whole_file(folder / "_files" / name, *bytes));
            tree.address_to_file[resource::placeholder_url(file.node.id)] = file.node.id;
            if (base)
                if (auto address = resource::public_url(*base, file.node))
                    tree.address_to_file[*address] = file.node.id;
            tree.file_names[file.node.id] = name;
            ++report.files;
        }
    }
    VTRY(walk(tree, request.root.value_or(""), folder, 0));
    report.notes = tree.notes;
    return report;
}

Result<ExportReport> export_note_markdown(const db::Db& db, const NoteExportRequest& request,
                                          const FileBytes& file_bytes) {
    VTRY_ASSIGN(auto found, db.get(request.id));
    if (!found || found->deleted || found->node.role != model::role::document)
        return Error::not_found(request.id);
    const Node& note = found->node;

    ExportReport report;
    report.path = request.path.string();
    report.notes = 1;
    // "/out/Trip.md" puts its files in "/out/Trip_files". The links in the note use this name too,
    // so the note and the folder must be moved together.
    std::string stem = text::lossy_utf8(request.path.stem().native());
    const std::string folder_name = (stem.empty() ? "note" : stem) + "_files";
    const fs::path folder = request.path.parent_path() / folder_name;
    const std::string content = note.content.value_or("");

    // Without files a picture still has to show outside the app: its placeholder becomes the
    // public address, or, for a file that has none (local storage), the copy beside the note.
    std::unordered_map<std::string, std::string> names;      // address -> name in the folder
    std::unordered_map<std::string, std::string> addresses;  // placeholder -> public address
    // Listing all nodes is needed only if files are wanted or the text holds a placeholder;
    // otherwise both maps stay empty.
    if (request.include_files || content.find(resource::PLACEHOLDER_PREFIX) != std::string::npos) {
        VTRY_ASSIGN(std::optional<std::string> base, db.storage_base());
        VTRY_ASSIGN(std::vector<LocalNode> nodes, db.list_visible());
        std::unordered_set<std::string> taken;
        for (const LocalNode& file : nodes) {
            if (file.node.role != model::role::resource) continue;
            std::string placeholder = resource::placeholder_url(file.node.id);
            std::optional<std::string> address;
            if (base) address = resource::public_url(*base, file.node);
            const bool shown = mentions(content, placeholder);
            // Without files, a file the note does not show is passed over, one with a public
            // address only gets its link changed, and one without falls through to be copied. With
            // files, it is copied if it belongs to the note or the text holds either of its
            // addresses.
            if (!request.include_files) {
                if (!shown) continue;
                if (address) {
                    addresses[placeholder] = *address;
                    continue;
                }
            } else if (file.node.parent_id != note.id && !shown &&
                       !(address && content.find(*address) != std::string::npos)) {
                continue;
            }
            auto bytes = file_bytes(file.node.id);
            if (!bytes.ok()) {
                report.skipped.push_back(file.node.name + ": " + bytes.error().to_string());
                continue;
            }
            VTRY(make_dirs(folder));
            std::string name = attached_file_name(taken, file.node);
            VTRY(write_whole_file(folder / name, *bytes));
            names[placeholder] = name;
            if (address) names[*address] = name;
            ++report.files;
        }
    }
    std::string rewritten = rewrite_targets(content, folder_name, names);
    if (!addresses.empty())
        rewritten = scan_targets(rewritten, [&](std::string_view target) {
            auto found = addresses.find(std::string(target));
            return found == addresses.end() ? std::nullopt : std::optional(found->second);
        });
    // Written last, so a failed copy ends the export before an existing note at this path is
    // overwritten.
    VTRY(write_whole_file(request.path, note_text(note, rewritten)));
    return report;
}

}  // namespace velmar_core::transfer
