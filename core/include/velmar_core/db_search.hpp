#pragma once

// Note search over the full-text index, backlinks ("#<id>" references) and the link graph.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmar_core/db_part.hpp"

namespace velmar_core::db {

// Highlighted spans in snippets and contexts run from U+0001 to U+0002; cut text shows "…".
struct SearchHit {
    std::string id;
    std::string snippet;
    double score = 0;  // weighted BM25; lower is better
    std::string to_json_text() const;
    bool operator==(const SearchHit&) const = default;
};

struct Backlink {
    std::string id;  // the referring note
    std::uint64_t count = 0;
    std::string context;  // around the first counted reference
    std::string to_json_text() const;
    bool operator==(const Backlink&) const = default;
};

// (from note id, to note id)
using Link = std::pair<std::string, std::string>;

// Every link between live notes, each pair once, in the order the notes were read. Each note id
// is held once and a link is two indices into them: at tens of thousands of notes a pair of
// strings per link costs tens of megabytes of fresh pages on every call.
class LinkGraph {
public:
    using Pair = std::pair<std::uint32_t, std::uint32_t>;  // (from, to) as indices of `id`

    LinkGraph() = default;
    // `id_starts` holds where each id begins in `id_bytes`, in order.
    LinkGraph(std::string id_bytes, std::vector<std::size_t> id_starts, std::vector<Pair> links)
        : id_bytes_(std::move(id_bytes)),
          id_starts_(std::move(id_starts)),
          links_(std::move(links)) {}

    std::size_t size() const { return links_.size(); }
    const std::vector<Pair>& links() const { return links_; }
    std::string_view id(std::uint32_t index) const;
    std::pair<std::string_view, std::string_view> link(std::size_t n) const {
        return {id(links_[n].first), id(links_[n].second)};
    }
    // The links as pairs of their own strings.
    std::vector<Link> pairs() const;

private:
    std::string id_bytes_;
    std::vector<std::size_t> id_starts_;
    std::vector<Pair> links_;
};

// The FTS5 query for a search text: every word quoted, the last one as a prefix; none when the
// text holds no letter or digit. Words hold letters and digits only, so no text of the user can
// change the query's structure.
std::optional<std::string> fts_query(std::string_view text);

std::string to_json_text(const std::vector<SearchHit>& hits);
std::string to_json_text(const std::vector<Backlink>& links);
std::string to_json_text(const std::vector<Link>& graph);
std::string to_json_text(const LinkGraph& graph);

// Search, backlinks and link graph (sources in db_search.cpp).
class DbSearch : protected DbPart<DbSearch> {
public:
    // The best-ranked live nodes of any role, best first.
    Result<std::vector<SearchHit>> search(std::string_view text, std::uint64_t limit) const;
    // Live notes that refer to the node with "#<id>", most recently changed first.
    Result<std::vector<Backlink>> backlinks(std::string_view id) const;
    // Every link between live notes, each pair once.
    Result<LinkGraph> link_graph() const;

protected:
    DbSearch() = default;

private:
    friend class DbPart<DbSearch>;
};

}  // namespace velmar_core::db
