/*
 * Sends requests to the server and turns its answers into nodes, accounts and errors. A request
 * becomes a Transfer for Impl::perform; the Answer is parsed into a Response, whose into_result
 * opens the JSON envelope, or goes as text to the node readers. Requests that need a session renew
 * it once after a 401 and are then repeated, while sign-in, sign-out and the refresh itself use
 * raw, which does not. In the shared TokenStore, `mutex` guards the token values, `refresh_mutex`
 * admits one refresh at a time, and `refreshes` tells a late request that another has already
 * renewed them.
 */
#include "velmar_core/api.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <functional>

#include "api_internal.hpp"
#include "api_node_reader.hpp"
#include "api_transport.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::api {

using error::Error;

namespace {

// An unreadable body is flagged, not returned as an error, so the status stays available: a 401
// carrying an HTML page can still lead to a refresh. An empty body leaves `body` null, which
// into_result accepts as a success without a payload.
Response response_of(const Answer& answer) {
    Response response{nullptr, answer.status, false, answer.retry_after};
    if (answer.body.empty()) return response;
    Json value = model::parse_bounded(answer.body);
    if (value.is_discarded())
        response.body_unreadable = true;
    else
        response.body = std::move(value);
    return response;
}

// A refusal's body is small: the envelope's own reader gives its words.
Error refusal_of(const Answer& answer) {
    // Call this only for a status outside 200 to 299. For a success into_result can hold a value,
    // and there would be no error to take; the callers test the range first.
    Result<Json> refused = response_of(answer).into_result();
    return std::move(refused).error();
}

// An empty text passes, since all_of holds for an empty range.
bool visible_ascii_or_tab(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

// The characters of an HTTP token. The ranges are spelled out so that the result does not depend
// on the locale, and a NUL is refused because the string_view leaves out the literal's terminator.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Gives 0 both when `from` is at the end and when the character there is no token character;
// valid_media_type takes either as a missing part.
std::size_t token_length(std::string_view s, std::size_t from) {
    std::size_t i = from;
    while (i < s.size() && is_token_char(s[i])) ++i;
    return i - from;
}

// CR and LF would end the part's header line; the backslash escapes of '\' and '"' are the
// transport's.
std::string escape_file_name(std::string_view name) {
    // Example: a name of `a`, a line feed and `b` becomes `a%0Ab`. A percent sign already in the
    // name is passed on unchanged.
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else if (c == '\0')
            out += "%00";
        else
            out += c;
    }
    return out;
}

// NotSignedIn counts as a refusal because refresh_session returns it when the refresh token has
// gone, for instance when another thread cleared the session after the caller's own check.
bool is_refused_refresh(const Error& failure) {
    return failure.is_server_verdict() || failure.kind() == error::Kind::NotSignedIn;
}

// One refresh and one repeat when `send` is answered 401 and a refresh token is held. When
// another request refreshed since this one was sent, its new tokens are tried instead. Only a
// refresh the server refused leaves the 401 standing; a refresh that met a gateway's 503, a
// dropped connection or a portal's page is that failure, so that nobody takes it for an
// expired sign-in and forgets the token.
template <class Send>
auto with_one_refresh(const ApiClient& client, TokenStore& store, const Send& send)
    -> decltype(send()) {
    // Must be read before sending. If it reads 4 and another request refreshes while this one is
    // under way, the count below is 5 and the refresh is skipped; read after the send, the 5 would
    // look current and the session would be refreshed a second time.
    const std::uint64_t refreshes_before = store.refreshes.load();
    VTRY_ASSIGN(auto first, send());
    // Without a refresh token nothing can be renewed, so the 401 goes back as an ordinary answer
    // for the caller to turn into an error.
    if (first.status != 401 || !client.refresh_token()) return first;
    {
        // Trying the lock first tells a free mutex from a busy one, so that on_refresh_wait runs
        // just when this request really has to wait.
        std::unique_lock refreshing(store.refresh_mutex, std::try_to_lock);
        if (!refreshing.owns_lock()) {
            if (store.on_refresh_wait) store.on_refresh_wait();
            refreshing.lock();
        }
        // Compared again under the lock: of several requests answered 401 together, the first one
        // in refreshes, and those behind it find the count changed and go straight to their
        // repeat.
        if (store.refreshes.load() == refreshes_before) {
            Status refreshed = client.refresh_session();
            if (!refreshed.ok()) {
                if (is_refused_refresh(refreshed.error())) return first;
                return refreshed.error();
            }
            // Counted only after a success and while the lock is still held. A failed refresh
            // leaves the count alone, so the next waiting request makes its own attempt.
            ++store.refreshes;
        }
    }
    // Sent after the lock is released, so repeats do not queue behind one another. A second 401 is
    // returned as it is; there is no further round.
    return send();
}

// Controls, format and unassigned characters, separators other than the space, and combining
// marks (which would join the quote or the character before them).
bool needs_escape(UChar32 c) {
    // The plain space belongs to U_SPACE_SEPARATOR, so it has to be let through before the switch;
    // a no-break space is still escaped.
    if (c == ' ') return false;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
    }
}

}  // namespace

