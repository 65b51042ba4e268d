// Reads arbitrary bytes as a node list and as a single-node answer, in place and as a tree: both
// readers must take the same bodies and give the same rows, or refuse them in the same words.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api_node_reader.hpp"
#include "support/tree_node_reader.hpp"

namespace api = velmar_core::api;

namespace {

[[noreturn]] void disagree(const char* what, const std::string& body) {
    std::fprintf(stderr, "readers disagree (%s) on %zu bytes\n", what, body.size());
    std::abort();
}

template <class A, class B>
void same_outcome(const A& in_place, const B& tree, const char* what, const std::string& body) {
    if (in_place.ok() != tree.ok()) disagree(what, body);
    if (tree.ok()) return;
    if (in_place.error().kind() != tree.error().kind() ||
        in_place.error().to_string() != tree.error().to_string())
        disagree(what, body);
}

// Which rows the caller wants matters: a row only checked must be refused as a built one is.
void check_list(const std::string& body, const api::WantNode& want, bool built_when_wanted) {
    const auto tree = velmar_test::tree_read_list(body);
    std::string in_place = body;
    const auto rows = api::read_node_list(in_place, want);
    same_outcome(rows, tree, "list", body);
    if (!tree.ok()) return;
    if (rows->size() != tree->size()) disagree("row count", body);
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const auto& row = (*rows)[i];
        const auto& node = (*tree)[i];
        if (row.id != node.id || row.updated_timestamp != node.updated_timestamp)
            disagree("row key", body);
        const bool wanted = want(node.id, node.updated_timestamp);
        if (!row.node != !(wanted && built_when_wanted)) disagree("row built", body);
        if (row.node && !(*row.node == node)) disagree("row fields", body);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    check_list(
        body, [](std::string_view, std::int64_t) { return true; }, true);
    check_list(
        body, [](std::string_view, std::int64_t) { return false; }, false);
    check_list(
        body, [](std::string_view id, std::int64_t) { return id.size() % 2 == 1; }, true);

    const auto tree = velmar_test::tree_read_node(body);
    std::string in_place = body;
    const auto node = api::read_node_answer(in_place);
    same_outcome(node, tree, "node", body);
    if (tree.ok() && !(*node == *tree)) disagree("node fields", body);
    return 0;
}
