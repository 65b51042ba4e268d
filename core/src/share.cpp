/*
 * Turns the server's JSON about people, access grants and invitations into plain records, writes
 * such records out as JSON text, and sends the requests that look up people and share or join
 * nodes. A client method that takes ids checks them before it builds the path and body; result_of
 * then sends the request, and a parser reads the answer where one is wanted. The parsers for
 * people, grants and invitations give no value when the id is empty, which the creating calls turn
 * into an error.
 */
#include "velmar_core/share.hpp"

#include <string>

#include "api_internal.hpp"
#include "velmar_core/account.hpp"
#include "velmar_core/api.hpp"
#include "velmar_core/json.hpp"
#include "velmar_core/model.hpp"
#include "velmar_core/text.hpp"

namespace velmar_core::share {

using error::Error;
using Json = nlohmann::json;

namespace {

// Slash, dot, percent and question mark fall outside these ASCII ranges, so an accepted id stays
// one path segment and needs no encoding.
bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A missing member and a value that is no object both give null, so lookups can be chained. The
// null is static because a reference is returned; a found member lives only as long as the value
// passed in.
const Json& member_or_null(const Json& value, std::string_view key) {
    static const Json null_value;
    if (!value.is_object()) return null_value;
    auto it = value.find(key);
    return it == value.end() ? null_value : *it;
}

}  // namespace

std::string Person::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .field("id", id)
        .field("username", username)
        .field("avatar", avatar)
        .end_object();
    return std::move(w).text();
}

std::string Grant::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .field("id", id)
        .field("node_id", node_id)
        .field("user_id", user_id)
        .field("level", level)
        .field("created", created)
        .end_object();
    return std::move(w).text();
}

std::string Invitation::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .field("id", id)
        .field("node_id", node_id)
        .field("code", code)
        .field("level", level)
        .field("created", created)
        .end_object();
    return std::move(w).text();
}

std::string Joined::to_json_text() const {
    json::Writer w;
    w.begin_object()
        .field("node_id", node_id)
        .field("name", name)
        .field("level", level)
        .end_object();
    return std::move(w).text();
}

std::string text(const Json& value, std::string_view key) { return account::text(value, key); }

std::int64_t number(const Json& value, std::string_view key) {
    return account::integer(value, key);
}

// The braces fill the fields by position, so this order must match the struct's. Only an empty id
// rejects the record; an empty username or avatar does not.
std::optional<Person> parse_person(const Json& value) {
    Person person{text(value, "id"), text(value, "username"), text(value, "avatar")};
    if (person.id.empty()) return std::nullopt;
    return person;
}

std::optional<Grant> parse_grant(const Json& value) {
    // The level of a grant is called permission on the wire and that of an invitation
    // permission_level, in requests as well as answers.
    Grant grant{text(value, "id"), text(value, "node_id"), text(value, "user_id"),
                number(value, "permission"), number(value, "created_timestamp")};
    if (grant.id.empty()) return std::nullopt;
    return grant;
}

std::optional<Invitation> parse_invitation(const Json& value) {
    Invitation invitation{text(value, "id"), text(value, "node_id"), text(value, "invitation_code"),
                          number(value, "permission_level"), number(value, "created_timestamp")};
    if (invitation.id.empty()) return std::nullopt;
    return invitation;
}

// Has no empty result: without a node or permission object the fields are read from null. The
// level sits one object down: {"node":{"id":"n1","name":"Plan"},"permission":{"permission":2}}
// gives n1, Plan and 2.
Joined parse_joined(const Json& value) {
    const Json& node = member_or_null(value, "node");
    return Joined{text(node, "id"), text(node, "name"),
                  number(member_or_null(value, "permission"), "permission")};
}

Status check_id(std::string_view id) {
    // Starting from non-empty makes the empty id fail, since the loop can only turn the flag off:
    // a1-B passes, a/b fails at the slash.
    bool plain = !id.empty();
    for (char c : id) plain = plain && is_id_char(c);
    if (!plain) return Error::unexpected_response("not an id: " + api::debug_quoted(id));
    return {};
}

Status check_level(std::int64_t level) {
    if (level < 1 || level > 3)
        return Error::unexpected_response("access level " + std::to_string(level) +
                                          " is not 1, 2 or 3");
    return {};
}

// Before :: only namespaces and types are looked up, so text:: means the namespace here, not the
// parameter or the function above.
std::string url_encode(std::string_view text) { return text::percent_encode(text); }

}  // namespace velmar_core::share