std::string debug_quoted(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t pos = 0; pos < s.size();) {
        const int c = text::decode_next(s, pos);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        // An ill-formed byte is shown as the character that stands in for it.
        const UChar32 shown = c < 0 ? 0xFFFD : c;
        if (c >= 0 && !needs_escape(shown)) {
            text::append_char(out, c);
            continue;
        }
        out += "\\u{";
        bool leading = true;
        for (int shift = 20; shift >= 0; shift -= 4) {
            const int digit = (shown >> shift) & 0xF;
            if (leading && digit == 0 && shift > 0) continue;
            leading = false;
            out += hex[digit];
        }
        out += '}';
    }
    out += '"';
    return out;
}

// --- Envelope and readers -------------------------------------------------------------------

Result<Json> Response::into_result() const& { return Response(*this).into_result(); }

// This overload moves the payload out and leaves the Response spent; the const one works on a
// copy. The status decides first: outside 200 to 299 the outcome is an error whatever the body
// holds.
Result<Json> Response::into_result() && {
    if (status >= 200 && status <= 299) {
        // A captive portal or a proxy answers 200 with a page of its own: read as an empty
        // payload it would empty the node lists and count deletions that never happened.
        if (body_unreadable || !(body.is_object() || body.is_null()))
            return Error::unexpected_response("the answer is not the server's JSON");
        // A success without "result", or with no body at all, gives a JSON null rather than an
        // error, so callers that need a payload find out when they read its fields.
        if (body.is_object()) {
            auto it = body.find("result");
            if (it != body.end()) return std::move(*it);
        }
        return Json(nullptr);
    }
    // The server's own words are used when "message" is a string. The third argument records
    // whether the body was a JSON object, which holds in this branch and is worked out again for
    // the fallback below.
    if (body.is_object()) {
        auto it = body.find("message");
        if (it != body.end() && it->is_string())
            return Error::server(status, it->get<std::string>(), true, retry_after);
    }
    return Error::server(status, "request failed", body.is_object(), retry_after);
}

// Takes an id sent as a string or as a number: both "42" and 42 give "42". Unsigned values are
// tried first so that numbers above the int64_t range keep their value. A negative number, a
// fraction, a null or a value that is no object ends as the missing-field error.
Result<std::string> str_field(const Json& value, std::string_view key) {
    if (value.is_object()) {
        auto it = value.find(key);
        if (it != value.end()) {
            if (it->is_string()) return it->get<std::string>();
            if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
            if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
                return std::to_string(it->get<std::int64_t>());
        }
    }
    return Error::unexpected_response("missing field " + std::string(key));
}

Result<model::UserInfo> parse_user(const Json& value) {
    VTRY_ASSIGN(std::string id, str_field(value, "id"));
    VTRY_ASSIGN(std::string username, str_field(value, "username"));
    return model::UserInfo{std::move(id), std::move(username)};
}

