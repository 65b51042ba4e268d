/*
 * Turns the page's sharing requests into calls on the server client of the current session, and
 * the records that come back into JSON text. The handlers share one way to get the session,
 * sharing_session, which brings the refusal text for local storage with it. Lists go out through
 * list_answer, single records write themselves, and operations that yield only success or failure
 * answer null.
 */
#include "base/state.hpp"
#include "commands/commands_local_store.hpp"
#include "commands/commands_session.hpp"
#include "velmar_core/share.hpp"

// Sharing with people and by invitation. Each command takes its arguments, then the current
// session ("not signed in" before any check of the arguments' values), then runs one sharing
// operation of that session's client. Nothing is read or written locally.

namespace velmar_lib {

using velmar_core::Result;
using Json = nlohmann::json;
namespace share = velmar_core::share;

namespace {

// Tells the user that local storage is not connected to a server and that notes can be shared only
// from a server account. It is shown to people, so it stays in the language of the interface.
constexpr std::string_view kNoSharingLocally =
    "Локальное хранилище не связано с сервером: делиться заметками можно только из серверного "
    "аккаунта";

// A command added here should take its session from this function rather than from a general
// lookup, so that it refuses local storage with the same text as its neighbours.
Result<SharedSession> sharing_session(const AppState& state) {
    return server_session(state, kNoSharingLocally);
}

// Works for any record type that share::list_json_text accepts; here these are people, grants and
// invitations. A new kind of record needs support there first.
template <class T>
JsonAnswer list_answer(const std::vector<T>& records) {
    return JsonAnswer::written(share::list_json_text(records));
}

}  // namespace

void register_share_commands(Registry& reg) {
    reg.on("share_people", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string query, a.text("query"));
        VTRY_ASSIGN(SharedSession session, sharing_session(ctx.state));
        // The query is passed on exactly as the page sent it; nothing is trimmed or shortened
        // here.
        VTRY_ASSIGN(std::vector<share::Person> people, session->api().find_people(query));
        return list_answer(people);
    });
    reg.on("share_person", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string id, a.text("id"));
        VTRY_ASSIGN(SharedSession session, sharing_session(ctx.state));
        VTRY_ASSIGN(std::optional<share::Person> person, session->api().person(id));
        // An id that matches nobody gives null, so the page can tell an unknown person from a
        // failed request.
        return person ? JsonAnswer::written(person->to_json_text()) : Json(nullptr);
    });
    reg.on("share_grants", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string node, a.text("node"));
        VTRY_ASSIGN(SharedSession session, sharing_session(ctx.state));
        VTRY_ASSIGN(std::vector<share::Grant> grants, session->api().grants(node));
        return list_answer(grants);
    });
    reg.on("share_grant", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string node, a.text("node"));
        VTRY_ASSIGN(std::string user, a.text("user"));
        // No range is applied to the level in this handler; it goes to the client as read.
        VTRY_ASSIGN(std::int64_t level, a.i64("level"));
        VTRY_ASSIGN(SharedSession session, sharing_session(ctx.state));
        // Node and user are both plain strings, so the compiler would not notice if they were
        // swapped; keep the order node, user, level.
        VTRY_ASSIGN(share::Grant grant, session->api().grant(node, user, level));
        return JsonAnswer::written(grant.to_json_text());
    });
    reg.on("share_set_level", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string node, a.text("node"));
        // Here `grant` is text from the page that names an existing grant, while in share_grant
        // the same name is the record that comes back.
        VTRY_ASSIGN(std::string grant, a.text("grant"));
        VTRY_ASSIGN(std::int64_t level, a.i64("level"));
        VTRY_ASSIGN(SharedSession session, sharing_session(ctx.state));
        VTRY(session->api().set_grant_level(node, grant, level));
        // The client reports only success or failure, so the page gets null and not the changed
        // grant.
        return Json(nullptr);
    });
    reg.on("share_revoke", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string node, a.text("node"));
        VTRY_ASSIGN(std::string grant, a.text("grant"));
        VTRY_ASSIGN(SharedSession session, sharing_session(ctx.state));
        // The node is passed along with the grant, first the node, as in share_set_level.
        VTRY(session->api().revoke(node, grant));
        return Json(nullptr);
    });
    reg.on("share_invitations", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string node, a.text("node"));
        VTRY_ASSIGN(SharedSession session, sharing_session(ctx.state));
        VTRY_ASSIGN(std::vector<share::Invitation> invitations, session->api().invitations(node));
        return list_answer(invitations);
    });
    reg.on("share_invite", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string node, a.text("node"));
        VTRY_ASSIGN(std::int64_t level, a.i64("level"));
        VTRY_ASSIGN(SharedSession session, sharing_session(ctx.state));
        // Creating an invitation returns the new record, and the page receives it whole without
        // having to list the invitations again.
        VTRY_ASSIGN(share::Invitation invitation, session->api().create_invitation(node, level));
        return JsonAnswer::written(invitation.to_json_text());
    });
    reg.on("share_delete_invitation", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string node, a.text("node"));
        VTRY_ASSIGN(std::string invitation, a.text("invitation"));
        VTRY_ASSIGN(SharedSession session, sharing_session(ctx.state));
        VTRY(session->api().delete_invitation(node, invitation));
        return Json(nullptr);
    });
    reg.on("share_join", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string code, a.text("code"));
        VTRY_ASSIGN(SharedSession session, sharing_session(ctx.state));
        // Joining needs no node from the page: the code is all that is sent, and the record that
        // comes back is handed on as it is.
        VTRY_ASSIGN(share::Joined joined, session->api().join(code));
        return JsonAnswer::written(joined.to_json_text());
    });
}

}  // namespace velmar_lib
