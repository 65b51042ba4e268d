/*
 * Turns the body of a command call into checked values for its handler. parse reads the JSON once
 * and notes repeated keys on the way, while raw keeps bytes and headers and leaves the JSON null.
 * The typed readers at the end go through read_required or read_optional: find locates the value,
 * a mismatch function words what is wrong with it, and only a value that passed reaches the
 * conversion. A conversion relies on its check having run, so the two have to be changed together.
 */
#include "router/args.hpp"

#include <limits>
#include <set>
#include <stdexcept>

#include "velmar_core/text.hpp"

namespace velmar_lib::args {

using velmar_core::error::Error;
using velmar_core::model::describe;

namespace {

// Thrown out of the parse callback to stop the parser at once; a type of its own lets parse word
// it apart from nlohmann's errors.
struct TooDeep {};

// Changes A-Z only and ignores the locale, so bytes above 0x7F are compared exactly.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// nlohmann's message without its "[json.exception.parse_error.101] " prefix.
std::string parse_error_text(const std::exception& e) {
    std::string_view what = e.what();
    if (what.starts_with("[json.exception.")) {
        std::size_t end = what.find("] ");
        if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
}

// The reader's own wording of a value that does not fit an unsigned type.
std::optional<std::string> unsigned_mismatch(const Json& v, std::uint64_t max,
                                             std::string_view type) {
    // nlohmann stores a parsed integer without a minus sign as unsigned, so 300 against a max of
    // 255 is refused here as an invalid value.
    if (v.is_number_unsigned()) {
        std::uint64_t u = v.get<std::uint64_t>();
        if (u <= max) return std::nullopt;
        return "invalid value: " + describe(v) + ", expected " + std::string(type);
    }
    // Negative numbers land here: -1 is an invalid value, whereas 1.5 or "1" falls through and is
    // reported as an invalid type.
    if (v.is_number_integer()) {
        std::int64_t i = v.get<std::int64_t>();
        if (i >= 0 && static_cast<std::uint64_t>(i) <= max) return std::nullopt;
        return "invalid value: " + describe(v) + ", expected " + std::string(type);
    }
    return Args::wrong_type(v, type);
}

// Only for values that unsigned_mismatch has let through: a negative one would wrap around to a
// huge number.
std::uint64_t unsigned_value(const Json& v) {
    return v.is_number_unsigned() ? v.get<std::uint64_t>()
                                  : static_cast<std::uint64_t>(v.get<std::int64_t>());
}

std::optional<std::string> signed_mismatch(const Json& v) {
    // The upper bound matters only for unsigned storage: 9223372036854775807 fits, one more is
    // refused. A value stored as signed is already an int64.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return "invalid value: " + describe(v) + ", expected i64";
    }
    if (v.is_number_integer()) return std::nullopt;
    return Args::wrong_type(v, "i64");
}

std::optional<std::string> text_list_mismatch(const Json& v) {
    if (!v.is_array()) return Args::wrong_type(v, "a sequence");
    // The first item that is not a string decides the message, which describes that item and not
    // the list.
    for (const Json& item : v)
        if (!item.is_string()) return Args::wrong_type(item, "a string");
    return std::nullopt;
}

std::vector<std::string> text_list_value(const Json& v) {
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& item : v) out.push_back(item.get<std::string>());
    return out;
}

}  // namespace

std::optional<std::string> Headers::get(std::string_view name) const {
    // When a header occurs twice the first entry wins.
    for (const auto& [key, value] : entries)
        if (equal_ignoring_case(key, name)) return value;
    return std::nullopt;
}

std::optional<std::string> Headers::text(std::string_view name) const {
    std::optional<std::string> value = get(name);
    if (!value) return std::nullopt;
    // The bytes are checked before decoding, so "%D0%90" passes and becomes one two-byte letter,
    // while the same letter sent unencoded makes the header count as absent.
    for (char c : *value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
    }
    return velmar_core::text::lossy_utf8(velmar_core::text::percent_decode(*value));
}