Result<Json> wire_body(const model::Node& node, bool for_create) {
    // Edits the serialized copy, so the caller's node stays as it is. The helper removes a key
    // only when it holds an empty string; a null, such as an absent parent, is left in the body.
    Json body = node.serialize();
    auto erase_if_empty = [&](const char* key) {
        auto it = body.find(key);
        if (it != body.end() && it->is_string() && it->get_ref<const std::string&>().empty())
            body.erase(it);
    };
    // A new node never carries an id, even when the caller has filled one in; for an update only
    // an empty id is dropped.
    if (for_create) body.erase("id");
    erase_if_empty("id");
    erase_if_empty("user_id");
    erase_if_empty("parent_id");
    auto access = body.find("accessibility");
    // Only a missing or null value is replaced by 1. An explicit 0 is kept.
    if (access == body.end() || access->is_null()) body["accessibility"] = 1;
    return body;
}

Result<std::string> path_segment(std::string_view id) {
    // "." and ".." are steps in a URL path, so "/nodes/.." could resolve to a different address,
    // and an empty id would address the collection instead of one entry. They are refused before
    // anything is sent.
    if (id.empty() || id == "." || id == "..")
        return builder_error("invalid id for a request path: " + debug_quoted(id));
    return text::percent_encode(id, "@");
}

Result<std::string> user_nodes_path(std::string_view user_id) {
    VTRY_ASSIGN(std::string segment, path_segment(user_id));
    return "/nodes/user/" + segment;
}

Result<std::string> shared_nodes_path(std::string_view user_id) {
    VTRY_ASSIGN(std::string segment, path_segment(user_id));
    return "/nodes/shared/" + segment;
}

// Checks type "/" subtype, then any number of `; name=value` parameters whose value is a token or
// a quoted string. In `text/plain; charset="utf-8"`, `type` is 4, the subtype ends at the
// semicolon, and the loop reads one parameter.
bool valid_media_type(std::string_view s) {
    std::size_t type = token_length(s, 0);
    if (type == 0 || type >= s.size() || s[type] != '/') return false;
    std::size_t i = type + 1;
    std::size_t subtype = token_length(s, i);
    if (subtype == 0) return false;
    i += subtype;
    auto skip_ows = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    while (true) {
        skip_ows();
        // The only way to succeed: the text ends after the subtype or after a complete parameter,
        // with optional white space. A trailing ";" fails because the name that must follow has
        // length 0.
        if (i == s.size()) return true;
        if (s[i] != ';') return false;
        ++i;
        skip_ows();
        std::size_t name = token_length(s, i);
        if (name == 0) return false;
        i += name;
        if (i == s.size() || s[i] != '=') return false;
        ++i;
        if (i < s.size() && s[i] == '"') {
            ++i;
            while (true) {
                if (i == s.size()) return false;
                auto b = static_cast<unsigned char>(s[i]);
                if (b == '"') break;
                // Stepping over the backslash makes the next character content, so `\"` does not
                // close the string. That character must still pass the range check below, and a
                // backslash at the very end is refused.
                if (b == '\\') {
                    ++i;
                    if (i == s.size()) return false;
                    b = static_cast<unsigned char>(s[i]);
                }
                if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
                ++i;
            }
            ++i;
        } else {
            std::size_t value = token_length(s, i);
            if (value == 0) return false;
            i += value;
        }
    }
}

// --- Tokens ----------------------------------------------------------------------------------

std::optional<std::string> cookie_header_of(TokenStore& store) {
    // Both tokens are read under one lock, so the header cannot mix an access token from before a
    // refresh with a refresh token from after it. With both held it reads `Authorization=a;
    // RefreshToken=r`; with neither, the result is nullopt rather than an empty header.
    std::lock_guard lock(store.mutex);
    std::string header;
    if (store.tokens.access) header = "Authorization=" + *store.tokens.access;
    if (store.tokens.refresh) {
        if (!header.empty()) header += "; ";
        header += "RefreshToken=" + *store.tokens.refresh;
    }
    if (header.empty()) return std::nullopt;
    return header;
}

