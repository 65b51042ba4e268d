/*
 * Holds one command's arguments either as parsed JSON or as raw bytes with headers, and reads
 * typed values from the JSON by key. The factories parse and raw decide the form, and raw_ records
 * it. The typed readers all look their key up through find, so on a raw payload they return an
 * error.
 */
#pragma once
// Temporary stand-in for the argument readers until they land; removed on merge.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmar_core/result.hpp"

namespace velmar_lib::args {
using Json = nlohmann::json;
template <class T>
using Result = velmar_core::Result<T>;
struct Headers {
    std::vector<std::pair<std::string, std::string>> entries;
    std::optional<std::string> get(std::string_view name) const;
};
struct RawBody {
    std::string bytes;
    Headers headers;
};
class Args {
public:
    static Result<Args> parse(std::string command, std::string_view json_text);
    static Args raw(std::string command, RawBody body);
    const std::string& command() const { return command_; }
    bool is_raw() const { return raw_.has_value(); }
    // Points into this object, so the pointer must not be used after the Args is gone.
    const Json* json() const { return raw_ ? nullptr : &json_; }
    const RawBody* raw_body() const { return raw_ ? &*raw_ : nullptr; }
    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> opt_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::optional<bool>> opt_boolean(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    Result<std::string> bytes(std::string_view key) const;
    // Null means the key is absent or the JSON is not an object; a raw payload is an error
    // instead.
    Result<const Json*> find(std::string_view key) const;
    velmar_core::error::Error mismatch(std::string_view key, std::string_view description) const;
    static std::string wrong_type(const Json& found, std::string_view expected);

private:
    std::string command_;
    Json json_;
    std::optional<RawBody> raw_;
};
}  // namespace velmar_lib::args
