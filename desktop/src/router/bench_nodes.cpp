/*
 * Builds `count` made-up nodes in memory, without using the context, and answers them as one JSON
 * array, which is empty for 0.
 */
#include "router/bench_nodes.hpp"

#include <string>

namespace velmar_lib {

velmar_core::Result<Reply> bench_nodes(Ctx&, const args::Args& a) {
    VTRY_ASSIGN(std::uint64_t count, a.u64("count"));
    nlohmann::json nodes = nlohmann::json::array();
    for (std::uint64_t i = 0; i < count; ++i) {
        // The first node is the parent of the others: a count of 3 gives local-100000 to
        // local-100002, the last two under local-100000.
        std::string id = "local-" + std::to_string(100000 + i);
        nodes.push_back(
            {{"id", id},
             {"parent_id", i == 0 ? nlohmann::json(nullptr) : nlohmann::json("local-100000")},
             {"name", "Заметка номер " + std::to_string(i)},
             {"role", 3},
             {"content", std::string(400, 'x')},
             {"content_compiled", nullptr},
             {"tags", {"работа", "idea"}},
             {"order", i},
             {"updated_timestamp", 1765800000000 + i},
             {"dirty", false},
             {"content_loaded", true}});
    }
    return Reply(JsonAnswer(nodes));
}

}  // namespace velmar_lib
