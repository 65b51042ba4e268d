/*
 * Registers the commands that change the running program rather than its data. The sync settings
 * go into AppState, the theme and icons to the dock code through the shell, and a restart to the
 * shell itself. Settings are answered with null.
 */
#include "base/state.hpp"
#include "commands/dock.hpp"
#include "router/commands.hpp"

namespace velmar_lib {

using Json = nlohmann::json;

void register_app_commands(Registry& reg) {
    reg.on("set_sync_paused", [](Ctx& ctx, const args::Args& a) -> velmar_core::Result<JsonAnswer> {
        // A missing or ill-typed value returns here, and the old setting stays.
        VTRY_ASSIGN(bool paused, a.boolean("paused"));
        set_sync_paused(ctx.state, paused);
        return Json(nullptr);
    });
    reg.on("set_sync_interval",
           [](Ctx& ctx, const args::Args& a) -> velmar_core::Result<JsonAnswer> {
               VTRY_ASSIGN(std::uint64_t seconds, a.u64("seconds"));
               set_sync_interval(ctx.state, seconds);
               return Json(nullptr);
           });
    reg.on("set_app_theme", [](Ctx& ctx, const args::Args& a) -> velmar_core::Result<JsonAnswer> {
        VTRY_ASSIGN(std::string theme, a.text("theme"));
        dock::choose(ctx.shell, theme);
        return Json(nullptr);
    });
    reg.on("set_dock_icons", [](Ctx& ctx, const args::Args& a) -> velmar_core::Result<JsonAnswer> {
        VTRY_ASSIGN(std::string dark, a.bytes("dark"));
        VTRY_ASSIGN(std::string light, a.bytes("light"));
        // Both images are read before either is handed over, so a bad `light` does not leave a new
        // `dark` behind.
        dock::set_icons(ctx.shell, std::move(dark), std::move(light));
        return Json(nullptr);
    });
    reg.on_reply("restart_app", [](Ctx& ctx, const args::Args&) -> velmar_core::Result<Reply> {
        // Does not return, so the page must not wait for an answer.
        ctx.shell.restart();
        return Reply(NoAnswer{});
    });
}

}  // namespace velmar_lib
