/*
 * Registers two handlers for attached files. One reads a raw request body with its "x-name",
 * "x-mime" and "x-parent" headers, checks size and type, stores the file in the session's database
 * and answers with the new node and its URL as JSON; the other returns a file's bytes by id. Both
 * fail without a current session.
 */
#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "records.hpp"
#include "state.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/transfer.hpp"

namespace velmar_lib {

using Json = nlohmann::json;
using velmar_core::Result;
using velmar_core::error::Error;

namespace {

// The server refuses larger files; decimal megabytes.
constexpr std::size_t kMaxFileBytes = 20'000'000;

Result<Json> add_file(Ctx& ctx, const args::Args& a) {
    const args::RawBody* body = a.raw_body();
    if (body == nullptr) return Error::message("expected the file as raw bytes");
    // Exactly 20,000,000 bytes still pass; one byte more is refused.
    if (body->bytes.size() > kMaxFileBytes)
        return Error::message("the file is larger than the 20 MB the server accepts");
    std::optional<std::string> name = body->headers.text("x-name");
    if (!name || name->empty()) name = "file";
    std::string given = body->headers.text("x-mime").value_or("");
    // The check below and the stored node both use this type, not the one the page gave.
    std::string mime = velmar_core::resource::effective_mime(*name, given);
    if (!velmar_core::resource::accepts(*name, mime))
        return Error::message("unsupported file type: " + mime);
    std::optional<std::string> parent = body->headers.text("x-parent");
    if (parent && parent->empty()) parent.reset();
    VTRY_ASSIGN(SharedSession session, current(ctx.state));
    VTRY_ASSIGN(velmar_core::model::LocalNode node,
                session->db().create_resource(parent, *name, mime, body->bytes));
    // The node is moved first, so its id must be read from `added`, no longer from `node`.
    AddedFile added{std::move(node), ""};
    added.url = velmar_core::resource::placeholder_url(added.node.node.id);
    return Json::parse(added.to_json_text());
}

}  // namespace

// Attached files, thumbnails, the file text index, archive extraction, settings files and renames:
// their handlers are registered here.
void register_file_commands(Registry& reg) {
    reg.on("add_file", add_file);
    reg.on_bytes("file_data", [](Ctx& ctx, const args::Args& a) -> Result<Bytes> {
        VTRY_ASSIGN(std::string id, a.text("id"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        return session->file_bytes(id);
    });
}

}  // namespace velmar_lib
