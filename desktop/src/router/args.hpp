#pragma once

// The arguments of one command call as the router reads them: either a JSON object whose keys
// are the handler's parameters, or a raw byte body with its x- headers.
//
// Every reader answers with the text the page shows:
//   missing key    "invalid args `K` for command `C`: command C missing required key K"
//   wrong value    "invalid args `K` for command `C`: <the JSON reader's description>"
//   raw body       "invalid args `K` for command `C`: command C expected a value for key K but
//                   the IPC call used a bytes payload"
// The JSON reader's descriptions are "invalid type: F, expected E", "invalid value: F,
// expected E", "invalid length N, expected E", "missing field `X`" and "duplicate field `X`",
// with the found value F worded by velmar_core::model::describe.
//
// Repeated keys are seen while parsing (nlohmann keeps only the last one) and remembered under
// the top-level key they occur in; reading that key then fails with "duplicate field `X`". Keys
// the handler does not read are ignored, repeated or not.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmar_core/model.hpp"
#include "velmar_core/result.hpp"

namespace velmar_lib::args {

using Json = velmar_core::model::Json;
template <class T>
using Result = velmar_core::Result<T>;

// Nesting deeper than this is refused while parsing: copying or destroying a deeper value
// recurses far enough to overflow the stack.
inline constexpr std::size_t kMaxDepth = 128;

// Request headers of a raw-body call; names lower-cased, values as received.
struct Headers {
    std::vector<std::pair<std::string, std::string>> entries;

    // The value of a header, the name compared without regard to ASCII case.
    std::optional<std::string> get(std::string_view name) const;
    // A header's text as the page sends it: visible ASCII and tabs, percent-encoded. Decoded,
    // invalid UTF-8 replaced; a header with any other byte counts as absent.
    std::optional<std::string> text(std::string_view name) const;
};

struct RawBody {
    std::string bytes;
    Headers headers;
};

// What a JSON record reader answers: the record, or an Error whose JSON message (or display
// text) describes the mismatch.
template <class T>
using RecordReader = Result<T> (*)(const Json&);

class Args {
public:
    // A JSON body. Fails on text that is not JSON or nests deeper than kMaxDepth; a body that is
    // not an object is kept and every required key is then missing.
    static Result<Args> parse(std::string command, std::string_view json_text);
    static Args raw(std::string command, RawBody body);

    const std::string& command() const { return command_; }
    bool is_raw() const { return raw_.has_value(); }
    // The parsed object; null for a raw body. Repeats already refused by the readers below are
    // not visible in it: read through the readers to have them refused.
    const Json* json() const { return raw_ ? nullptr : &json_; }
    const RawBody* raw_body() const { return raw_ ? &*raw_ : nullptr; }

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> opt_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::optional<bool>> opt_boolean(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    Result<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
    Result<std::int64_t> i64(std::string_view key) const;
    Result<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
    Result<std::vector<std::string>> text_list(std::string_view key) const;
    Result<std::optional<std::vector<std::string>>> opt_text_list(std::string_view key) const;
    // A JSON array of numbers 0-255.
    Result<std::string> bytes(std::string_view key) const;

    // A record read by its own reader. For the core's records this is how repeats inside them
    // are refused: record<NewNode>("new", &NewNode::deserialize) answers with the words of
    // NewNode::from_command, and a repeated key under "new" with "duplicate field `X`".
    template <class T>
    Result<T> record(std::string_view key, RecordReader<T> reader) const {
        Result<const Json*> value = required(key);
        if (!value.ok()) return std::move(value).error();
        return wrap(key, reader(**value));
    }
    // A JSON array of records, each read by `reader`.
    template <class T>
    Result<std::vector<T>> record_list(std::string_view key, RecordReader<T> reader) const {
        Result<const Json*> value = required(key);
        if (!value.ok()) return std::move(value).error();
        if (!(*value)->is_array()) return mismatch(key, wrong_type(**value, "a sequence"));
        std::vector<T> out;
        for (const Json& item : **value) {
            Result<T> one = wrap(key, reader(item));
            if (!one.ok()) return std::move(one).error();
            out.push_back(std::move(one).value());
        }
        return out;
    }

    // The value under `key` for a reader of the caller's own (nullptr when absent), after the
    // raw-body and repeated-key checks.
    Result<const Json*> find(std::string_view key) const;

    // "invalid args `K` for command `C`: <description>".
    velmar_core::error::Error mismatch(std::string_view key, std::string_view description) const;
    // "invalid type: <found>, expected <expected>".
    static std::string wrong_type(const Json& found, std::string_view expected);

private:
    Args(std::string command, Json json, std::map<std::string, std::string, std::less<>> repeated)
        : command_(std::move(command)), json_(std::move(json)), repeated_(std::move(repeated)) {}

    Result<const Json*> required(std::string_view key) const;
    template <class T, class Check, class Convert>
    Result<T> read_required(std::string_view key, Check check, Convert convert) const;
    template <class T, class Check, class Convert>
    Result<std::optional<T>> read_optional(std::string_view key, Check check,
                                           Convert convert) const;
    template <class T>
    Result<T> wrap(std::string_view key, Result<T> read) const {
        if (read.ok()) return read;
        const velmar_core::error::JsonError* js = read.error().json_error();
        return mismatch(key, js ? js->message : read.error().to_string());
    }

    std::string command_;
    Json json_;
    // Top-level key -> the first repeated key met in it (the key itself when it was repeated).
    std::map<std::string, std::string, std::less<>> repeated_;
    std::optional<RawBody> raw_;
};

}  // namespace velmar_lib::args
