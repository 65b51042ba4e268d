/*
 * Keeps, for each node, a short list of hashes of the texts whose push went unanswered, stored as
 * one state value in the database. may_have_landed tells whether a failure belongs here,
 * remember_unanswered_push adds the text, and take_landed_push later looks for the server's text
 * in the list and removes it. Both go through remembered and keep, which read and write the whole
 * list.
 */
#include "sync_unanswered.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "velmar_core/random.hpp"

namespace velmar_core::sync {

namespace {

// A few pushes per node at most go unanswered in a row; older ones have long landed or never
// will.
constexpr std::size_t kKeptPerNode = 8;

std::string state_key(const model::Node& node) { return "unanswered:" + node.id; }

// A node without content hashes like one with an empty text. If the digest fails the result is an
// empty string, which callers have to treat as no hash.
std::string text_hash(const model::Node& node) {
    const std::string& text = node.content ? *node.content : std::string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return hex(std::span<const unsigned char>(digest, length));
}

Result<std::vector<std::string>> remembered(const db::Db& db, const model::Node& node) {
    VTRY_ASSIGN(std::optional<std::string> value, db.get_state(state_key(node)));
    std::vector<std::string> hashes;
    // A missing value reads as an empty string and so gives an empty list. Extraction splits at
    // white space and keeps the stored order, oldest first.
    std::istringstream words(value.value_or(""));
    for (std::string hash; words >> hash;) hashes.push_back(hash);
    return hashes;
}

// Replaces the whole value. An empty list is stored as an empty string, which remembered reads
// back as no hashes.
Status keep(const db::Db& db, const model::Node& node, const std::vector<std::string>& hashes) {
    std::string value;
    for (const std::string& hash : hashes) value += (value.empty() ? "" : " ") + hash;
    return db.set_state(state_key(node), value);
}

}  // namespace

bool may_have_landed(const error::Error& error) {
    const error::NetworkError* network = error.network_error();
    if (!network) return false;
    return network->kind == error::NetworkKind::Timeout ||
           network->kind == error::NetworkKind::Request ||
           network->kind == error::NetworkKind::Body;
}

Status remember_unanswered_push(const db::Db& db, const model::Node& pushed) {
    std::string hash = text_hash(pushed);
    if (hash.empty()) return {};
    VTRY_ASSIGN(std::vector<std::string> hashes, remembered(db, pushed));
    // A text pushed again moves to the end as the newest and takes up one place, not two.
    hashes.erase(std::remove(hashes.begin(), hashes.end(), hash), hashes.end());
    hashes.push_back(std::move(hash));
    // With nine hashes the first one, the oldest, is dropped.
    if (hashes.size() > kKeptPerNode)
        hashes.erase(hashes.begin(), hashes.end() - static_cast<std::ptrdiff_t>(kKeptPerNode));
    return keep(db, pushed, hashes);
}

Result<bool> take_landed_push(const db::Db& db, const model::Node& server) {
    VTRY_ASSIGN(std::vector<std::string> hashes, remembered(db, server));
    if (hashes.empty()) return false;
    // If hashing the server's text failed, the empty string matches nothing, because the words
    // read by remembered are not empty.
    auto found = std::find(hashes.begin(), hashes.end(), text_hash(server));
    if (found == hashes.end()) return false;
    // Only the matching hash goes: after unanswered pushes A and B, the arrival of A leaves B to
    // be recognised later.
    hashes.erase(found);
    // Stored before true is returned, so a failed write reaches the caller as an error and not as
    // a landed push.
    VTRY(keep(db, server, hashes));
    return true;
}

}  // namespace velmar_core::sync
