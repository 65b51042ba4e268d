// The backup archive: one ZIP file holding, in this order,
//   documents.json    every exported node that is not a file (Node JSON, all 21 keys), in the
//                     order of the listing; local ids replaced by archive ids
//   files/<id>_<name> the bytes of each attached file (only when files are included), stored
//   files_index.json  one object per file written (only when files are included)
//   manifest.json     creation time, generator, options, totals, the owner's user id, and
//                     "local_ids" (archive id -> the local id it stands for), by which a
//                     re-import into the same database recognises the nodes it already holds
// JSON entries are deflated (level 6), pretty-printed with two spaces, keys in byte order.
// Every entry is dated 1980-01-01 00:00:00 and carries the Unix mode 0644 of a regular file.
//
// minizip writes it, not libzip (which reads archives here): libzip keeps every entry until
// zip_close, so a backup's files would all sit in memory at once; minizip writes as it goes.

#include <fcntl.h>
#include <minizip/zip.h>

#include <cerrno>
#include <cstdio>
#include <unordered_map>

#include "transfer_internal.hpp"
#include "velmar_core/db.hpp"
#include "velmar_core/files.hpp"

namespace velmar_core::transfer {

using error::Error;

namespace {

constexpr std::uint64_t kFirstArchiveId = 900000000000000001ULL;
constexpr uLong kDosDate1980 = (1u + (1u << 5)) << 16;  // 1980-01-01, 00:00:00
constexpr uLong kUnixRegular0644 = 0100644u << 16;
constexpr uLong kMadeByUnix = (3u << 8) | 20u;
constexpr uLong kUtf8NamesFlag = 1u << 11;

std::string pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// minizip writes through these so that the file is ours: opened by us (with the system's error
// text when that fails) and handed to minizip as its "path".
voidpf file_open(voidpf, const void* stream, int) { return const_cast<void*>(stream); }
uLong file_read(voidpf, voidpf stream, void* buf, uLong size) {
    return std::fread(buf, 1, size, static_cast<FILE*>(stream));
}
uLong file_write(voidpf, voidpf stream, const void* buf, uLong size) {
    return std::fwrite(buf, 1, size, static_cast<FILE*>(stream));
}
ZPOS64_T file_tell(voidpf, voidpf stream) {
    return static_cast<ZPOS64_T>(ftello(static_cast<FILE*>(stream)));
}
long file_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                 : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                    : SEEK_SET;
    return fseeko(static_cast<FILE*>(stream), static_cast<off_t>(offset), whence);
}
int file_close(voidpf, voidpf stream) { return std::fclose(static_cast<FILE*>(stream)); }
int file_error(voidpf, voidpf stream) { return std::ferror(static_cast<FILE*>(stream)); }

Error minizip_error(int code) {
    if (code == ZIP_ERRNO) return io_errno(errno ? errno : EIO);
    switch (code) {
        case ZIP_PARAMERROR:
            return zerr("invalid parameter");
        case ZIP_BADZIPFILE:
            return zerr("bad zip file");
        case ZIP_INTERNALERROR:
            return zerr("internal error");
        default:
            return zerr("error " + std::to_string(code));
    }
}

class ZipWriter {
public:
    static Result<ZipWriter> create(const std::filesystem::path& path) {
        // A plain fopen would wait on a FIFO at the path until someone read it.
        files::Opened opened = files::open_regular(path, O_WRONLY | O_CREAT | O_TRUNC);
        if (opened.failure == ENXIO) return not_regular_file(path);
        if (opened.failure != 0) return io_errno(opened.failure);
        FILE* file = ::fdopen(opened.fd.get(), "wb");
        if (!file) return io_errno(errno);
        opened.fd.release();
        zlib_filefunc64_def funcs{};
        funcs.zopen64_file = file_open;
        funcs.zread_file = file_read;
        funcs.zwrite_file = file_write;
        funcs.ztell64_file = file_tell;
        funcs.zseek64_file = file_seek;
        funcs.zclose_file = file_close;
        funcs.zerror_file = file_error;
        zipFile zip = zipOpen2_64(file, APPEND_STATUS_CREATE, nullptr, &funcs);
        if (!zip) {
            std::fclose(file);
            return zerr("cannot start the archive");
        }
        return ZipWriter(zip);
    }

