#include "velmar_core/account.hpp"

#include <limits>

#include "velmar_core/model.hpp"

namespace velmar_core::account {

namespace {

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

void append_member(std::string& out, const char* key) {
    if (out.back() != '{') out += ',';
    out += '"';
    out += key;
    out += "\":";
}

}  // namespace

std::string text(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* m = member(value, key);
    if (!m) return {};
    if (m->is_string()) return m->get<std::string>();
    if (m->is_number()) return model::dump_compact(*m);
    return {};
}

std::int64_t integer(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* m = member(value, key);
    if (!m) return 0;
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
    std::string out = "{";
    auto put_text = [&](const char* key, const std::string& v) {
        append_member(out, key);
        model::append_json_string(out, v);
    };
    auto put_raw = [&](const char* key, const std::string& v) {
        append_member(out, key);
        out += v;
    };
    put_text("id", id);
    put_text("username", username);
    put_text("firstname", firstname);
    put_text("lastname", lastname);
    put_text("email", email);
    put_text("avatar", avatar);
    put_raw("role", std::to_string(role));
    put_raw("kind", std::to_string(kind));
    put_raw("totp_enabled", totp_enabled ? "true" : "false");
    put_raw("totp_forced", totp_forced ? "true" : "false");
    put_raw("created", std::to_string(created));
    out += '}';
    return out;
}

}  // namespace velmar_core::account
