/*
 * Answers the page's commands about server accounts, devices, two-factor sign-in and users.
 * Handlers with arguments read them first, then take the session through account_session, then
 * call the server, so a malformed argument or an open local storage ends the command before a
 * request goes out. The first failure becomes the command's error. The handlers keep no state of
 * their own; what lasts between commands is in AppState and in the session's API client.
 */
#include <algorithm>
#include <optional>
#include <string>

#include "base/state.hpp"
#include "router/commands.hpp"
#include "velmar_core/account.hpp"
#include "velmar_core/api.hpp"

namespace velmar_lib {

using Json = nlohmann::json;
using velmar_core::Result;
using velmar_core::Status;
using velmar_core::account::Account;
using velmar_core::api::Method;
using velmar_core::error::Error;

namespace {

// Tells the user that the local storage has no server account and that managing one needs a
// sign-in to a server.
constexpr std::string_view kNoAccountLocally =
    "Локальное хранилище не связано с сервером: у него нет серверного аккаунта. Войдите на "
    "сервер, чтобы управлять аккаунтом";

// The one way the handlers here get a session, so the local storage is refused with the same text
// everywhere. Without any session the error is "not signed in" instead.
Result<SharedSession> account_session(const AppState& state) {
    return server_session(state, kNoAccountLocally);
}

// The server refuses larger pictures; decimal megabytes.
constexpr std::size_t kMaxPictureBytes = 20'000'000;

// The account writes its own text; building a Json object here would sort its keys.
JsonAnswer account_json(const Account& account) {
    return JsonAnswer::written(account.to_json_text());
}

// A request whose answer only has to be a success.
Status send(const SharedSession& session, Method method, const std::string& path,
            const std::optional<Json>& body = std::nullopt) {
    // Two checks: this one catches a call that brought no answer, the next one an answer that
    // into_result() turns into an error. The content of a successful answer is dropped.
    VTRY_ASSIGN(velmar_core::api::Response answer, session->api().call(method, path, body));
    VTRY(answer.into_result());
    return {};
}

// Every check comes before the session is taken, so a refused picture sends nothing.
Result<JsonAnswer> set_avatar(Ctx& ctx, const args::Args& a) {
    // The picture comes as the raw body, so its id, name and type travel in headers. Null means
    // that the arguments came in another form.
    const args::RawBody* body = a.raw_body();
    if (body == nullptr) return Error::message("expected the picture as raw bytes");
    // The limit itself is allowed: 20,000,000 bytes pass, 20,000,001 do not.
    if (body->bytes.empty() || body->bytes.size() > kMaxPictureBytes)
        return Error::message("the picture is empty or larger than 20 MB");
    // A missing and an empty id are refused alike: a picture is never set for a guessed account.
    std::optional<std::string> id = body->headers.text("x-id");
    if (!id || id->empty()) return Error::message("no account given");
    // The name is optional, and a missing or empty one becomes "avatar".
    std::optional<std::string> name = body->headers.text("x-name");
    if (!name || name->empty()) name = "avatar";
    // A missing type becomes "", which fails the prefix test below and is refused like any type
    // that is not an image.
    std::string mime = body->headers.text("x-mime").value_or("");
    if (!mime.starts_with("image/")) return Error::message("unsupported file type: " + mime);
    VTRY_ASSIGN(SharedSession session, account_session(ctx.state));
    VTRY_ASSIGN(Account account, session->api().set_avatar(*id, *name, mime, body->bytes));
    return account_json(account);
}

void register_profile_commands(Registry& reg) {
    reg.on("account_get", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::optional<std::string> id, a.opt_text("id"));
        VTRY_ASSIGN(SharedSession session, account_session(ctx.state));
        // Without an id the account asked for is "@me", so the page can load the user's own
        // account before it knows the id.
        VTRY_ASSIGN(Account account, session->api().account(id.value_or("@me")));
        return account_json(account);
    });
    reg.on("account_update", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string id, a.text("id"));
        // The edit is parsed by its own deserialize function, and a failure there returns before
        // the session is looked up.
        VTRY_ASSIGN(velmar_core::account::UserEdit edit,
                    a.record<velmar_core::account::UserEdit>(
                        "edit", &velmar_core::account::UserEdit::deserialize));
        VTRY_ASSIGN(SharedSession session, account_session(ctx.state));
        VTRY_ASSIGN(Account account, session->api().update_user(id, edit));
        return account_json(account);
    });
    reg.on("account_password", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string id, a.text("id"));
        VTRY_ASSIGN(std::string current_password, a.text("currentPassword"));
        VTRY_ASSIGN(std::string new_password, a.text("newPassword"));
        VTRY_ASSIGN(SharedSession session, account_session(ctx.state));
        // Success carries nothing to show, so the page gets JSON null, which is what an empty
        // Json() stands for.
        VTRY(session->api().set_password(id, current_password, new_password));
        return Json();
    });
    reg.on("account_set_avatar", set_avatar);
    reg.on("account_clear_avatar", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string id, a.text("id"));
        VTRY_ASSIGN(SharedSession session, account_session(ctx.state));
        VTRY_ASSIGN(Account account, session->api().clear_avatar(id));
        return account_json(account);
    });
}