// The sharing operations of the server client. Ids have passed check_id, so they go into the
// paths as they are; each operation sends one request, none when a check fails.
namespace velmar_core::api {

using error::Error;
using share::check_id;
using share::check_level;

namespace {

// The two lookups of people use this to turn a 404 into an empty result; the other operations
// return it as an error.
bool is_not_found(const Error& error) {
    return error.kind() == error::Kind::Server && error.status() == 404;
}

Result<Json> result_of(const ApiClient& client, Method method, const std::string& path,
                       const std::optional<Json>& body = std::nullopt) {
    VTRY_ASSIGN(Response answer, client.call(method, path, body));
    return answer.into_result();
}

// The list part starts with a slash and ends with one when an id is to follow: node n1 and grant
// g7 give /nodes/n1/permissions/g7.
std::string node_path(std::string_view node, const char* list) {
    return "/nodes/" + std::string(node) + list;
}

}  // namespace

Result<std::vector<share::Person>> ApiClient::find_people(std::string_view query) const {
    std::string_view trimmed = text::trim(query);
    // Too short a query is an empty success, not an error. The count is taken after trimming, so "
    // an " has 2 characters and stops here.
    if (text::char_count(trimmed) < 3) return std::vector<share::Person>();
    // Encoded here once; call() takes the path as it is.
    Result<Json> found =
        result_of(*this, Method::Get, "/users/public/" + share::url_encode(trimmed));
    if (!found.ok()) {
        if (is_not_found(found.error())) return std::vector<share::Person>();
        return std::move(found).error();
    }
    return share::read_list(found.value(), &share::parse_person);
}

Result<std::optional<share::Person>> ApiClient::person(std::string_view id) const {
    VTRY(check_id(id));
    Result<Json> found = result_of(*this, Method::Get, "/users/public/" + std::string(id));
    if (!found.ok()) {
        if (is_not_found(found.error())) return std::optional<share::Person>();
        return std::move(found).error();
    }
    const Json& list = found.value();
    // The answer is a list even for one id. Calling front() on an empty array is undefined, so
    // both checks must come before it.
    if (!list.is_array() || list.empty()) return std::optional<share::Person>();
    return share::parse_person(list.front());
}

Result<std::vector<share::Grant>> ApiClient::grants(std::string_view node) const {
    VTRY(check_id(node));
    VTRY_ASSIGN(Json list, result_of(*this, Method::Get, node_path(node, "/permissions")));
    return share::read_list(list, &share::parse_grant);
}

Result<share::Grant> ApiClient::grant(std::string_view node, std::string_view user,
                                      std::int64_t level) const {
    VTRY(check_id(node));
    VTRY(check_id(user));
    VTRY(check_level(level));
    // nlohmann reads a braced list of string-first pairs as an object, so level 2 and user u1 give
    // {"permission":2,"user_id":"u1"}.
    Json body = {{"permission", level}, {"user_id", user}};
    VTRY_ASSIGN(Json made, result_of(*this, Method::Post, node_path(node, "/permissions"), body));
    // The answer is parsed for the id the server gave the grant, which set_grant_level and revoke
    // need.
    std::optional<share::Grant> grant = share::parse_grant(made);
    if (!grant) return Error::unexpected_response("the server did not return the new access");
    return std::move(*grant);
}

// The grant argument is the id of the grant record, not of the user who holds it.
Status ApiClient::set_grant_level(std::string_view node, std::string_view grant,
                                  std::int64_t level) const {
    VTRY(check_id(node));
    VTRY(check_id(grant));
    VTRY(check_level(level));
    Json body = {{"permission", level}};
    VTRY(result_of(*this, Method::Patch, node_path(node, "/permissions/") + std::string(grant),
                   body));
    return {};
}

Status ApiClient::revoke(std::string_view node, std::string_view grant) const {
    VTRY(check_id(node));
    VTRY(check_id(grant));
    VTRY(result_of(*this, Method::Delete, node_path(node, "/permissions/") + std::string(grant)));
    return {};
}

Result<std::vector<share::Invitation>> ApiClient::invitations(std::string_view node) const {
    VTRY(check_id(node));
    VTRY_ASSIGN(Json list, result_of(*this, Method::Get, node_path(node, "/invitations")));
    return share::read_list(list, &share::parse_invitation);
}

Result<share::Invitation> ApiClient::create_invitation(std::string_view node,
                                                       std::int64_t level) const {
    VTRY(check_id(node));
    VTRY(check_level(level));
    Json body = {{"permission_level", level}};
    VTRY_ASSIGN(Json made, result_of(*this, Method::Post, node_path(node, "/invitations"), body));
    std::optional<share::Invitation> invitation = share::parse_invitation(made);
    if (!invitation) return Error::unexpected_response("the server did not return the invitation");
    return std::move(*invitation);
}

Status ApiClient::delete_invitation(std::string_view node, std::string_view invitation) const {
    VTRY(check_id(node));
    VTRY(check_id(invitation));
    VTRY(result_of(*this, Method::Delete,
                   node_path(node, "/invitations/") + std::string(invitation)));
    return {};
}

// The code is not held to check_id's alphabet: it travels in the JSON body, not in the path, so it
// needs no percent encoding either.
Result<share::Joined> ApiClient::join(std::string_view code) const {
    std::string_view trimmed = text::trim(code);
    if (trimmed.empty()) return Error::unexpected_response("the code is empty");
    Json body = {{"code", trimmed}};
    VTRY_ASSIGN(Json joined, result_of(*this, Method::Post, "/nodes/invitations/join", body));
    return share::parse_joined(joined);
}

}  // namespace velmar_core::api