    ZipWriter(ZipWriter&& other) noexcept : zip_(std::exchange(other.zip_, nullptr)) {}
    ZipWriter& operator=(ZipWriter&&) = delete;
    ~ZipWriter() {
        if (zip_) zipClose(zip_, nullptr);
    }

    Status add(const std::string& name, std::string_view bytes, bool deflate) {
        zip_fileinfo info{};
        info.dosDate = kDosDate1980;
        info.external_fa = kUnixRegular0644;
        errno = 0;
        int rc = zipOpenNewFileInZip4_64(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         deflate ? Z_DEFLATED : 0, deflate ? 6 : 0, 0, -MAX_WBITS,
                                         DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix,
                                         kUtf8NamesFlag, 0);
        if (rc != ZIP_OK) return minizip_error(rc);
        constexpr std::size_t kChunk = 1 << 20;
        for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
            std::size_t n = std::min(kChunk, bytes.size() - at);
            rc = zipWriteInFileInZip(zip_, bytes.data() + at, static_cast<unsigned>(n));
            if (rc != ZIP_OK) return minizip_error(rc);
        }
        rc = zipCloseFileInZip(zip_);
        if (rc != ZIP_OK) return minizip_error(rc);
        return {};
    }

    Status finish() {
        errno = 0;
        int rc = zipClose(std::exchange(zip_, nullptr), nullptr);
        if (rc != ZIP_OK) return minizip_error(rc);
        return {};
    }

private:
    explicit ZipWriter(zipFile zip) : zip_(zip) {}
    zipFile zip_;
};

const std::string& archive_id_of(const ArchiveIds& ids, const std::string& id) {
    const std::string* found = ids.find(id);
    return found ? *found : id;
}

Json document_of(const LocalNode& local, const ArchiveIds& ids, bool is_root) {
    Node node = local.node;
    if (is_root) node.parent_id.reset();
    node.id = archive_id_of(ids, node.id);
    if (node.parent_id) node.parent_id = archive_id_of(ids, *node.parent_id);
    if (node.content) node.content = swap_ids(*node.content, ids);
    if (node.content_compiled) node.content_compiled = swap_ids(*node.content_compiled, ids);
    return node.serialize();
}

Json manifest_of(const BackupRequest& request, const std::string& user, const ExportReport& report,
                 const ArchiveIds& ids, std::uint64_t file_nodes, std::uint64_t total_size) {
    Json skipped = Json::array();
    for (const std::string& text : report.skipped)
        skipped.push_back({{"id", ""}, {"name", text}, {"reason", "not available"}});
    Json local_ids = Json::object();
    for (const auto& [local, archive] : ids.entries()) local_ids[archive] = local;
    return {
        {"created_at", iso(db::now_ms())},
        {"generator", "velmar"},
        {"local_ids", std::move(local_ids)},
        {"options",
         {{"include_documents", true},
          {"include_files", request.include_files},
          {"include_metadata", true},
          {"include_settings", false}}},
        {"statistics",
         {{"skipped_files", std::move(skipped)},
          {"total_documents", report.notes},
          {"total_files", report.files},
          {"total_nodes", report.notes + file_nodes},
          {"total_size_bytes", total_size}}},
        {"user_id", user},
        {"version", "1.1.0"},
    };
}

}  // namespace

Result<std::vector<LocalNode>> subtree(const std::vector<LocalNode>& nodes, std::string_view root) {
    auto found = std::find_if(nodes.begin(), nodes.end(),
                              [&](const LocalNode& n) { return n.node.id == root; });
    if (found == nodes.end()) return Error::not_found(std::string(root));
    if (found->node.role > model::role::category)
        return Error::transfer("only a workspace or a category can be exported as a whole");

    std::unordered_multimap<std::string, const LocalNode*> children;
    for (const LocalNode& n : nodes)
        if (n.node.parent_id) children.emplace(*n.node.parent_id, &n);
    std::unordered_set<std::string> inside{std::string(root)};
    std::vector<std::string> pending{std::string(root)};
    while (!pending.empty()) {
        std::string parent = std::move(pending.back());
        pending.pop_back();
        auto [begin, end] = children.equal_range(parent);
        for (auto it = begin; it != end; ++it)
            if (inside.insert(it->second->node.id).second) pending.push_back(it->second->node.id);
    }
    std::vector<LocalNode> kept;
    for (const LocalNode& n : nodes)
        if (inside.count(n.node.id)) kept.push_back(n);
    return kept;
}

