/*
 * Reads the server's user, session and two-factor answers into records, writes those records as
 * compact JSON, and sends the account requests that produce them. Server answers are read
 * leniently: a field that is missing or of the wrong type becomes an empty text, 0 or false, and
 * only a user without an id is refused. Arguments of commands go the strict way, through a table
 * of fields per record, where the first failing field ends the read. The client operations at the
 * end share one path: build the body, call, let into_result turn a refusal into an error, then
 * hand the payload to a reader above.
 */
#include "velmar_core/account.hpp"

#include <algorithm>
#include <limits>

#include "json_fields.hpp"
#include "velmar_core/api.hpp"
#include "velmar_core/db.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/model.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::account {

namespace {

// The pointer leads into `value` and is good only while that JSON lives unchanged. A key holding
// JSON null gives a pointer to that null, not nullptr, so callers still test the type.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// One field of a command argument's record, in declared order.
template <class Record>
struct ArgumentField {
    const char* name;
    Status (*read)(const nlohmann::json&, Record&);
};

// The lambda captures nothing, which is what lets it convert to the plain function pointer in
// `read`.
#define VELMAR_ARGUMENT(Record, member, key, reader)                                               \
    ArgumentField<Record> {                                                                        \
        key, [](const nlohmann::json& v, Record& r) { return model::fields::reader(v, r.member); } \
    }

// The order of rows is also the order of the array form: element 0 is the first name, element 4
// the kind. Moving a row changes what an array argument means.
const ArgumentField<UserEdit> kUserEditFields[] = {
    VELMAR_ARGUMENT(UserEdit, firstname, "firstname", read_opt_text),
    VELMAR_ARGUMENT(UserEdit, lastname, "lastname", read_opt_text),
    VELMAR_ARGUMENT(UserEdit, email, "email", read_opt_text),
    VELMAR_ARGUMENT(UserEdit, avatar, "avatar", read_opt_text),
    VELMAR_ARGUMENT(UserEdit, kind, "kind", read_opt_int),
    VELMAR_ARGUMENT(UserEdit, totp_forced, "totp_forced", read_opt_bool),
};

const ArgumentField<NewAccount> kNewAccountFields[] = {
    VELMAR_ARGUMENT(NewAccount, username, "username", read_text),
    VELMAR_ARGUMENT(NewAccount, password, "password", read_text),
    VELMAR_ARGUMENT(NewAccount, email, "email", read_text),
    VELMAR_ARGUMENT(NewAccount, firstname, "firstname", read_text),
    VELMAR_ARGUMENT(NewAccount, lastname, "lastname", read_text),
    VELMAR_ARGUMENT(NewAccount, kind, "kind", read_int),
    VELMAR_ARGUMENT(NewAccount, totp_forced, "totp_forced", read_bool),
};

#undef VELMAR_ARGUMENT

// An object (keys not read are ignored; with `every_key_required` a missing key is refused) or
// an array of exactly one value per field.
template <class Record, std::size_t N>
Result<Record> read_argument(const nlohmann::json& value, const ArgumentField<Record> (&fields)[N],
                             std::string_view type_name, bool every_key_required) {
    Record record;
    if (value.is_object()) {
        const char* missing = nullptr;
        for (const ArgumentField<Record>& field : fields) {
            auto it = value.find(field.name);
            if (it == value.end()) {
                // Only the first missing key in table order is kept, and it is reported after the
                // loop, so a present field that its reader refuses is the error returned even when
                // an earlier key is missing.
                if (!missing) missing = field.name;
                continue;
            }
            VTRY(field.read(*it, record));
        }
        if (every_key_required && missing)
            return error::Error::json(std::string("missing field `") + missing + "`");
        return record;
    }
    if (value.is_array()) {
        // Checked before any element is read, so value[i] below stays in range. Five values for a
        // UserEdit give "invalid length 5, expected struct UserEdit with 6 elements".
        if (value.size() != N)
            return error::Error::json("invalid length " + std::to_string(value.size()) +
                                      ", expected " + std::string(type_name) + " with " +
                                      std::to_string(N) + " elements");
        for (std::size_t i = 0; i < N; ++i) VTRY(fields[i].read(value[i], record));
        return record;
    }
    return model::fields::wrong_type(value, type_name);
}

// Strictly the integer 1: true, 1.0, "1" and a missing member all give false.
bool is_integer_one(const nlohmann::json* m) { return m && m->is_number_integer() && *m == 1; }

}  // namespace

// A number is taken as its JSON text, so an id sent as 42 reads as "42"; booleans, null, arrays
// and objects read as empty, the same as a missing key.
std::string text(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* m = member(value, key);
    if (!m) return {};
    if (m->is_string()) return m->get<std::string>();
    if (m->is_number()) return json::compact(*m);
    return {};
}

