#pragma once

// The one writer of Velmar's JSON text: the records' answers, the host's command answers and its
// files. Output is compact and keys come in the order they are written, so a record keeps the
// order its fields are declared in (nlohmann's own objects sort their keys). Invalid UTF-8 in a
// text is replaced, never thrown on, so writing never fails.
//
// Text is written straight into one string rather than built as a value and dumped: the node
// lists the front end asks for hold every note's content, and a value of their own would copy
// each of them once more.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar_core::json {

// Compact text of a value (its objects' keys sorted, as nlohmann keeps them).
std::string compact(const nlohmann::json& value);

class Writer {
public:
    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    // The key of the next value; only inside an object.
    Writer& key(std::string_view name);

    Writer& value(std::string_view text);
    Writer& value(const std::string& text) { return value(std::string_view(text)); }
    Writer& value(const char* text) { return value(std::string_view(text)); }
    Writer& value(std::int64_t number);
    Writer& value(std::uint64_t number);
    Writer& value(int number) { return value(static_cast<std::int64_t>(number)); }
    Writer& value(unsigned number) { return value(static_cast<std::uint64_t>(number)); }
    Writer& value(double number);
    Writer& value(bool flag);
    Writer& value(std::nullptr_t);
    Writer& value(const nlohmann::json& any);
    template <class T>
    Writer& value(const std::optional<T>& maybe) {
        return maybe ? value(*maybe) : value(nullptr);
    }
    template <class A, class B>
    Writer& value(const std::pair<A, B>& pair) {
        return begin_array().value(pair.first).value(pair.second).end_array();
    }
    template <class T>
    Writer& value(const std::vector<T>& items) {
        begin_array();
        for (const T& item : items) value(item);
        return end_array();
    }
    // Text another writer wrote, taken as one value.
    Writer& written(std::string_view json_text);

    template <class T>
    Writer& field(std::string_view name, const T& v) {
        return key(name).value(v);
    }

    // An array of records, each written by `write(writer, record)`.
    template <class T, class Write>
    Writer& array(const std::vector<T>& items, Write&& write) {
        begin_array();
        for (const T& item : items) write(*this, item);
        return end_array();
    }

    const std::string& text() const& { return out_; }
    std::string text() && { return std::move(out_); }

private:
    void separate();

    std::string out_;
    bool after_key_ = false;
};

// Appends the JSON string literal of `text`.
void append_string(std::string& out, std::string_view text);

// The compact array of records, each written by its own to_json_text().
template <class T>
std::string array_text(const std::vector<T>& records) {
    Writer w;
    return std::move(w.array(records, [](Writer& out,
                                         const T& record) { out.written(record.to_json_text()); }))
        .text();
}

}  // namespace velmar_core::json
