#include "note_lineage.hpp"

#include <algorithm>
#include <string_view>

namespace velmar_core::lineage {

namespace {

constexpr const char* kKey = "sync_lineage";
// Enough for the versions a device offline for a while may have missed; a few hundred bytes.
constexpr std::size_t kKept = 16;
constexpr const char* kOriginKey = "sync_origin";

}  // namespace

std::vector<std::int64_t> of(const model::Node& node) {
    std::vector<std::int64_t> stamps;
    if (!node.metadata || !node.metadata->is_object()) return stamps;
    auto list = node.metadata->find(kKey);
    if (list == node.metadata->end() || !list->is_array()) return stamps;
    for (const auto& stamp : *list)
        if (stamp.is_number_integer()) stamps.push_back(stamp.get<std::int64_t>());
    return stamps;
}

model::Node for_update(const model::Node& note, std::int64_t base) {
    model::Node sent = note;
    if (sent.metadata && !sent.metadata->is_object() && !sent.metadata->is_null()) return sent;
    std::vector<std::int64_t> stamps = of(note);
    stamps.erase(std::remove(stamps.begin(), stamps.end(), base), stamps.end());
    stamps.insert(stamps.begin(), base);
    if (stamps.size() > kKept) stamps.resize(kKept);
    if (!sent.metadata || sent.metadata->is_null()) sent.metadata = model::Json::object();
    (*sent.metadata)[kKey] = stamps;
    return sent;
}

void drop(model::Node& node) {
    if (!node.metadata || !node.metadata->is_object()) return;
    node.metadata->erase(kKey);
}

void take(model::Node& row, const model::Node& server) {
    const bool server_has =
        server.metadata && server.metadata->is_object() && server.metadata->contains(kKey);
    if (!server_has) return drop(row);
    if (row.metadata && !row.metadata->is_object() && !row.metadata->is_null()) return;
    if (!row.metadata || row.metadata->is_null()) row.metadata = model::Json::object();
    (*row.metadata)[kKey] = server.metadata->at(kKey);
}

bool passed_over(const model::Node& server, std::int64_t held) {
    std::vector<std::int64_t> stamps = of(server);
    if (stamps.empty() || held == server.updated_timestamp) return false;
    if (std::find(stamps.begin(), stamps.end(), held) != stamps.end()) return false;
    return held > *std::min_element(stamps.begin(), stamps.end());
}

bool mark_origin(model::Node& node, std::string_view provisional_id) {
    if (node.metadata && !node.metadata->is_object() && !node.metadata->is_null()) return false;
    if (!node.metadata || node.metadata->is_null()) node.metadata = model::Json::object();
    (*node.metadata)[kOriginKey] = std::string(provisional_id);
    return true;
}

std::string origin_of(const model::Node& node) {
    if (!node.metadata || !node.metadata->is_object()) return {};
    auto origin = node.metadata->find(kOriginKey);
    if (origin == node.metadata->end() || !origin->is_string()) return {};
    return origin->get<std::string>();
}

void drop_origin(model::Node& node) {
    if (!node.metadata || !node.metadata->is_object()) return;
    node.metadata->erase(kOriginKey);
}

}  // namespace velmar_core::lineage