std::int64_t integer(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* m = member(value, key);
    if (!m) return 0;
    // Tested first because is_number_integer is true for unsigned values as well. A value above
    // the signed range, such as 9223372036854775808, reads as 0 instead of wrapping to a negative
    // number; fractions such as 1.5 fall through to 0 too.
    if (m->is_number_unsigned()) {
        std::uint64_t u = m->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(u);
    }
    if (m->is_number_integer()) return m->get<std::int64_t>();
    return 0;
}

bool boolean(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* m = member(value, key);
    return m && m->is_boolean() && m->get<bool>();
}

// The id is the one field that must be there; since text() accepts numbers, a numeric id of 0
// passes as "0". The server's "type" becomes `kind` here, and create_user maps it back.
Result<Account> parse_account(const nlohmann::json& value) {
    Account account;
    account.id = text(value, "id");
    if (account.id.empty()) return error::Error::unexpected_response("a user without an id");
    account.username = text(value, "username");
    account.firstname = text(value, "firstname");
    account.lastname = text(value, "lastname");
    account.email = text(value, "email");
    account.avatar = text(value, "avatar");
    account.role = integer(value, "role");
    account.kind = integer(value, "type");
    account.totp_enabled = boolean(value, "totp_enabled");
    account.totp_forced = boolean(value, "totp_forced");
    account.created = integer(value, "created_timestamp");
    return account;
}

std::string Account::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .field("id", id)
        .field("username", username)
        .field("firstname", firstname)
        .field("lastname", lastname)
        .field("email", email)
        .field("avatar", avatar)
        .field("role", role)
        .field("kind", kind)
        .field("totp_enabled", totp_enabled)
        .field("totp_forced", totp_forced)
        .field("created", created)
        .end_object();
    return std::move(w).text();
}

// The refresh token is not among the fields written; `current` carries the outcome of comparing
// it.
std::string ServerSession::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .field("id", id)
        .field("ip", ip)
        .field("user_agent", user_agent)
        .field("location", location)
        .field("logged_in", logged_in)
        .field("last_used", last_used)
        .field("current", current)
        .end_object();
    return std::move(w).text();
}

std::string TotpSetup::to_json_text() const {
    json::Writer w;
    w.begin_object().field("secret", secret).field("qr_code_url", qr_code_url).end_object();
    return std::move(w).text();
}

std::string to_json_text(const std::vector<Account>& accounts) {
    return json::array_text(accounts);
}

std::string to_json_text(const std::vector<ServerSession>& sessions) {
    return json::array_text(sessions);
}

// Missing keys are allowed, so an object may name just the fields to change; the array form still
// needs all six values.
Result<UserEdit> UserEdit::deserialize(const nlohmann::json& value) {
    return read_argument(value, kUserEditFields, "struct UserEdit", false);
}

Result<NewAccount> NewAccount::deserialize(const nlohmann::json& value) {
    return read_argument(value, kNewAccountFields, "struct NewAccount", true);
}

// A user that parse_account refuses is dropped without an error, and an answer that is not an
// array looks the same as an empty list.
std::vector<Account> parse_accounts(const nlohmann::json& value) {
    std::vector<Account> out;
    if (!value.is_array()) return out;
    for (const nlohmann::json& element : value) {
        Result<Account> account = parse_account(element);
        if (account.ok()) out.push_back(std::move(account).value());
    }
    return out;
}

// Each name is lower-cased once and carried as a key beside its account, not recomputed in every
// comparison. The sort is stable, so "Anna" and "anna" stay in the order they came in.
void sort_by_username(std::vector<Account>& accounts) {
    std::vector<std::pair<std::string, Account>> keyed;
    keyed.reserve(accounts.size());
    for (Account& account : accounts) {
        std::string key = text::lower(account.username);
        keyed.emplace_back(std::move(key), std::move(account));
    }
    // std::string compares through char_traits<char>, which orders bytes as unsigned: UTF-8
    // byte order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The elements left here were moved from, so they go before the sorted ones are appended.
    accounts.clear();
    for (auto& [key, account] : keyed) accounts.push_back(std::move(account));
}

std::vector<ServerSession> parse_sessions(const nlohmann::json& value,
                                          const std::optional<std::string>& refresh_token) {
    std::vector<ServerSession> out;
    if (!value.is_array()) return out;
    // An empty token counts as none; otherwise it would mark a session whose own "refresh_token"
    // is empty as the current one.
    bool token_held = refresh_token && !refresh_token->empty();
    for (const nlohmann::json& entry : value) {
        if (!is_integer_one(member(entry, "active"))) continue;
        const nlohmann::json* logout = member(entry, "logout_timestamp");
        // A logout time that is missing, null or 0 means the session is still open; a nonzero
        // integer drops it.
        if (logout && logout->is_number_integer() && integer(entry, "logout_timestamp") != 0)
            continue;
        ServerSession session;
        session.id = text(entry, "id");
        session.ip = text(entry, "ip_adress");
        session.user_agent = text(entry, "user_agent");
        session.location = text(entry, "location");
        session.logged_in = integer(entry, "login_timestamp");
        // A session never refreshed has 0 or no refresh time, so its login counts as its last use:
        // login 1000 and refresh 0 give 1000.
        session.last_used = std::max(integer(entry, "last_refresh_timestamp"), session.logged_in);
        const nlohmann::json* token = member(entry, "refresh_token");
        // The is_string test has to come before get_ref, which throws on a value of another type.
        session.current = token_held && token && token->is_string() &&
                          token->get_ref<const std::string&>() == *refresh_token;
        out.push_back(std::move(session));
    }
    // The current session leads even when others were used later; the rest follow from the latest
    // use to the earliest, and ties keep the answer's order.
    std::stable_sort(out.begin(), out.end(), [](const ServerSession& a, const ServerSession& b) {
        if (a.current != b.current) return a.current;
        return a.last_used > b.last_used;
    });
    return out;
}

