/*
 * Builds JSON text directly in a string, deciding on commas from how the text ends so far.
 * Writer's calls append to out_, and after_key_ tells the next value that it completes a pair.
 * Strings are escaped here, while doubles and nlohmann values go through nlohmann's dump. Nesting
 * isn't tracked, so callers must match begins with ends and follow each key with one value.
 */
#include "velmar_core/json.hpp"

#include <cassert>
#include <charconv>

#include "velmar_core/text.hpp"

namespace velmar_core::json {

namespace {

// With the replace handler, ill-formed UTF-8 is substituted where the default would throw.
std::string nlohmann_dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string compact(const nlohmann::json& value) { return nlohmann_dump(value); }

// The escapes are nlohmann's (control characters as \u00xx, lower-case hex; the rest of UTF-8 as
// is), so a text reads the same whichever of the two wrote it. Ill-formed UTF-8 is left to
// nlohmann, whose replacement the readers of our files already know.
void append_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::size_t before = out.size();
    out.reserve(before + text.size() + 2);
    out += '"';
    // Start of the run not yet copied: in a"b the quote at index 1 flushes a and moves this to 2,
    // and the final append copies b.
    std::size_t plain = 0;
    bool checked = false;  // UTF-8 is checked at the first byte beyond ASCII, once
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80 && !checked) {
            // Everything before i is ASCII, so checking from here on covers the whole text.
            if (!text::is_valid_utf8(text.substr(i))) {
                // Drops the opening quote and any escapes already written, since the dump brings
                // its own quotes.
                out.resize(before);
                out += nlohmann_dump(nlohmann::json(std::string(text)));
                return;
            }
            checked = true;
        }
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
        }
    }
    out.append(text, plain, text.size() - plain);
    out += '"';
}

// Runs before a key or value is appended. After [1 the next value gets a comma; after {"a": the
// flag suppresses it, as the trailing colon would otherwise draw one.
void Writer::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // No value ends in an opening bracket, so one here is a container still empty.
    if (!out_.empty() && out_.back() != '{' && out_.back() != '[') out_ += ',';
}

Writer& Writer::begin_object() {
    separate();
    out_ += '{';
    return *this;
}

Writer& Writer::end_object() {
    assert(!after_key_);
    out_ += '}';
    return *this;
}

Writer& Writer::begin_array() {
    separate();
    out_ += '[';
    return *this;
}

Writer& Writer::end_array() {
    out_ += ']';
    return *this;
}

Writer& Writer::key(std::string_view name) {
    separate();
    append_string(out_, name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

Writer& Writer::value(std::string_view text) {
    separate();
    append_string(out_, text);
    return *this;
}

namespace {

template <class Number>
void append_number(std::string& out, Number number) {
    // A 64-bit integer takes at most 20 characters, sign included, so to_chars has room and its
    // error code isn't needed.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

Writer& Writer::value(std::int64_t number) {
    separate();
    append_number(out_, number);
    return *this;
}

Writer& Writer::value(std::uint64_t number) {
    separate();
    append_number(out_, number);
    return *this;
}

// The json overload places the separator, so calling separate here too could double the comma. NaN
// and infinities come out as null.
Writer& Writer::value(double number) { return value(nlohmann::json(number)); }

Writer& Writer::value(bool flag) {
    separate();
    out_ += flag ? "true" : "false";
    return *this;
}

Writer& Writer::value(std::nullptr_t) {
    separate();
    out_ += "null";
    return *this;
}

Writer& Writer::value(const nlohmann::json& any) {
    separate();
    out_ += nlohmann_dump(any);
    return *this;
}

// The text goes in unparsed, so it must be one complete JSON value.
Writer& Writer::written(std::string_view json_text) {
    separate();
    out_ += json_text;
    return *this;
}

}  // namespace velmar_core::json