void register_device_commands(Registry& reg) {
    reg.on("account_sessions", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(SharedSession session, account_session(ctx.state));
        // The answer comes with the refresh token noted for this very call. parse_sessions needs
        // both, and a token read later might no longer be the one the list was fetched with.
        VTRY_ASSIGN(velmar_core::api::ApiClient::NotedAnswer answer,
                    session->api().call_noting_token(Method::Get, "/auth/sessions"));
        VTRY_ASSIGN(Json listed, answer.response.into_result());
        auto sessions = velmar_core::account::parse_sessions(listed, answer.refresh_token);
        return JsonAnswer::written(velmar_core::account::to_json_text(sessions));
    });
    reg.on("account_close_session", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string id, a.text("id"));
        VTRY_ASSIGN(SharedSession session, account_session(ctx.state));
        // The id is text from the page, so it enters the path only as path_segment returns it. An
        // id that it rejects ends the command before the request.
        VTRY_ASSIGN(std::string segment, velmar_core::api::path_segment(id));
        VTRY(send(session, Method::Delete, "/auth/sessions/" + segment));
        return Json();
    });
    reg.on("account_logout_everywhere", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(SharedSession session, account_session(ctx.state));
        // Must succeed before the tokens are cleared: if the server refuses or cannot be reached,
        // the command ends here and the client keeps its tokens.
        VTRY(send(session, Method::Post, "/auth/logout/all"));
        // Only the tokens in memory: the saved one and the session stay until the page signs out.
        session->api().clear_session();
        return Json();
    });
}

void register_two_factor_commands(Registry& reg) {
    reg.on("totp_request", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(SharedSession session, account_session(ctx.state));
        // The setup record holds what the page needs for the next step; totp_confirm then receives
        // the secret back from the page, as nothing is stored here between the two commands.
        VTRY_ASSIGN(velmar_core::account::TotpSetup setup, session->api().totp_request());
        return JsonAnswer::written(setup.to_json_text());
    });
    reg.on("totp_confirm", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string secret, a.text("secret"));
        VTRY_ASSIGN(std::string code, a.text("code"));
        VTRY_ASSIGN(SharedSession session, account_session(ctx.state));
        VTRY_ASSIGN(std::vector<std::string> codes, session->api().totp_confirm(secret, code));
        // A list of strings has no keys to keep in order, so a plain Json array will do.
        return Json(codes);
    });
    reg.on("totp_disable", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string code, a.text("code"));
        VTRY_ASSIGN(SharedSession session, account_session(ctx.state));
        // The inner pair starts with a string, so nlohmann builds an object from it: code "123456"
        // is sent as {"code":"123456"}, not as an array.
        VTRY(send(session, Method::Post, "/auth/2fa/disable", Json{{"code", code}}));
        return Json();
    });
}

void register_user_commands(Registry& reg) {
    reg.on("users_list", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(SharedSession session, account_session(ctx.state));
        VTRY_ASSIGN(std::vector<Account> accounts, session->api().users());
        // The list overload of to_json_text writes the accounts, for the same reason as in
        // account_json: their field order is kept.
        return JsonAnswer::written(velmar_core::account::to_json_text(accounts));
    });
    reg.on("users_create", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(velmar_core::account::NewAccount user,
                    a.record<velmar_core::account::NewAccount>(
                        "user", &velmar_core::account::NewAccount::deserialize));
        VTRY_ASSIGN(SharedSession session, account_session(ctx.state));
        // The page gets the account that create_user returns, not an echo of what it sent.
        VTRY_ASSIGN(Account account, session->api().create_user(user));
        return account_json(account);
    });
    reg.on("users_delete", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string id, a.text("id"));
        VTRY_ASSIGN(SharedSession session, account_session(ctx.state));
        VTRY_ASSIGN(std::string segment, velmar_core::api::path_segment(id));
        // The path names the account to delete, and no body is sent. As with closing a session,
        // the page gets null on success.
        VTRY(send(session, Method::Delete, "/users/" + segment));
        return Json();
    });
}

}  // namespace

// The signed-in account, its devices, its two-factor sign-in, and the users of the server.
void register_account_commands(Registry& reg) {
    // The four groups share no command name, so they can be registered in any order.
    register_profile_commands(reg);
    register_device_commands(reg);
    register_two_factor_commands(reg);
    register_user_commands(reg);
}

}  // namespace velmar_lib