TotpSetup parse_totp_setup(const nlohmann::json& value) {
    return TotpSetup{text(value, "secret"), text(value, "qr_code_url")};
}

// Entries that are not strings are skipped, not converted as text() would do with numbers.
std::vector<std::string> backup_codes(const nlohmann::json& value) {
    std::vector<std::string> out;
    const nlohmann::json* codes = member(value, "backup_codes");
    if (!codes || !codes->is_array()) return out;
    for (const nlohmann::json& code : *codes)
        if (code.is_string()) out.push_back(code.get<std::string>());
    return out;
}

}  // namespace velmar_core::account

// The account operations of the server client.
namespace velmar_core::api {

using account::Account;

// An id that path_segment refuses ends the call before anything is sent. The answer is checked for
// a refusal and its payload dropped.
Status ApiClient::set_password(std::string_view account_id, std::string_view current_password,
                               std::string_view new_password) const {
    VTRY_ASSIGN(std::string segment, path_segment(account_id));
    Json body = {{"current_password", current_password}, {"password", new_password}};
    VTRY_ASSIGN(Response answer, call(Method::Patch, "/users/" + segment + "/password", body));
    VTRY(answer.into_result());
    return {};
}

Result<Account> ApiClient::set_avatar(std::string_view account_id, std::string_view file_name,
                                      std::string_view mime_type, std::string_view bytes) const {
    // Refused before the upload, so that a bad id stores no picture.
    VTRY(path_segment(account_id));
    // The upload goes before the account update, so a refused upload leaves the account's avatar
    // field untouched.
    VTRY_ASSIGN(Response answer, upload_avatar(file_name, mime_type, bytes));
    VTRY(answer.into_result());
    // A new stamp for every upload, so the picture's address changes with it.
    std::int64_t now = db::now_ms();
    account::UserEdit edit;
    // A clock at or before zero gives "1", so the stamp is never the empty text that clear_avatar
    // sends for no picture.
    edit.avatar = now > 0 ? std::to_string(now) : "1";
    return update_user(account_id, edit);
}

Result<Account> ApiClient::clear_avatar(std::string_view account_id) const {
    account::UserEdit edit;
    // Set to an empty text, which differs from leaving the optional unset.
    edit.avatar = "";
    return update_user(account_id, edit);
}

Result<std::vector<Account>> ApiClient::users() const {
    VTRY_ASSIGN(Response answer, call(Method::Get, "/users"));
    VTRY_ASSIGN(Json payload, answer.into_result());
    std::vector<Account> accounts = account::parse_accounts(payload);
    account::sort_by_username(accounts);
    return accounts;
}

// The new account is read from the server's answer, not from `user`; an answer without an id
// therefore returns an error even though the request itself was accepted.
Result<Account> ApiClient::create_user(const account::NewAccount& user) const {
    Json body = {
        {"username", user.username},      {"password", user.password}, {"email", user.email},
        {"firstname", user.firstname},    {"lastname", user.lastname}, {"type", user.kind},
        {"totp_forced", user.totp_forced}};
    VTRY_ASSIGN(Response answer, call(Method::Post, "/users", body));
    VTRY_ASSIGN(Json payload, answer.into_result());
    return account::parse_account(payload);
}

Result<account::TotpSetup> ApiClient::totp_request() const {
    VTRY_ASSIGN(Response answer, call(Method::Post, "/auth/2fa/request", Json::object()));
    VTRY_ASSIGN(Json payload, answer.into_result());
    return account::parse_totp_setup(payload);
}

// The secret goes back together with the code, so the caller must keep it from totp_request until
// this call. An accepted answer without a "backup_codes" array gives an empty list, not an error.
Result<std::vector<std::string>> ApiClient::totp_confirm(std::string_view secret,
                                                         std::string_view code) const {
    Json body = {{"code", code}, {"secret", secret}};
    VTRY_ASSIGN(Response answer, call(Method::Post, "/auth/2fa/confirm", body));
    VTRY_ASSIGN(Json payload, answer.into_result());
    return account::backup_codes(payload);
}

}  // namespace velmar_core::api