void absorb_into(TokenStore& store, const std::vector<std::string>& set_cookie_values) {
    std::lock_guard lock(store.mutex);
    for (const std::string& raw : set_cookie_values) {
        // A value with control or non-ASCII characters is skipped whole, since a token kept from
        // it would later be written into a request header.
        if (!visible_ascii_or_tab(raw)) continue;
        std::string_view pair(raw);
        // Cuts off the attributes, then splits at the first "=", so a value may contain that sign
        // itself: `Authorization=abc=; Path=/` gives the name `Authorization` and the value
        // `abc=`.
        pair = pair.substr(0, pair.find(';'));
        std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = pair.substr(0, eq);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        std::string_view value = pair.substr(eq + 1);
        // An empty value becomes nullopt, so a cookie sent as `RefreshToken=` removes the held
        // token. When a name occurs twice in the list, the later one counts.
        std::optional<std::string> token;
        if (!value.empty()) token = std::string(value);
        if (name == "Authorization")
            store.tokens.access = std::move(token);
        else if (name == "RefreshToken")
            store.tokens.refresh = std::move(token);
    }
}

// --- The client ------------------------------------------------------------------------------

ApiClient::ApiClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A client that has been moved from holds a null `impl_`: it may be destroyed or assigned to, but
// its other methods dereference that pointer.
ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;
ApiClient::~ApiClient() = default;

Result<ApiClient> ApiClient::create(std::string_view server_address) {
    return create(server_address, TestSettings{});
}

Result<ApiClient> ApiClient::create(std::string_view server_address, TestSettings settings) {
    // The client is built only after init has succeeded, so a failed init reaches the caller as an
    // error and never as a half-ready client.
    auto impl = std::make_unique<Impl>();
    VTRY(impl->init(server_address, std::move(settings)));
    return ApiClient(std::move(impl));
}

const std::string& ApiClient::base_address() const { return impl_->base; }

std::optional<std::string> ApiClient::cookie_header() const {
    return cookie_header_of(*impl_->tokens);
}

void ApiClient::absorb_cookies(const std::vector<std::string>& set_cookie_values) const {
    absorb_into(*impl_->tokens, set_cookie_values);
}

// Returns a copy made under the lock. Another thread may change the token right afterwards, so a
// caller's test of it is a hint, which is why refresh_session looks again.
std::optional<std::string> ApiClient::refresh_token() const {
    std::lock_guard lock(impl_->tokens->mutex);
    return impl_->tokens->tokens.refresh;
}

void ApiClient::restore_refresh_token(std::string token) const {
    std::lock_guard lock(impl_->tokens->mutex);
    impl_->tokens->tokens.refresh = std::move(token);
}

// Drops both tokens together but leaves the refresh count as it is: that counts refreshes, not
// sessions.
void ApiClient::clear_session() const {
    std::lock_guard lock(impl_->tokens->mutex);
    impl_->tokens->tokens = Tokens{};
}

void ApiClient::take_tokens_of(const ApiClient& other) const {
    if (&other == this) return;
    // The two stores are locked one after the other, never together, so two clients taking each
    // other's tokens at the same time cannot deadlock.
    Tokens held;
    {
        std::lock_guard lock(other.impl_->tokens->mutex);
        held = other.impl_->tokens->tokens;
    }
    std::lock_guard lock(impl_->tokens->mutex);
    impl_->tokens->tokens = std::move(held);
}

Result<Response> ApiClient::raw(Method method, std::string_view path,
                                const std::optional<Json>& body, std::uint64_t max_answer) const {
    VTRY_ASSIGN(Answer answer, raw_answer(method, path, body, max_answer));
    return response_of(answer);
}

Result<Answer> ApiClient::raw_answer(Method method, std::string_view path,
                                     const std::optional<Json>& body,
                                     std::uint64_t max_answer) const {
    std::string text;
    // `text` is declared outside the condition because the Transfer keeps a pointer to it until
    // perform returns. A null pointer there means no JSON body, which differs from a body holding
    // JSON null.
    if (body) text = json::compact(*body);
    Transfer t;
    t.method = method;
    // `path` has to begin with a slash and leave out "/api", which is added here; send_multipart,
    // by contrast, expects it in the path.
    t.url = impl_->base + "/api" + std::string(path);
    t.timeout = impl_->timeouts.request;
    t.json_body = body ? &text : nullptr;
    t.max_answer = max_answer;
    return impl_->perform(t);
}