// Parses with a callback that sees each key before nlohmann merges repeats. For
// {"new":{"id":1,"id":2}} the second "id" is already in the innermost open set, so repeated maps
// "new" to "id"; for {"a":1,"a":2} it maps "a" to "a".
Result<Args> Args::parse(std::string command, std::string_view json_text) {
    std::map<std::string, std::string, std::less<>> repeated;
    // One set of seen keys per object still open, innermost last; the same key in two different
    // objects is no repeat.
    std::vector<std::set<std::string, std::less<>>> open_objects;
    std::string top_key;
    auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                // The outermost value has depth 0, so 128 nested levels pass and the 129th is
                // refused. Arrays count as well as objects.
                if (depth >= static_cast<int>(kMaxDepth)) throw TooDeep{};
                if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                open_objects.pop_back();
                break;
            case Json::parse_event_t::key: {
                std::string key = parsed.get<std::string>();
                // Depth 1 means a key of the outermost object; deeper keys are filed under the
                // last one seen.
                if (depth == 1) top_key = key;
                // emplace leaves an existing entry alone, so the first repeat under a top-level
                // key is the one reported.
                if (!open_objects.back().insert(key).second) repeated.emplace(top_key, key);
                break;
            }
            default:
                break;
        }
        // True keeps the value; false would make the parser drop it from the result.
        return true;
    };
    try {
        Json json = Json::parse(json_text.begin(), json_text.end(), watch);
        // The command is moved only after parsing has succeeded, so the catch blocks can still
        // name it.
        return Args(std::move(command), std::move(json), std::move(repeated));
    } catch (const TooDeep&) {
        return Error::message("invalid args for command `" + command +
                              "`: recursion limit exceeded");
    } catch (const Json::exception& e) {
        return Error::message("invalid args for command `" + command + "`: " + parse_error_text(e));
    }
}

Args Args::raw(std::string command, RawBody body) {
    Args args(std::move(command), Json(), {});
    args.raw_ = std::move(body);
    return args;
}

Error Args::mismatch(std::string_view key, std::string_view description) const {
    return Error::message("invalid args `" + std::string(key) + "` for command `" + command_ +
                          "`: " + std::string(description));
}

