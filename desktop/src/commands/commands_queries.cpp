/*
 * Answers the page's questions about tags, search, links, activity, held notes, addresses and the
 * file text index. Handlers that use the store read and check their arguments before taking the
 * current session, so a malformed request fails without touching it. Result lists go out through
 * one shared JSON writer, and limits pass through one helper that applies a default and a cap. The
 * computer's name is the one answer that needs no session.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/state.hpp"
#include "platform/computer_name.hpp"
#include "router/commands.hpp"

namespace velmar_lib {

using Json = nlohmann::json;
using velmar_core::Result;

namespace {

// A record list as the page reads it: the store writes each record's JSON once, by its own rules.
template <class T>
JsonAnswer as_json(const T& records) {
    using velmar_core::db::to_json_text;
    // The using declaration above lets this unqualified call find the store's overloads even when
    // T is a standard container or another type from outside that namespace.
    return JsonAnswer::written(to_json_text(records));
}

// {"id", "html", "stamp"}: a held note's server HTML, rendered from its text at that stamp.
Result<velmar_core::db::PreparedNote> prepared_note(const Json& value) {
    using velmar_core::error::Error;
    // Run on each item of release_held's list. The three fields are checked before the record is
    // built, because get would throw on a wrong type.
    if (!value.is_object()) return Error::json("invalid type: expected struct PreparedNote");
    auto id = value.find("id");
    auto html = value.find("html");
    auto stamp = value.find("stamp");
    // A field of the wrong type is reported with the same words as an absent one.
    if (id == value.end() || !id->is_string()) return Error::json("missing field `id`");
    if (html == value.end() || !html->is_string()) return Error::json("missing field `html`");
    // A number written as 3.0 is a float to nlohmann and is refused; 3 passes.
    if (stamp == value.end() || !stamp->is_number_integer())
        return Error::json("invalid type for `stamp`, expected an integer");
    return velmar_core::db::PreparedNote{id->get<std::string>(), html->get<std::string>(),
                                         stamp->get<std::int64_t>()};
}

// Absent or null gives the default; a larger limit is cut to the cap; 0 stays 0.
std::uint64_t effective_limit(std::optional<std::uint64_t> given, std::uint64_t fallback,
                              std::uint64_t cap) {
    // With a default of 100 and a cap of 500, an absent limit gives 100, 900 gives 500 and 0 gives
    // 0. The default itself is not cut, so callers must pass one within the cap.
    return given ? std::min(*given, cap) : fallback;
}

// A stamp of a span's bound: an integer within the store's range.
Result<std::int64_t> stamp(const Json& value) {
    // nlohmann keeps a parsed integer that is not negative as unsigned. Without the second test
    // 9223372036854775808, one above the signed maximum, would turn negative in the conversion.
    // Negative integers are held as signed and skip that test.
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX))
        return velmar_core::error::Error::json("invalid type: expected i64");
    return value.get<std::int64_t>();
}

// A quarter's days and a week's: far more is a page's fault, not a view.
constexpr std::size_t kMaxTallyBounds = 400;

// Sends null for an absent value, so the page can tell it from an empty string.
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace

void register_query_commands(Registry& reg) {
    reg.on("rename_tag", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string from, a.text("from"));
        VTRY_ASSIGN(std::string to, a.text("to"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY_ASSIGN(velmar_core::db::RetagReport report, session->db().retag(from, to));
        return JsonAnswer::written(report.to_json_text());
    });
    reg.on("delete_tag", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string name, a.text("name"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        // Deleting uses the same call as renaming, only without a new name, so both commands
        // answer with the same kind of report.
        VTRY_ASSIGN(velmar_core::db::RetagReport report, session->db().retag(name, std::nullopt));
        return JsonAnswer::written(report.to_json_text());
    });
    reg.on("search_nodes", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string query, a.text("query"));
        VTRY_ASSIGN(std::optional<std::uint64_t> limit, a.opt_u64("limit"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        // 100 hits unless the page asks otherwise, and 500 at most.
        VTRY_ASSIGN(auto hits, session->db().search(query, effective_limit(limit, 100, 500)));
        return as_json(hits);
    });
    reg.on("backlinks", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string id, a.text("id"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY_ASSIGN(auto links, session->db().backlinks(id));
        return as_json(links);
    });
    reg.on("link_graph", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY_ASSIGN(auto graph, session->db().link_graph());
        return as_json(graph);
    });
    reg.on("activity", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::optional<std::int64_t> since, a.opt_i64("since"));
        VTRY_ASSIGN(std::optional<std::uint64_t> limit, a.opt_u64("limit"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        // The store takes a signed limit here. The cap of 5000 is applied before the cast, so the
        // value cannot overflow.
        auto effective = static_cast<std::int64_t>(effective_limit(limit, 500, 5000));
        // An absent start becomes 0.
        VTRY_ASSIGN(auto entries, session->db().activity(since.value_or(0), effective));
        return as_json(entries);
    });
    reg.on("activity_tally", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        // Each bound goes through stamp, so one bad item fails the whole request.
        VTRY_ASSIGN(std::vector<std::int64_t> bounds, a.record_list("bounds", &stamp));
        // 400 bounds pass and 401 are refused, before the store does any work.
        if (bounds.size() > kMaxTallyBounds)
            return velmar_core::error::Error::message("bounds: at most " +
                                                      std::to_string(kMaxTallyBounds) + " stamps");
        // Equal neighbours are allowed: 10, 20, 20 passes, while 20, 10 is refused. An empty list
        // passes as well.
        if (!std::is_sorted(bounds.begin(), bounds.end()))
            return velmar_core::error::Error::message("bounds: stamps must ascend");
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY_ASSIGN(auto tallies, session->db().activity_tallies(bounds));
        return as_json(tallies);
    });
    reg.on("stats", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY_ASSIGN(velmar_core::db::Stats stats, session->db().stats());
        return JsonAnswer::written(stats.to_json_text());
    });

    reg.on("held_notes", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY_ASSIGN(std::vector<std::string> ids, session->db().held_ids());
        return Json(ids);
    });
    // `compiled` carries the HTML the page rendered: written with the release, without a stamp.
    reg.on("release_held", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::vector<std::string> ids, a.text_list("ids"));
        std::vector<velmar_core::db::PreparedNote> prepared;
        // Looked up first because the list is optional: an absent or null value leaves prepared
        // empty, while a value of another shape goes to record_list to be judged.
        VTRY_ASSIGN(const Json* compiled, a.find("compiled"));
        if (compiled != nullptr && !compiled->is_null()) {
            VTRY_ASSIGN(prepared, a.record_list("compiled", &prepared_note));
        }
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        // The prepared HTML goes in before the ids are released, and a failure here ends the
        // handler with release_held not called. The call is made for an empty list too. The two
        // lists are not compared with each other here.
        VTRY(session->db().release_prepared(prepared));
        VTRY(session->db().release_held(ids));
        return Json(nullptr);
    });
    reg.on("file_usage", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY_ASSIGN(auto usage, session->db().file_usage());
        // Made an object explicitly, since a default Json value is null: with no files in use the
        // page still gets an empty object.
        Json out = Json::object();
        // Each file becomes a key with its notes as the value. The notes are moved out, so usage
        // must not be read after this loop.
        for (auto& [file, notes] : usage) out[file] = std::move(notes);
        return out;
    });
    reg.on("storage_base", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY_ASSIGN(std::optional<std::string> base, session->db().storage_base());
        return optional_text(base);
    });
    reg.on("set_storage_base", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::optional<std::string> address, a.opt_text("address"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        // The page gets the base the store returned, which it should show in place of the text it
        // sent. An absent address is passed on as absent.
        VTRY_ASSIGN(std::optional<std::string> base, session->db().set_storage_base(address));
        return optional_text(base);
    });
    reg.on("web_base", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY_ASSIGN(std::optional<std::string> base, session->db().web_base());
        return optional_text(base);
    });
    reg.on("set_web_base", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::optional<std::string> address, a.opt_text("address"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        // Follows the same pattern as set_storage_base: the store's value is the answer, or null.
        VTRY_ASSIGN(std::optional<std::string> base, session->db().set_web_base(address));
        return optional_text(base);
    });

    // Reports the index without advancing it; index_step answers with the same record, so the page
    // can follow progress from either.
    reg.on("index_state", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY_ASSIGN(velmar_core::db::IndexState state, session->db().index_state());
        return JsonAnswer::written(state.to_json_text());
    });
    // On a worker of the async pool: the store extracts each file outside its lock.
    reg.on("index_step", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        // The default is 8 and the cap 40, far lower than for the searches, because files are
        // extracted during the call and a higher limit would make one step run longer.
        VTRY_ASSIGN(std::optional<std::uint64_t> limit, a.opt_u64("limit"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY_ASSIGN(velmar_core::db::IndexState state,
                    session->db().index_step(effective_limit(limit, 8, 40)));
        return JsonAnswer::written(state.to_json_text());
    });
    reg.on("index_put", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string id, a.text("id"));
        VTRY_ASSIGN(std::string version, a.text("version"));
        // An absent list and an empty one stay distinct up to the store: the first arrives as no
        // value, the second as a list without pages.
        VTRY_ASSIGN(std::optional<std::vector<std::string>> pages, a.opt_text_list("pages"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY(session->db().index_put(id, version, pages));
        return Json(nullptr);
    });
    reg.on("index_reset", [](Ctx& ctx, const args::Args&) -> Result<JsonAnswer> {
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        VTRY(session->db().index_reset());
        return Json(nullptr);
    });
    reg.on("search_file_text", [](Ctx& ctx, const args::Args& a) -> Result<JsonAnswer> {
        VTRY_ASSIGN(std::string query, a.text("query"));
        VTRY_ASSIGN(std::optional<std::uint64_t> limit, a.opt_u64("limit"));
        VTRY_ASSIGN(SharedSession session, current(ctx.state));
        // The default is 50 and the cap 200, so a request for 1000 hits is cut to 200.
        VTRY_ASSIGN(auto hits, session->db().search_files(query, effective_limit(limit, 50, 200)));
        return as_json(hits);
    });

    // Uses neither the context nor the arguments, so it also answers when there is no current
    // session.
    reg.on("computer_name", [](Ctx&, const args::Args&) -> Result<JsonAnswer> {
        return Json(computer_name::get());
    });
}

}  // namespace velmar_lib
