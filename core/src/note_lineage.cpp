/*
 * Reads and writes the marks that a note's metadata carries about its own history, and judges from
 * them whether a server version was made without sight of the one held here. An update gets its
 * lineage and a new write mark from for_update, and take later copies the server's marks into the
 * local row. passed_over then compares the two sides. Metadata that is neither an object nor null
 * is left as it is throughout.
 */
#include "note_lineage.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "velmar_core/random.hpp"

namespace velmar_core::lineage {

namespace {

// The three keys are stored in the notes themselves, so under another name the marks already
// written would no longer be found.
constexpr const char* kKey = "sync_lineage";
// Enough for the versions a device offline for a while may have missed; a few hundred bytes.
constexpr std::size_t kKept = 16;
constexpr const char* kOriginKey = "sync_origin";
constexpr const char* kWriteKey = "sync_write";

// Sixteen hex digits: enough that two writes of one note never draw the same.
std::string fresh_mark() { return random_hex(8); }

// The row takes the server's value of `key`, or its absence.
void take_key(model::Node& row, const model::Node& server, const char* key) {
    const bool server_has =
        server.metadata && server.metadata->is_object() && server.metadata->contains(key);
    if (!server_has) {
        if (row.metadata && row.metadata->is_object()) row.metadata->erase(key);
        return;
    }
    // Metadata of another type has no place for a key and is kept rather than overwritten.
    if (row.metadata && !row.metadata->is_object() && !row.metadata->is_null()) return;
    if (!row.metadata || row.metadata->is_null()) row.metadata = model::Json::object();
    (*row.metadata)[key] = server.metadata->at(key);
}

}  // namespace

// A mark that is not a string reads as no mark.
std::string write_mark(const model::Node& node) {
    if (!node.metadata || !node.metadata->is_object()) return {};
    auto mark = node.metadata->find(kWriteKey);
    if (mark == node.metadata->end() || !mark->is_string()) return {};
    return mark->get<std::string>();
}

std::vector<std::int64_t> of(const model::Node& node) {
    std::vector<std::int64_t> stamps;
    if (!node.metadata || !node.metadata->is_object()) return stamps;
    auto list = node.metadata->find(kKey);
    if (list == node.metadata->end() || !list->is_array()) return stamps;
    // Entries that are not integers are skipped, and the rest of the list still counts.
    for (const auto& stamp : *list)
        if (stamp.is_number_integer()) stamps.push_back(stamp.get<std::int64_t>());
    return stamps;
}

model::Node for_update(const model::Node& note, std::int64_t base) {
    model::Node sent = note;
    if (sent.metadata && !sent.metadata->is_object() && !sent.metadata->is_null()) return sent;
    std::vector<std::int64_t> stamps = of(note);
    // Removing the base first keeps it from being listed twice: base 30 over [20, 10] gives [30,
    // 20, 10], and base 20 over the same list gives [20, 10] again.
    stamps.erase(std::remove(stamps.begin(), stamps.end(), base), stamps.end());
    stamps.insert(stamps.begin(), base);
    // The newest stamps stand in front, so the cut drops the oldest.
    if (stamps.size() > kKept) stamps.resize(kKept);
    if (!sent.metadata || sent.metadata->is_null()) sent.metadata = model::Json::object();
    (*sent.metadata)[kKey] = stamps;
    (*sent.metadata)[kWriteKey] = fresh_mark();
    return sent;
}

// Leaves the other metadata alone, the origin mark included.
void drop(model::Node& node) {
    if (!node.metadata || !node.metadata->is_object()) return;
    node.metadata->erase(kKey);
    node.metadata->erase(kWriteKey);
}

void take(model::Node& row, const model::Node& server) {
    take_key(row, server, kKey);
    take_key(row, server, kWriteKey);
}

// With differing marks and a server lineage of [20, 10], a held stamp of 15 was passed over, 20
// was seen, and 5 is too old to judge and gives false.
bool passed_over(const model::Node& server, const model::Node& held, std::int64_t held_stamp) {
    std::vector<std::int64_t> stamps = of(server);
    if (stamps.empty() || held_stamp == server.updated_timestamp) return false;
    // Written by one that found the held version and kept its metadata; also two versions that
    // both lack a mark, since neither tells a write of its own.
    if (write_mark(server) == write_mark(held)) return false;
    if (std::find(stamps.begin(), stamps.end(), held_stamp) != stamps.end()) return false;
    // The minimum is searched for, so the answer does not depend on the list's order. The list is
    // known not to be empty here.
    return held_stamp > *std::min_element(stamps.begin(), stamps.end());
}

// An origin mark that is already there is replaced.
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