// The lambda may run twice, and it captures the path and the body by reference, so both must stay
// valid and unchanged until this returns.
Result<Response> ApiClient::call(Method method, std::string_view path,
                                 const std::optional<Json>& body, std::uint64_t max_answer) const {
    return with_one_refresh(*this, *impl_->tokens,
                            [&] { return raw(method, path, body, max_answer); });
}

Result<ApiClient::NotedAnswer> ApiClient::call_noting_token(Method method,
                                                            std::string_view path) const {
    // Uses raw instead of call because call would take `refresh_mutex` again after a 401 while
    // this method already holds it. For the same reason the refresh and its counting are written
    // out here.
    TokenStore& store = *impl_->tokens;
    // A refresh in flight meanwhile would let the server list this device under a token the
    // client has not taken in yet.
    std::lock_guard refreshing(store.refresh_mutex);
    VTRY_ASSIGN(Response answer, raw(method, path));
    if (answer.status == 401 && refresh_token()) {
        Status refreshed = refresh_session();
        if (refreshed.ok()) {
            // Tells requests that were sent earlier and now wait for the mutex that new tokens are
            // in place, so they repeat without refreshing again.
            ++store.refreshes;
            VTRY_ASSIGN(answer, raw(method, path));
        } else if (!is_refused_refresh(refreshed.error())) {
            return refreshed.error();
        }
    }
    // After a refused refresh the original 401 is still in `answer` and is returned with the
    // token. Both are taken before the mutex is released, so no other request's refresh can come
    // between them.
    return NotedAnswer{std::move(answer), refresh_token()};
}

// Goes through raw, since call would answer a 401 here with another refresh. It neither locks
// `refresh_mutex` nor raises `refreshes`: both callers hold the mutex and count the success
// themselves.
Status ApiClient::refresh_session() const {
    if (!refresh_token()) return Error::not_signed_in();
    VTRY_ASSIGN(Response answer, raw(Method::Post, "/auth/refresh"));
    VTRY(answer.into_result());
    return {};
}

// --- Sign-in and account ----------------------------------------------------------------------

Result<LoginOutcome> ApiClient::login(std::string_view username, std::string_view password) const {
    // Clearing first means that a sign-in that fails, or stops at the second factor, does not
    // leave an earlier user's tokens in place.
    clear_session();
    Json body = {{"username", username}, {"password", password}};
    VTRY_ASSIGN(Response answer, raw(Method::Post, "/auth", body));
    // Has to come before into_result, which would take 202 for a plain success although the user
    // is not signed in yet.
    if (answer.status == 202) {
        Json result = nullptr;
        if (answer.body.is_object() && answer.body.contains("result"))
            result = answer.body["result"];
        std::optional<std::string> code;
        if (result.is_object() && result.contains("message") && result["message"].is_string())
            code = result["message"].get<std::string>();
        // An empty optional equals neither code, so an answer without a message ends in the error
        // below, shown as None; an unknown code X is shown as Some("X").
        if (code == "2FA_REQUIRED") {
            VTRY_ASSIGN(std::string pre_auth_token, str_field(result, "pre_auth_token"));
            VTRY_ASSIGN(std::string user_id, str_field(result, "user_id"));
            return LoginOutcome{
                LoginOutcome::TwoFactor{std::move(pre_auth_token), std::move(user_id)}};
        }
        if (code == "2FA_TO_ENABLE") return Error::two_factor_setup_required();
        std::string shown = code ? "Some(" + debug_quoted(*code) + ")" : "None";
        return Error::unexpected_response("unexpected 202 response: " + shown);
    }
    VTRY_ASSIGN(Json payload, answer.into_result());
    VTRY_ASSIGN(model::UserInfo user, parse_user(payload));
    return LoginOutcome{LoginOutcome::SignedIn{std::move(user)}};
}

Result<model::UserInfo> ApiClient::verify_2fa(std::string_view pre_auth_token,
                                              std::string_view code) const {
    Json body = {{"pre_auth_token", pre_auth_token}, {"code", code}};
    VTRY_ASSIGN(Response answer, raw(Method::Post, "/auth/2fa/verify", body));
    VTRY_ASSIGN(Json payload, answer.into_result());
    return parse_user(payload);
}

