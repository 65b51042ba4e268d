/*
 * Connects the page's session commands to the functions that carry them out. A handler reads its
 * arguments one by one, makes one call, and turns the outcome into a JSON answer; the first step
 * that fails ends the handler with that error, so an operation never starts with arguments half
 * read. Having nothing to return is a normal answer, sent as JSON null.
 */
#include "base/state.hpp"
#include "router/commands.hpp"
#include "server/server_commands.hpp"
#include "server/sync_task.hpp"

namespace velmar_lib {

using velmar_core::Result;
using velmar_core::error::Error;

namespace {

using Json = nlohmann::json;

// The sink keeps a reference to the shell, not a copy, so the shell must outlive any operation
// that still holds the sink.
EventSink page_events(Ctx& ctx) {
    return [&shell = ctx.shell](std::string event, JsonAnswer payload) {
        shell.emit(std::move(event), std::move(payload));
    };
}

}  // namespace

// Sign-in, restore at start, offline opening, sign-out, sync on demand, PIN reset, Touch ID.
void register_server_commands(Registry& reg) {
    reg.on("login", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string server_url, a.text("serverUrl"));
        VTRY_ASSIGN(std::string username, a.text("username"));
        VTRY_ASSIGN(std::string password, a.text("password"));
        VTRY_ASSIGN(LoginResult result, login(ctx.state, server_url, username, password));
        return JsonAnswer::written(result.to_json_text());
    });
    // Answers with the user alone, where login answers with a whole LoginResult.
    reg.on("verify_2fa", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string token, a.text("preAuthToken"));
        VTRY_ASSIGN(std::string code, a.text("code"));
        VTRY_ASSIGN(velmar_core::model::UserInfo user, verify_2fa(ctx.state, token, code));
        return JsonAnswer::written(user.to_json_text());
    });
    reg.on("restore_session", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::optional<Restored> restored, restore_session(ctx.state));
        // No session to restore is not an error: an empty result becomes JSON null, and only a
        // failed restore reaches the page as an error.
        return restored ? JsonAnswer::written(restored->to_json_text()) : Json();
    });
    reg.on("offline_user", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string server_url, a.text("serverUrl"));
        VTRY_ASSIGN(std::string username, a.text("username"));
        VTRY_ASSIGN(std::optional<std::string> name, offline_user(ctx.state, server_url, username));
        // A found name goes out as a JSON string and a missing one as null, so the page can tell
        // the two apart.
        return name ? Json(*name) : Json();
    });
    reg.on("open_offline", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string server_url, a.text("serverUrl"));
        VTRY_ASSIGN(std::string username, a.text("username"));
        // The result is not optional here, so an account that cannot be opened has to come back as
        // an error, unlike in offline_user.
        VTRY_ASSIGN(Restored restored, open_offline(ctx.state, server_url, username));
        return JsonAnswer::written(restored.to_json_text());
    });
    reg.on("logout", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY(logout(ctx.state));
        return Json();
    });
    reg.on("sync_now", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        // The sink lets the sync send events to the page apart from this answer, which carries
        // only the final report.
        VTRY_ASSIGN(velmar_core::sync::SyncReport report, sync_now(ctx.state, page_events(ctx)));
        return JsonAnswer::written(report.to_json_text());
    });
    reg.on("lock_reset", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string password, a.text("password"));
        VTRY_ASSIGN(std::string pin, a.text("pin"));
        VTRY(lock_reset(ctx.state, password, pin));
        return Json();
    });
    reg.on("lock_biometric", [](Ctx&, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(bool recognised, lock_biometric());
        // False is an ordinary answer; the page gets an error only when the check itself could not
        // be completed.
        return Json(recognised);
    });
}

}  // namespace velmar_lib
