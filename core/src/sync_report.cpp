#include <string_view>

#include "sync_internal.hpp"
#include "velmar_core/model.hpp"

namespace velmar_core::sync {

namespace {

void append_string_list(std::string& out, const std::vector<std::string>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        model::append_json_string(out, list[i]);
    }
    out += ']';
}

}  // namespace

const char* to_string(ConflictKind kind) {
    switch (kind) {
        case ConflictKind::BothModified:
            return "both_modified";
        case ConflictKind::DeletedRemotely:
            return "deleted_remotely";
        case ConflictKind::EditedRemotelyAfterDelete:
            return "edited_remotely_after_delete";
    }
    return "both_modified";
}

std::string Conflict::to_json_text() const {
    std::string out = "{\"kind\":\"";
    out += to_string(kind);
    out += "\",\"node_id\":";
    model::append_json_string(out, node_id);
    out += ",\"name\":";
    model::append_json_string(out, name);
    out += ",\"copy_id\":";
    if (copy_id)
        model::append_json_string(out, *copy_id);
    else
        out += "null";
    out += '}';
    return out;
}

std::string SyncReport::to_json_text() const {
    std::string out = "{";
    auto count = [&](const char* key, std::uint64_t n) {
        if (out.size() > 1) out += ',';
        out += '"';
        out += key;
        out += "\":";
        out += std::to_string(n);
    };
    count("pushed_created", pushed_created);
    count("pushed_updated", pushed_updated);
    count("pushed_deleted", pushed_deleted);
    count("pulled_new", pulled_new);
    count("pulled_updated", pulled_updated);
    count("pulled_deleted", pulled_deleted);
    out += ",\"conflicts\":[";
    for (std::size_t i = 0; i < conflicts.size(); ++i) {
        if (i) out += ',';
        out += conflicts[i].to_json_text();
    }
    out += "],\"warnings\":";
    append_string_list(out, warnings);
    out += ",\"errors\":";
    append_string_list(out, errors);
    out += ",\"replaced\":[";
    for (std::size_t i = 0; i < replaced.size(); ++i) {
        if (i) out += ',';
        out += '[';
        model::append_json_string(out, replaced[i].first);
        out += ',';
        model::append_json_string(out, replaced[i].second);
        out += ']';
    }
    out += "]}";
    return out;
}

std::string node_line(std::string_view word, std::string_view name, std::string_view error_text) {
    std::string line(word);
    line += " \"";
    line += name;
    line += "\": ";
    line += error_text;
    return line;
}

bool shared_ok(const SyncReport& report) {
    for (const std::string& warning : report.warnings)
        if (warning.starts_with("shared nodes unavailable")) return false;
    return true;
}

}  // namespace velmar_core::sync
