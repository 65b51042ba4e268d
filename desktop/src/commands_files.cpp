#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "records.hpp"
#include "state.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"
#include "velmar_core/transfer.hpp"

namespace velmar_lib {

using Json = nlohmann::json;
using velmar_core::Result;
using velmar_core::error::Error;

namespace {

// The server refuses larger files; decimal megabytes.
constexpr std::size_t kMaxFileBytes = 20'000'000;

// A readable header holds only visible ASCII and tabs; it travels percent-encoded. An unreadable
// one counts as absent.
std::optional<std::string> header_text(const args::Headers& headers, std::string_view name) {
    std::optional<std::string> value = headers.get(name);
    if (!value) return std::nullopt;
    for (char c : *value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
    }
    return velmar_core::text::lossy_utf8(velmar_core::text::percent_decode(*value));
}

Result<Json> add_file(Ctx& ctx, const args::Args& a) {
    const args::RawBody* body = a.raw_body();
    if (body == nullptr) return Error::message("expected the file as raw bytes");
    if (body->bytes.size() > kMaxFileBytes)
        return Error::message("the file is larger than the 20 MB the server accepts");
    std::optional<std::string> name = header_text(body->headers, "x-name");
    if (!name || name->empty()) name = "file";
    std::string given = header_text(body->headers, "x-mime").value_or("");
    std::string mime = velmar_core::resource::effective_mime(*name, given);
    if (!velmar_core::resource::accepts(*name, mime))
        return Error::message("unsupported file type: " + mime);
    std::optional<std::string> parent = header_text(body->headers, "x-parent");
    if (parent && parent->empty()) parent.reset();
    VTRY_ASSIGN(SharedSession session, current(ctx.state));
    VTRY_ASSIGN(velmar_core::model::LocalNode node,
                session->db().create_resource(parent, *name, mime, body->bytes));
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
