#pragma once

// Pure helpers for attached files (nodes of role 4): names, MIME types and the two addresses a
// note may use for a file, the placeholder and the public one. Nothing here touches the
// database, the network, the file system or the clock.
//
// Texts follow the rules of velmar_core/text.hpp; lower-casing of type extensions and MIME
// types changes only A to Z.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "velmar_core/model.hpp"

namespace velmar_core::resource {

// ---- names (results are copies; none of these fails)

// The name without the bidirectional controls (U+202A to U+202E, U+2066 to U+2069), which make
// a name show in another order than it is: "Счёт\u202Efdp.jar" shows as "Счётraj.pdf".
std::string without_bidi_controls(std::string_view name);
// The title to show: the node's name, or its fuller form kept in `content` or "original_path";
// without bidirectional controls.
std::string file_title(const model::Node& node);
// The extension as written (case kept): empty without a dot, for a leading dot, for more than
// 8 bytes after the dot or for white space in them.
std::string file_ext(std::string_view name);
// The longest run of whole characters from the start that fits in `limit` bytes.
std::string clip_name(std::string_view name, std::size_t limit);
// A name safe for the user's disk: no separators, control characters or bidirectional controls,
// no leading dots, never empty, at most 120 characters.
std::string safe_filename(std::string_view name);
// The name under which the file storage keeps the bytes.
std::optional<std::string> stored_name(const model::Node& node);

// ---- MIME types

// The type guessed from the name's type extension, "application/octet-stream" when unknown.
std::string_view guess_mime(std::string_view name);
// The type to send: the guess when it is specific, else the given type normalised.
std::string effective_mime(std::string_view name, std::string_view given);
// Whether the notes server takes a file of this type (case-sensitive).
bool accepts(std::string_view name, std::string_view mime);

// What an attach (and an import) may add to a storage. The server's rules (decimal megabytes,
// its list of types) bind only what goes to a server; the local storage keeps any type up to a
// bound of its own, since a file travels to the database as one body in memory.
inline constexpr std::uint64_t kMaxServerFileBytes = 20'000'000;
inline constexpr std::uint64_t kMaxLocalFileBytes = 100'000'000;
inline std::uint64_t max_file_bytes(bool local_storage) {
    return local_storage ? kMaxLocalFileBytes : kMaxServerFileBytes;
}
inline bool storage_accepts(bool local_storage, std::string_view name, std::string_view mime) {
    return local_storage || accepts(name, mime);
}
// Further types to try, in order, when the server refused the first one.
std::span<const std::string_view> mime_fallbacks(std::string_view name);
// Whether a server's error text refuses the file's type.
bool is_type_refusal(std::string_view error_text);

// ---- addresses

// A reserved pseudo-host (RFC 2606 ".invalid"), so a placeholder can never reach a real server.
// The front end recognises the same text.
inline constexpr std::string_view PLACEHOLDER_PREFIX = "https://velmar-f.invalid/";
static_assert(PLACEHOLDER_PREFIX.size() == 25);

std::string placeholder_url(std::string_view id);
// The file id of a placeholder address; whatever follows from the first "?" or "#" is ignored.
std::optional<std::string> placeholder_id(std::string_view text);
// base + user id + "/" + stored name; none without an owner or a stored name.
std::optional<std::string> public_url(std::string_view base, const model::Node& node);
// An http(s) address without white space, with exactly one final "/"; none when refused.
std::optional<std::string> normalize_base(std::string_view text);
// Where to look for a server's file storage, in the order to try.
std::vector<std::string> storage_candidates(std::string_view server_address);

struct FoundUrl {
    std::size_t pos = 0;
    std::string url;
    bool operator==(const FoundUrl&) const = default;
};
// The http:// and https:// addresses in a text, in text order.
std::vector<FoundUrl> urls_at(std::string_view text);
std::vector<std::string> urls_in(std::string_view text);

// Maps an address found in a note back to the file it points at.
struct FileIndex {
    std::unordered_set<std::string> ids;
    // "{user_id}/{stored name}" -> file id
    std::unordered_map<std::string, std::string> by_path;

    // Takes every given node as a file.
    template <class Range>
    static FileIndex of_files(const Range& nodes) {
        FileIndex index;
        for (const auto& n : nodes) index.add(node_of(n));
        return index;
    }
    // Keeps only the nodes of role 4.
    template <class Range>
    static FileIndex of_nodes(const Range& nodes) {
        FileIndex index;
        for (const auto& n : nodes)
            if (node_of(n).role == model::role::resource) index.add(node_of(n));
        return index;
    }

    // A later node with the same path replaces an earlier one.
    void add(const model::Node& file);
    std::optional<std::string> lookup(std::string_view address) const;

private:
    static const model::Node& node_of(const model::Node& n) { return n; }
    static const model::Node& node_of(const model::LocalNode& n) { return n.node; }
};

}  // namespace velmar_core::resource