// Sent through raw, so an expired session is not renewed just to be ended.
void ApiClient::logout() const {
    // Whatever the server says, or if it says nothing, this client is signed out.
    (void)raw(Method::Post, "/auth/logout");
    clear_session();
}

Result<account::Account> ApiClient::account(std::string_view account_id) const {
    VTRY_ASSIGN(std::string segment, path_segment(account_id));
    VTRY_ASSIGN(Response answer, call(Method::Get, "/users/" + segment));
    VTRY_ASSIGN(Json payload, answer.into_result());
    return account::parse_account(payload);
}

Result<account::Account> ApiClient::update_user(std::string_view account_id,
                                                const account::UserEdit& edit) const {
    // Reads the account, fills the fields the edit leaves open with their current values, sends
    // the whole set, then reads the account again for the result. The username is always the
    // current one, and the avatar is sent only when the edit has it. An error from the last read
    // can follow an edit that has already taken effect.
    VTRY_ASSIGN(std::string segment, path_segment(account_id));
    VTRY_ASSIGN(account::Account current, account(account_id));
    Json body = {
        {"username", current.username},
        {"firstname", edit.firstname.value_or(current.firstname)},
        {"lastname", edit.lastname.value_or(current.lastname)},
        {"email", edit.email.value_or(current.email)},
        {"type", edit.kind.value_or(current.kind)},
        {"totp_forced", edit.totp_forced.value_or(current.totp_forced)},
    };
    if (edit.avatar) body["avatar"] = *edit.avatar;
    VTRY_ASSIGN(Response answer, call(Method::Patch, "/users/" + segment, body));
    VTRY(answer.into_result());
    return account(account_id);
}

// --- Nodes ------------------------------------------------------------------------------------

Result<std::optional<model::Node>> ApiClient::get_node(std::string_view node_id) const {
    VTRY_ASSIGN(std::string segment, path_segment(node_id));
    const std::string path = "/nodes/" + segment;
    VTRY_ASSIGN(Answer answer, with_one_refresh(*this, *impl_->tokens, [&] {
                    return raw_answer(Method::Get, path, std::nullopt, kNodeAnswerBytes);
                }));
    // A node that does not exist is an empty optional, not an error, so callers can tell a deleted
    // node from a failed request.
    if (answer.status == 404) return std::optional<model::Node>();
    if (answer.status < 200 || answer.status > 299) return refusal_of(answer);
    // A first sync reads thousands of notes one at a time: read in place, without a tree.
    VTRY_ASSIGN(model::Node node, read_node_answer(answer.body));
    return std::optional<model::Node>(std::move(node));
}

Result<std::vector<model::Node>> ApiClient::list_nodes(std::string_view list_path,
                                                       std::uint64_t max_answer) const {
    VTRY_ASSIGN(auto rows,
                list_node_rows(
                    list_path, [](std::string_view, std::int64_t) { return true; }, max_answer));
    std::vector<model::Node> nodes;
    nodes.reserve(rows.size());
    // The dereference relies on the filter above accepting every row: the reader leaves `node`
    // null only for rows the filter declines, and a refused row fails the whole list before this
    // point.
    for (auto& row : rows) nodes.push_back(std::move(*row.node));
    return nodes;
}

// `want` sees a row's id and update stamp and decides whether the full node is built. A declined
// row is still returned, with those two values and a null `node`, so the caller knows that it
// exists.
Result<std::vector<ListedRow>> ApiClient::list_node_rows(std::string_view list_path,
                                                         const WantNode& want,
                                                         std::uint64_t max_answer) const {
    VTRY_ASSIGN(Answer answer, with_one_refresh(*this, *impl_->tokens, [&] {
                    return raw_answer(Method::Get, list_path, std::nullopt, max_answer);
                }));
    if (answer.status < 200 || answer.status > 299) return refusal_of(answer);
    return read_node_list(answer.body, want);
}

