/*
 * Lets the page ask about, create, open, move to and wipe the local storage. Each handler reads
 * its arguments, calls one function on the shared state and turns the result into JSON; a failure
 * goes back to the page as the error.
 */
#include "commands/commands_local_store.hpp"
#include "data/local.hpp"

namespace velmar_lib {

using velmar_core::Result;
using Json = nlohmann::json;

void register_local_commands(Registry& reg) {
    reg.on("local_info", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::optional<LocalInfo> info, local_info(ctx.state));
        // Having no info is a normal answer, sent as null, so the page can tell it from a failed
        // call.
        return info ? JsonAnswer::written(info->to_json_text()) : Json(nullptr);
    });
    reg.on("create_local", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string name, a.text("name"));
        VTRY_ASSIGN(Restored restored, create_local(ctx.state, name));
        return JsonAnswer::written(restored.to_json_text());
    });
    reg.on("open_local", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        // Answers with the same Restored record as create_local, so the page can treat both alike.
        VTRY_ASSIGN(Restored restored, open_local(ctx.state));
        return JsonAnswer::written(restored.to_json_text());
    });
    reg.on("move_to_local", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string name, a.text("name"));
        VTRY_ASSIGN(MovedToLocal moved, move_to_local(ctx.state, name));
        return JsonAnswer::written(moved.to_json_text());
    });
    reg.on("wipe_local", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY(wipe_local(ctx.state));
        return Json(nullptr);
    });
}

}  // namespace velmar_lib
