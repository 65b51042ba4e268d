/*
 * Implements the argument readers and the small state functions. A typed reader first calls find,
 * then checks the JSON type before converting. Required readers go through req, which turns an
 * absent key into an error, while the optional ones take absent and null alike as no value. The
 * error texts name the key and the command, which is why Args keeps the command.
 */
#include <cstdlib>

#include "args.hpp"
#include "state.hpp"

namespace velmar_lib::args {
using velmar_core::error::Error;
std::optional<std::string> Headers::get(std::string_view name) const {
    // The first matching entry wins, and the comparison is case-sensitive: "X-Id" does not find
    // "x-id".
    for (const auto& [k, v] : entries)
        if (k == name) return v;
    return std::nullopt;
}
Result<Args> Args::parse(std::string command, std::string_view text) {
    Args a;
    a.command_ = std::move(command);
    // The JSON library reports malformed text by throwing; here that becomes an Error carrying the
    // parser's message.
    try {
        a.json_ = Json::parse(text);
    } catch (const std::exception& e) {
        return Error::message(e.what());
    }
    return a;
}
Args Args::raw(std::string command, RawBody body) {
    Args a;
    a.command_ = std::move(command);
    a.raw_ = std::move(body);
    return a;
}
Error Args::mismatch(std::string_view key, std::string_view d) const {
    return Error::message("invalid args `" + std::string(key) + "` for command `" + command_ +
                          "`: " + std::string(d));
}
// dump writes the value as JSON, so the text "1" keeps its quotes: invalid type: "1", expected a
// boolean.
std::string Args::wrong_type(const Json& f, std::string_view e) {
    return "invalid type: " + f.dump() + ", expected " + std::string(e);
}
Result<const Json*> Args::find(std::string_view key) const {
    if (raw_) return mismatch(key, "bytes payload");
    // The key is checked first because operator[] on a const JSON object must not be given an
    // absent key.
    if (!json_.is_object() || !json_.contains(key)) return static_cast<const Json*>(nullptr);
    return &json_[std::string(key)];
}
template <class T, class F>
static Result<T> req(const Args& a, std::string_view key, F f) {
    VTRY_ASSIGN(const Json* v, a.find(key));
    if (!v) return a.mismatch(key, "missing");
    // A key that is present but null gets this far, so a required reader reports a wrong type, not
    // "missing".
    return f(*v);
}
Result<std::string> Args::text(std::string_view key) const {
    return req<std::string>(*this, key, [&](const Json& v) -> Result<std::string> {
        if (!v.is_string()) return mismatch(key, wrong_type(v, "a string"));
        return v.get<std::string>();
    });
}
Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
    VTRY_ASSIGN(const Json* v, find(key));
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return mismatch(key, wrong_type(*v, "a string"));
    return std::optional<std::string>(v->get<std::string>());
}
Result<bool> Args::boolean(std::string_view key) const {
    return req<bool>(*this, key, [&](const Json& v) -> Result<bool> {
        if (!v.is_boolean()) return mismatch(key, wrong_type(v, "a boolean"));
        return v.get<bool>();
    });
}
Result<std::optional<bool>> Args::opt_boolean(std::string_view key) const {
    VTRY_ASSIGN(const Json* v, find(key));
    if (!v || v->is_null()) return std::optional<bool>();
    if (!v->is_boolean()) return mismatch(key, wrong_type(*v, "a boolean"));
    return std::optional<bool>(v->get<bool>());
}
Result<std::uint64_t> Args::u64(std::string_view key) const {
    return req<std::uint64_t>(*this, key, [&](const Json& v) -> Result<std::uint64_t> {
        // A parsed 5 is stored as unsigned and passes; -1 and 5.0 are refused.
        if (!v.is_number_unsigned()) return mismatch(key, wrong_type(v, "u64"));
        return v.get<std::uint64_t>();
    });
}
Result<std::string> Args::bytes(std::string_view key) const {
    return req<std::string>(*this, key, [&](const Json& v) -> Result<std::string> {
        if (!v.is_array()) return mismatch(key, wrong_type(v, "a sequence"));
        std::string out;
        // Each array element is one byte: [80, 78, 71] gives "PNG".
        for (const Json& b : v) out += static_cast<char>(b.get<int>());
        return out;
    });
}
}  // namespace velmar_lib::args

namespace velmar_lib {
velmar_core::Result<std::filesystem::path> data_dir() {
    const char* home = std::getenv("HOME");
    std::filesystem::path p =
        std::filesystem::path(home ? home : "/tmp") / ".local/share/app.velmar.desktop";
    std::filesystem::create_directories(p);
    // This replaces the mode on a folder that already existed too, so group and others lose
    // access.
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p;
}
void set_sync_paused(AppState& s, bool p) { s.sync_paused = p; }
void set_sync_interval(AppState& s, std::uint64_t v) { s.sync_interval_secs = v; }
}  // namespace velmar_lib