namespace {

// The levels of a shared list. The parse keeps only each entry's id and level: a tree of the
// whole list would cost many times the answer, and the rows themselves are read, and refused,
// by the list reader alone. No value deeper than an entry's field is kept.
std::unordered_map<std::string, std::int64_t> shared_levels(std::string_view body) {
    // Anything unusable gives an empty map or a skipped entry, not an error; list_shared_rows
    // leaves it to read_node_list to refuse the answer.
    std::unordered_map<std::string, std::int64_t> levels;
    if (body.find('\0') != std::string_view::npos) return levels;
    Json::parser_callback_t keep = [](int depth, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        // Depth counts the open containers: the envelope starts at 0, its keys are at 1, the list
        // starts at 1, an entry starts at 2 and its keys are at 3. So `depth <= 2` keeps the
        // envelope, the list and its entries but drops containers inside an entry, and `depth !=
        // 2` drops bare values standing directly in the list.
        switch (event) {
            case Event::key:
                if (depth == 1) return parsed == "result";
                return depth == 3 && (parsed == "id" || parsed == "permission");
            case Event::object_start:
            case Event::array_start:
                return depth <= 2;
            case Event::value:
                return depth != 2;
            default:
                return true;
        }
    };
    // With exceptions off, a text that is not JSON comes back as a discarded value, which the
    // is_object test turns into an empty map.
    Json answer = Json::parse(body, keep, /*allow_exceptions=*/false);
    if (!answer.is_object()) return levels;
    auto result = answer.find("result");
    if (result == answer.end() || !result->is_array()) return levels;
    for (const Json& entry : *result) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        auto level = entry.find("permission");
        if (id == entry.end() || level == entry.end() || !level->is_number_integer()) continue;
        // A numeric id becomes its decimal text, so 42 and "42" share one key. An id of another
        // type gives an empty key and is skipped; for a repeated id the last level stays.
        std::string key = id->is_string()           ? id->get<std::string>()
                          : id->is_number_integer() ? id->dump()
                                                    : std::string();
        if (!key.empty()) levels[key] = level->get<std::int64_t>();
    }
    return levels;
}

}  // namespace

Result<ApiClient::SharedRows> ApiClient::list_shared_rows(std::string_view list_path,
                                                          const WantNode& want,
                                                          std::uint64_t max_answer) const {
    VTRY_ASSIGN(Answer answer, with_one_refresh(*this, *impl_->tokens, [&] {
                    return raw_answer(Method::Get, list_path, std::nullopt, max_answer);
                }));
    if (answer.status < 200 || answer.status > 299) return refusal_of(answer);
    SharedRows shared;
    // The levels are taken first, while the body is as it was received: read_node_list takes it by
    // non-const reference and may reallocate it. The map owns its keys, so nothing in it points
    // into the body.
    shared.levels = shared_levels(answer.body);
    VTRY_ASSIGN(shared.rows, read_node_list(answer.body, want));
    return shared;
}

Result<model::Node> ApiClient::create_node(const model::Node& node) const {
    VTRY_ASSIGN(Json body, wire_body(node, true));
    VTRY_ASSIGN(Response answer, call(Method::Post, "/nodes", body, kNodeAnswerBytes));
    // Moving the answer picks the into_result overload that hands the payload over, which spares a
    // copy of a node's whole content.
    VTRY_ASSIGN(Json payload, std::move(answer).into_result());
    return model::Node::deserialize(std::move(payload));
}

Result<model::Node> ApiClient::update_node(const model::Node& node) const {
    // An empty id is refused here, before a request is made, so an unsaved node cannot be sent as
    // an update.
    VTRY_ASSIGN(std::string segment, path_segment(node.id));
    VTRY_ASSIGN(Json body, wire_body(node, false));
    VTRY_ASSIGN(Response answer, call(Method::Put, "/nodes/" + segment, body, kNodeAnswerBytes));
    VTRY_ASSIGN(Json payload, std::move(answer).into_result());
    return model::Node::deserialize(std::move(payload));
}

