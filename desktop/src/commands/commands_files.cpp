/*
 * Carries file bytes between the page, the current session's store and the user's disk. Handlers
 * that read a stored file take the current session, look up the node and read its bytes before
 * writing to the disk, so an unknown id writes nothing for itself. Uploads arrive as a raw body
 * whose headers hold the fields other commands take as named arguments. A step that fails ends its
 * handler with that error. The registration function at the end ties command names to handlers and
 * chooses between a JSON answer and a raw byte answer.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.hpp"
#include "base/safe_write.hpp"
#include "base/state.hpp"
#include "data/opened_files.hpp"
#include "data/savefiles.hpp"
#include "platform/launcher.hpp"
#include "platform/quicklook.hpp"
#include "router/commands.hpp"
#include "velmar_core/files.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"
#include "velmar_core/transfer.hpp"

namespace velmar_lib {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using velmar_core::Result;
using velmar_core::error::Error;

namespace {

// The storage's rules (velmar_core::resource::max_file_bytes): the local storage keeps any type,
// and only documents, pictures, media and archives are opened.
Result<JsonAnswer> add_file(Ctx& ctx, const args::Args& a) {
    // The body is the file itself, so its name, type and parent come in the headers. A call made
    // with ordinary arguments has no raw body and is refused here.
    const args::RawBody* body = a.raw_body();
    if (body == nullptr) return Error::message("expected the file as raw bytes");
    // The session is needed this early because both the size limit and the accepted types depend
    // on whether the storage is local.
    VTRY_ASSIGN(SharedSession session, current(ctx.state));
    const bool local = session->is_local();
    // A file of exactly the limit passes. The check comes before the type check and before the
    // store is touched.
    if (body->bytes.size() > velmar_core::resource::max_file_bytes(local))
        return Error::message(local ? "the file is larger than the 100 MB the local storage keeps"
                                    : "the file is larger than the 20 MB the server accepts");
    // A missing and an empty header are treated alike, so the type check and the store receive a
    // name that is not empty.
    std::optional<std::string> name = body->headers.text("x-name");
    if (!name || name->empty()) name = "file";
    std::string given = body->headers.text("x-mime").value_or("");
    // The type is worked out from both the name and the given header. The same result is used for
    // the acceptance check and for the stored record, so the two cannot disagree.
    std::string mime = velmar_core::resource::effective_mime(*name, given);
    if (!velmar_core::resource::storage_accepts(local, *name, mime))
        return Error::message("unsupported file type: " + mime);
    // An empty header means no parent. Without the reset the store would be asked for a parent
    // whose id is the empty string.
    std::optional<std::string> parent = body->headers.text("x-parent");
    if (parent && parent->empty()) parent.reset();
    VTRY_ASSIGN(velmar_core::model::LocalNode node,
                session->db().create_resource(parent, *name, mime, body->bytes));
    // The node is moved into the answer first, so the id for the address must be read from
    // added.node; the local variable has been moved from by then.
    AddedFile added{std::move(node), ""};
    added.url = velmar_core::resource::placeholder_url(added.node.node.id);
    return JsonAnswer::written(added.to_json_text());
}

// The name a file node has on the user's disk: its full name as given, else its short one.
std::string disk_name(const velmar_core::model::LocalNode& file) {
    // Content holding "report final.pdf" wins over a name of "report"; absent or empty content
    // falls back to the name. Either choice passes through safe_filename before it is used on
    // disk.
    const auto& content = file.node.content;
    return velmar_core::resource::safe_filename(content && !content->empty() ? *content
                                                                             : file.node.name);
}

// Separates two outcomes of the lookup: a store failure is passed on as it is, while a lookup that
// worked but found nothing becomes "file not found". Callers therefore hold a real node once this
// succeeds.
Result<velmar_core::model::LocalNode> file_node(const SharedSession& session,
                                                const std::string& id) {
    VTRY_ASSIGN(std::optional<velmar_core::model::LocalNode> node, session->db().get(id));
    if (!node) return Error::message("file not found");
    return std::move(*node);
}

// The page offers «Показать в папке» for this text.
constexpr const char* kNotOpenedDirectly =
    "this type of file is not opened directly: it could be a program";

// Shared by open_file and place_file, so both put their copy under the same private root. The id
// comes from the page and is cleaned here; the name is passed on untouched, so callers must give
// one already cleaned, as disk_name does.
Result<fs::path> write_opened_copy(const std::string& id, const std::string& name,
                                   std::string_view bytes) {
    VTRY_ASSIGN(fs::path root, opened_files::private_root());
    return opened_files::write(root, velmar_core::resource::safe_filename(id), name, bytes);
}

// Hands the system a copy of the stored bytes, not the store's own data. The order matters: the
// type is judged before the copy is written, so a refused file leaves no copy behind.
Result<JsonAnswer> open_file(Ctx& ctx, const args::Args& a) {
    VTRY_ASSIGN(std::string id, a.text("id"));
    VTRY_ASSIGN(SharedSession session, current(ctx.state));
    VTRY_ASSIGN(velmar_core::model::LocalNode node, file_node(session, id));
    VTRY_ASSIGN(std::string bytes, session->file_bytes(id));
    const std::string name = disk_name(node);
    // Judged by the name the copy will have as well as by its bytes, so the check and the launched
    // file agree.
    if (!opened_files::opens_directly(name, bytes)) return Error::message(kNotOpenedDirectly);
    VTRY_ASSIGN(fs::path path, write_opened_copy(id, name, bytes));
    VTRY(launcher::current().open_file(path));
    return Json(nullptr);
}

// The copy open_file would hand over, for any type: the page shows it in its folder once the
// user has been warned.
Result<JsonAnswer> place_file(Ctx& ctx, const args::Args& a) {
    VTRY_ASSIGN(std::string id, a.text("id"));
    VTRY_ASSIGN(SharedSession session, current(ctx.state));
    VTRY_ASSIGN(velmar_core::model::LocalNode node, file_node(session, id));
    VTRY_ASSIGN(std::string bytes, session->file_bytes(id));
    VTRY_ASSIGN(fs::path path, write_opened_copy(id, disk_name(node), bytes));
    // Unlike open_file, nothing is launched here, which is why opens_directly is not consulted.
    // The page gets only the path.
    return Json(savefiles::path_text(path));
}

// Writes the files one by one and answers with the names write_new_file returned, in the order of
// the ids. A failure at the third id returns only the error, while the first two files stay in the
// folder. An empty list gives an empty array.
Result<JsonAnswer> save_files(Ctx& ctx, const args::Args& a) {
    VTRY_ASSIGN(std::vector<std::string> ids, a.text_list("ids"));
    VTRY_ASSIGN(std::string dir, a.text("dir"));
    VTRY_ASSIGN(SharedSession session, current(ctx.state));
    // Checked once before the loop, so a wrong folder fails before any file is read from the
    // store.
    if (!savefiles::is_folder(dir)) return Error::message("folder not found");
    Json names = Json::array();
    for (const std::string& id : ids) {
        VTRY_ASSIGN(velmar_core::model::LocalNode node, file_node(session, id));
        VTRY_ASSIGN(std::string bytes, session->file_bytes(id));
        VTRY_ASSIGN(std::string written, savefiles::write_new_file(dir, disk_name(node), bytes));
        names.push_back(std::move(written));
    }
    return names;
}

// thumb_get's answer: the kind's code, the MIME text's length (at most 255), that many of its
// bytes, then the data.
Bytes thumb_layout(const velmar_core::db::CachedThumb& thumb) {
    // Code 4 stands for whatever is not one of the three kinds below, including the "none" that
    // thumb_put accepts.
    char code = 4;
    if (thumb.kind == "image") code = 1;
    if (thumb.kind == "text") code = 2;
    if (thumb.kind == "table") code = 3;
    // The length has to fit in one byte, so a longer MIME text is cut. For "image/png" and 1000
    // bytes of data the answer has 2 + 9 + 1000 = 1011 bytes, and the data starts at offset 11.
    const std::size_t mime_length = std::min<std::size_t>(thumb.mime.size(), 255);
    Bytes out;
    out.reserve(2 + mime_length + thumb.data.size());
    out += code;
    // A length above 127 is negative where char is signed, but the byte is the same; the reader
    // must take it as unsigned.
    out += static_cast<char>(mime_length);
    out.append(thumb.mime, 0, mime_length);
    out += thumb.data;
    return out;
}

// A thumbnail that is not cached gives empty bytes. A cached one has at least the two leading
// bytes, even with no MIME text or data, so the page can tell a miss from a stored "none".
Result<Bytes> thumb_get(Ctx& ctx, const args::Args& a) {
    VTRY_ASSIGN(std::string id, a.text("id"));
    VTRY_ASSIGN(std::string version, a.text("version"));
    VTRY_ASSIGN(SharedSession session, current(ctx.state));
    VTRY_ASSIGN(std::optional<velmar_core::db::CachedThumb> thumb,
                session->db().thumb_get(id, version));
    return thumb ? thumb_layout(*thumb) : Bytes();
}

Result<JsonAnswer> thumb_put(Ctx& ctx, const args::Args& a) {
    const args::RawBody* body = a.raw_body();
    if (body == nullptr) return Error::message("expected the thumbnail as raw bytes");
    std::string kind = body->headers.text("x-kind").value_or("");
    // These are the kinds thumb_layout can encode. A missing header has become an empty string and
    // is refused here too, before the session is asked for.
    if (kind != "image" && kind != "text" && kind != "table" && kind != "none")
        return Error::message("unknown thumbnail kind");
    std::string mime = body->headers.text("x-mime").value_or("");
    VTRY_ASSIGN(SharedSession session, current(ctx.state));
    std::string id = body->headers.text("x-id").value_or("");
    std::string version = body->headers.text("x-version").value_or("");
    // The id and version form the pair that thumb_get looks up, so both calls must send the same
    // version text.
    VTRY(session->db().thumb_put(id, version, {std::move(kind), std::move(mime), body->bytes}));
    return Json(nullptr);
}

Result<JsonAnswer> thumb_cache_info(Ctx& ctx, const args::Args&) {
    VTRY_ASSIGN(SharedSession session, current(ctx.state));
    VTRY_ASSIGN(auto stats, session->db().thumb_stats());
    VTRY_ASSIGN(std::int64_t limit, session->db().thumb_limit_bytes());
    // Whole division turns bytes into megabytes of 1,048,576 bytes and rounds down: 209,715,200
    // gives 200, and 1,572,864 gives 1.
    ThumbCacheInfo info{stats.first, stats.second, limit / 1'048'576};
    return JsonAnswer::written(info.to_json_text());
}

// Runs on the blocking pool: the system's thumbnailer is a program that is waited for.
Result<Bytes> file_native_thumb(Ctx& ctx, const args::Args& a) {
    VTRY_ASSIGN(std::string id, a.text("id"));
    VTRY_ASSIGN(SharedSession session, current(ctx.state));
    VTRY_ASSIGN(velmar_core::model::LocalNode node, file_node(session, id));
    VTRY_ASSIGN(std::string bytes, session->file_bytes(id));
    // No thumbnail from the system is not an error; it gives empty bytes, as a miss in thumb_get
    // does.
    return quicklook::thumbnail(disk_name(node), bytes).value_or(Bytes());
}

// The name is cleaned before the folder is made. The page must use the returned path, not one it
// puts together from dir and name; extract_file takes such a folder in its x-dir header.
Result<JsonAnswer> extract_folder(Ctx&, const args::Args& a) {
    VTRY_ASSIGN(std::string dir, a.text("dir"));
    VTRY_ASSIGN(std::string name, a.text("name"));
    if (!savefiles::is_folder(dir)) return Error::message("folder not found");
    VTRY_ASSIGN(fs::path made,
                savefiles::make_new_folder(dir, velmar_core::resource::safe_filename(name)));
    return Json(savefiles::path_text(made));
}

// Writes one archive member per call. The target folder must already exist, and the member's path
// is checked apart from it, so the part taken from the archive is cleaned before it meets the
// folder.
Result<JsonAnswer> extract_file(Ctx&, const args::Args& a) {
    const args::RawBody* body = a.raw_body();
    if (body == nullptr) return Error::message("expected the file as raw bytes");
    const fs::path dir = body->headers.text("x-dir").value_or("");
    if (!savefiles::is_folder(dir)) return Error::message("folder not found");
    // The result is empty for a path that is refused. The check below reads the last part, so a
    // list that is returned must hold at least one.
    auto parts = savefiles::clean_relative(body->headers.text("x-path").value_or(""));
    // A last part that is a dot names no file.
    if (!parts || parts->back() == ".")
        return Error::message("небезопасный путь в архиве (например, с «..»): файл пропущен");
    VTRY_ASSIGN(fs::path written, savefiles::write_member(dir, *parts, body->bytes));
    return Json(savefiles::path_text(written));
}

// Settings files are small; a larger file is not one.
constexpr std::size_t kMaxSettingsBytes = 1'000'000;

Result<JsonAnswer> read_text_file(Ctx&, const args::Args& a) {
    VTRY_ASSIGN(std::string path, a.text("path"));
    // Not blocked by a pipe planted at the path: the main thread reads it. The file is the
    // user's choice, so a link to it is followed.
    const velmar_core::files::Opened file = velmar_core::files::open_regular(path, O_RDONLY);
    // ENXIO marks a path that is not a regular file. The file's mode then picks out a folder, so
    // the user reads that it is a directory and not a message about a device.
    if (file.failure == ENXIO)
        return savefiles::system_error(S_ISDIR(file.info.st_mode) ? EISDIR : ENXIO);
    if (file.failure != 0) return savefiles::system_error(file.failure);
    // The cap applies while reading, so a huge file is never held whole in memory.
    velmar_core::files::Contents read = velmar_core::files::read_capped(file, kMaxSettingsBytes);
    if (read.failure == EFBIG) return Error::message("файл слишком большой для файла настроек");
    if (read.failure != 0) return savefiles::system_error(read.failure);
    // The text goes out as a JSON string, and nlohmann's dump throws by default on bytes that are
    // not UTF-8, so they are refused here.
    if (!velmar_core::text::is_valid_utf8(read.bytes))
        return Error::message("stream did not contain valid UTF-8");
    return Json(std::move(read.bytes));
}

Result<JsonAnswer> write_text_file(Ctx&, const args::Args& a) {
    VTRY_ASSIGN(std::string path, a.text("path"));
    VTRY_ASSIGN(std::string text, a.text("text"));
    // As the exports do: a pipe or device at the path would hold the main thread.
    velmar_core::files::Opened file =
        velmar_core::files::open_regular(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (file.failure == ENXIO)
        return Error::message(std::string(velmar_core::transfer::kNotRegularFile));
    if (file.failure != 0) return savefiles::system_error(file.failure);
    int failure = safe_write::write_all(file.fd.get(), text);
    // The system may report a failed write only at close, so the close counts too. It runs in
    // either case, but the first failure is kept: a full disk in write_all is not replaced by a
    // later error from close.
    if (file.fd.close() != 0 && failure == 0) failure = errno;
    if (failure != 0) return savefiles::system_error(failure);
    return Json(nullptr);
}

}  // namespace

// Attached files, thumbnails, archive extraction and settings files: their handlers are
// registered here.
void register_file_commands(Registry& reg) {
    reg.on("add_file", add_file);
    // Registered with on_bytes, so the file reaches the page as raw bytes and not as JSON text.
    reg.on_bytes("file_data", [](Ctx& ctx, const args::Args& a) -> Result<Bytes> {
        VTRY_ASSIGN(std::string id, a.text("id"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        return session->file_bytes(id);
    });
    reg.on("open_file", open_file);
    reg.on("place_file", place_file);
    reg.on("save_files", save_files);

    reg.on_bytes("thumb_get", thumb_get);
    reg.on("thumb_put", thumb_put);
    reg.on("thumb_cache_info", thumb_cache_info);
    reg.on("thumb_cache_clear", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY(session->db().thumb_clear());
        return Json(nullptr);
    });
    // The limit is set in megabytes, the unit in which thumb_cache_info reports it.
    reg.on("thumb_cache_limit", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::int64_t mb, a.i64("mb"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY(session->db().set_thumb_limit_mb(mb));
        return Json(nullptr);
    });
    reg.on_bytes("file_native_thumb", file_native_thumb);

    reg.on("extract_folder", extract_folder);
    reg.on("extract_file", extract_file);
    reg.on("read_text_file", read_text_file);
    reg.on("write_text_file", write_text_file);
}

}  // namespace velmar_lib