ArchiveIds archive_ids(const std::vector<LocalNode>& nodes) {
    ArchiveIds ids;
    std::uint64_t next = kFirstArchiveId;
    for (const LocalNode& n : nodes)
        if (model::is_local_id(n.node.id)) ids.emplace(n.node.id, std::to_string(next++));
    return ids;
}

// One pass: at each "local-" the longest mapped id that starts there is replaced. This is the
// same as replacing each id in turn everywhere, except that an id that begins another one can no
// longer break the longer one.
std::string swap_ids(std::string_view text, const ArchiveIds& ids) {
    if (ids.empty() || text.find(model::kLocalIdPrefix) == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at = text.find(model::kLocalIdPrefix); at != std::string_view::npos;) {
        const model::IdMap::Match match = ids.longest_at(text, at);
        if (!match.new_id) {
            at = text.find(model::kLocalIdPrefix, at + 1);
            continue;
        }
        out.append(text.substr(copied, at - copied));
        out += *match.new_id;
        copied = at + match.length;
        at = text.find(model::kLocalIdPrefix, copied);
    }
    out.append(text.substr(copied));
    return out;
}

std::string archive_file_name(std::string_view archive_id, const LocalNode& node) {
    std::string source = node.node.name;
    const auto& metadata = node.node.metadata;
    if (metadata && metadata->is_object()) {
        auto found = metadata->find("original_path");
        if (found != metadata->end() && found->is_string())
            source = base_name(found->get<std::string>());
    }
    return std::string(archive_id) + "_" + file_safe(source);
}

Result<ExportReport> write_backup(const std::vector<LocalNode>& listed,
                                  const BackupRequest& request, const std::string& manifest_user,
                                  const FileBytes& file_bytes) {
    std::vector<LocalNode> scoped;
    const std::vector<LocalNode>* nodes = &listed;
    if (request.root) {
        VTRY_ASSIGN(scoped, subtree(listed, *request.root));
        nodes = &scoped;
    }
    const ArchiveIds ids = archive_ids(*nodes);
    VTRY_ASSIGN(ZipWriter zip, ZipWriter::create(request.path));

    Json documents = Json::array();
    std::vector<const LocalNode*> files;
    for (const LocalNode& n : *nodes) {
        if (n.node.role == model::role::resource) {
            files.push_back(&n);
            continue;
        }
        documents.push_back(document_of(n, ids, request.root && n.node.id == *request.root));
    }
    VTRY(zip.add("documents.json", pretty(documents), true));

    ExportReport report;
    report.path = request.path.string();
    report.notes = documents.size();
    std::uint64_t total_size = 0;
    if (request.include_files) {
        Json index = Json::array();
        for (const LocalNode* file : files) {
            auto bytes = file_bytes(file->node.id);
            if (!bytes.ok()) {
                report.skipped.push_back(file->node.name + ": " + bytes.error().to_string());
                continue;
            }
            const std::string& archive_id = archive_id_of(ids, file->node.id);
            std::string entry = "files/" + archive_file_name(archive_id, *file);
            VTRY(zip.add(entry, *bytes, false));
            total_size += bytes->size();
            Json parent = nullptr;
            if (file->node.parent_id) parent = archive_id_of(ids, *file->node.parent_id);
            index.push_back({{"archive_path", entry},
                             {"id", archive_id},
                             {"metadata", file->node.metadata ? *file->node.metadata : Json()},
                             {"name", file->node.name},
                             {"parent_id", std::move(parent)},
                             {"size", bytes->size()}});
            ++report.files;
        }
        VTRY(zip.add("files_index.json", pretty(index), true));
    }
    Json manifest = manifest_of(request, manifest_user, report, ids, files.size(), total_size);
    VTRY(zip.add("manifest.json", pretty(manifest), true));
    VTRY(zip.finish());
    return report;
}

}  // namespace velmar_core::transfer