Status ApiClient::delete_node(std::string_view node_id) const {
    VTRY_ASSIGN(std::string segment, path_segment(node_id));
    VTRY_ASSIGN(Response answer, call(Method::Delete, "/nodes/" + segment));
    // A node that is already gone counts as deleted, so repeating a deletion is harmless.
    if (answer.status == 404) return {};
    VTRY(std::move(answer).into_result());
    return {};
}

// --- Uploads ----------------------------------------------------------------------------------

Result<Response> ApiClient::send_multipart(std::string_view path,
                                           const std::optional<std::string>& parent_id,
                                           std::string_view file_name, std::string_view mime_type,
                                           std::string_view bytes) const {
    // Checked before the form is built, so a malformed type is reported as the caller's error and
    // no request goes out.
    if (!valid_media_type(mime_type))
        return builder_error("invalid MIME type " + debug_quoted(mime_type));
    UploadForm form{parent_id, escape_file_name(file_name), std::string(mime_type), bytes};
    Transfer t;
    t.method = Method::Post;
    t.url = impl_->base + std::string(path);
    t.timeout = impl_->timeouts.upload;
    // The Transfer points at the local form, which therefore has to live until perform returns.
    t.form = &form;
    t.max_answer = kSmallAnswerBytes;
    VTRY_ASSIGN(Answer answer, impl_->perform(t));
    return response_of(answer);
}

Result<Response> ApiClient::send_upload(const std::optional<std::string>& parent_id,
                                        std::string_view file_name, std::string_view mime_type,
                                        std::string_view bytes) const {
    return send_multipart("/api/resources", parent_id, file_name, mime_type, bytes);
}

Result<model::Node> ApiClient::upload_resource(const std::optional<std::string>& parent_id,
                                               std::string_view file_name,
                                               std::string_view mime_type,
                                               std::string_view bytes) const {
    // After a refresh the whole upload is sent again with a newly built form, so `bytes` must
    // remain valid through both attempts.
    VTRY_ASSIGN(Response answer, with_one_refresh(*this, *impl_->tokens, [&] {
                    return send_upload(parent_id, file_name, mime_type, bytes);
                }));
    VTRY_ASSIGN(Json payload, std::move(answer).into_result());
    return model::Node::deserialize(std::move(payload));
}

Result<Response> ApiClient::upload_avatar(std::string_view file_name, std::string_view mime_type,
                                          std::string_view bytes) const {
    // Gives back the Response unopened: an error status arrives here as a value, and the caller
    // has to call into_result to see it as a failure.
    return with_one_refresh(*this, *impl_->tokens, [&] {
        return send_multipart("/api/resources/avatar", std::nullopt, file_name, mime_type, bytes);
    });
}

// --- The file storage -------------------------------------------------------------------------

Result<std::string> ApiClient::download(std::string_view address, std::uint64_t max_bytes) const {
    // `address` is a complete URL, not a path on the server. The session tokens are left off
    // because the request goes to the file storage, and an error status fails the transfer, so
    // that an error page is not handed back as the file's content.
    Transfer t;
    t.url = std::string(address);
    t.timeout = impl_->timeouts.download;
    t.with_tokens = false;
    t.max_body = max_bytes;
    t.fail_on_error_status = true;
    VTRY_ASSIGN(Answer answer, impl_->perform(t));
    return std::move(answer.body);
}

bool ApiClient::file_reachable(std::string_view address) const {
    Transfer t;
    t.url = std::string(address);
    t.timeout = impl_->timeouts.probe;
    t.with_tokens = false;
    // Asking for the first byte and stopping after the headers tests the address without fetching
    // the file. A server that honours the range answers 206, which lies within the accepted
    // statuses.
    t.range_first_byte = true;
    t.stop_after_head = true;
    Result<Answer> answer = impl_->perform(t);
    if (!answer.ok() || answer->status < 200 || answer->status > 299) return false;
    const std::optional<std::string>& type = answer->content_type;
    // An HTML page is taken as a sign that something other than the file answered, even with
    // status 200. The prefix test also matches `text/html; charset=utf-8`; an answer without a
    // content type counts as reachable.
    bool html = type && visible_ascii_or_tab(*type) && type->starts_with("text/html");
    return !html;
}

}  // namespace velmar_core::api