std::string Args::wrong_type(const Json& found, std::string_view expected) {
    return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

// Checks in a fixed order: raw body, repeats, then presence. The pointer leads into json_ and is
// good only as long as this object is. A null under the key counts as present and gives a pointer
// to that null, not nullptr.
Result<const Json*> Args::find(std::string_view key) const {
    if (raw_)
        return mismatch(key, "command " + command_ + " expected a value for key " +
                                 std::string(key) + " but the IPC call used a bytes payload");
    auto repeat = repeated_.find(key);
    if (repeat != repeated_.end()) return mismatch(key, "duplicate field `" + repeat->second + "`");
    if (!json_.is_object()) return static_cast<const Json*>(nullptr);
    auto it = json_.find(key);
    if (it == json_.end()) return static_cast<const Json*>(nullptr);
    return &*it;
}

Result<const Json*> Args::required(std::string_view key) const {
    Result<const Json*> value = find(key);
    // Only an absent key is missing here; an explicit null goes on to the reader's check, which
    // refuses it as an invalid type.
    if (value.ok() && *value == nullptr)
        return mismatch(key, "command " + command_ + " missing required key " + std::string(key));
    return value;
}

namespace {

std::optional<std::string> text_mismatch(const Json& v) {
    if (v.is_string()) return std::nullopt;
    return Args::wrong_type(v, "a string");
}
std::string text_value(const Json& v) { return v.get<std::string>(); }

std::optional<std::string> boolean_mismatch(const Json& v) {
    if (v.is_boolean()) return std::nullopt;
    return Args::wrong_type(v, "a boolean");
}
bool boolean_value(const Json& v) { return v.get<bool>(); }

std::optional<std::string> u64_mismatch(const Json& v) {
    // The limit is the type's own maximum, so only negative numbers and values that are not
    // integers fail.
    return unsigned_mismatch(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}
// The cast from unsigned keeps the value because signed_mismatch has refused anything above the
// int64 maximum.
std::int64_t i64_value(const Json& v) {
    return v.is_number_unsigned() ? static_cast<std::int64_t>(v.get<std::uint64_t>())
                                  : v.get<std::int64_t>();
}

std::optional<std::string> bytes_mismatch(const Json& v) {
    if (!v.is_array()) return Args::wrong_type(v, "a sequence");
    // Stops at the first bad item: [1, 300, "x"] is reported for 300.
    for (const Json& item : v)
        if (std::optional<std::string> bad = unsigned_mismatch(item, 255, "u8")) return bad;
    return std::nullopt;
}
std::string bytes_value(const Json& v) {
    std::string out;
    out.reserve(v.size());
    // Each number becomes one byte, so 255 is stored as 0xFF; the string may hold zero bytes and
    // need not be UTF-8.
    for (const Json& item : v) out.push_back(static_cast<char>(unsigned_value(item)));
    return out;
}

}  // namespace

// A reader is a check (the mismatch text of a value, none when it fits) and a conversion.
template <class T, class Check, class Convert>
Result<T> Args::read_required(std::string_view key, Check check, Convert convert) const {
    VTRY_ASSIGN(const Json* value, required(key));
    // Has to come before convert, because get throws on a value of another type and the caller
    // would lose the message naming the key.
    if (std::optional<std::string> bad = check(*value)) return mismatch(key, *bad);
    return convert(*value);
}

// A missing key and null both give no value.
template <class T, class Check, class Convert>
Result<std::optional<T>> Args::read_optional(std::string_view key, Check check,
                                             Convert convert) const {
    VTRY_ASSIGN(const Json* value, find(key));
    // Tested before the check, which would refuse null as a wrong type.
    if (value == nullptr || value->is_null()) return std::optional<T>();
    if (std::optional<std::string> bad = check(*value)) return mismatch(key, *bad);
    return std::optional<T>(convert(*value));
}

Result<std::string> Args::text(std::string_view key) const {
    return read_required<std::string>(key, text_mismatch, text_value);
}
Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
    return read_optional<std::string>(key, text_mismatch, text_value);
}
Result<bool> Args::boolean(std::string_view key) const {
    return read_required<bool>(key, boolean_mismatch, boolean_value);
}
Result<std::optional<bool>> Args::opt_boolean(std::string_view key) const {
    return read_optional<bool>(key, boolean_mismatch, boolean_value);
}
Result<std::uint64_t> Args::u64(std::string_view key) const {
    return read_required<std::uint64_t>(key, u64_mismatch, unsigned_value);
}
Result<std::optional<std::uint64_t>> Args::opt_u64(std::string_view key) const {
    return read_optional<std::uint64_t>(key, u64_mismatch, unsigned_value);
}
Result<std::int64_t> Args::i64(std::string_view key) const {
    return read_required<std::int64_t>(key, signed_mismatch, i64_value);
}
Result<std::optional<std::int64_t>> Args::opt_i64(std::string_view key) const {
    return read_optional<std::int64_t>(key, signed_mismatch, i64_value);
}
Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
    return read_required<std::vector<std::string>>(key, text_list_mismatch, text_list_value);
}
Result<std::optional<std::vector<std::string>>> Args::opt_text_list(std::string_view key) const {
    return read_optional<std::vector<std::string>>(key, text_list_mismatch, text_list_value);
}
Result<std::string> Args::bytes(std::string_view key) const {
    return read_required<std::string>(key, bytes_mismatch, bytes_value);
}

}  // namespace velmar_lib::args
