#include "commands/nodes.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "commands/node_patch.hpp"
#include "router/args.hpp"
#include "support/must.hpp"
#include "support/temp_dir.hpp"
#include "velmar_core/db.hpp"
#include "velmar_core/session.hpp"

namespace fs = std::filesystem;
using velmar_core::model::Json;
using velmar_core::model::NewNode;
using velmar_lib::AppState;
using velmar_lib::NodePatch;
using velmar_test::must;
using velmar_test::TempDir;

namespace {

std::string refusal(const Json& patch) {
    auto read = NodePatch::deserialize(patch);
    if (read.ok()) return "(accepted)";
    const auto* js = read.error().json_error();
    return js ? js->message : read.error().to_string();
}

class NodesTest : public ::testing::Test {
protected:
    void SetUp() override {
        state.session.set(
            {must(velmar_core::session::Session::open_local(dir / "n.db", {})), "local"});
    }
    void TearDown() override { velmar_core::db::set_test_clock(std::nullopt); }
    const velmar_core::db::Db& db() { return state.session.get().session->db(); }
    velmar_core::model::LocalNode make(const std::string& name, std::int64_t role,
                                       std::optional<std::string> parent = {}) {
        NewNode fresh;
        fresh.name = name;
        fresh.role = role;
        fresh.parent_id = parent;
        fresh.content = "text of " + name;
        fresh.content_compiled = "<p>text of " + name + "</p>";
        fresh.description = "about " + name;
        return must(velmar_lib::create_node(state, fresh));
    }
    velmar_core::model::LocalNode update(const std::string& id, const Json& patch) {
        return must(velmar_lib::update_node(state, id, must(NodePatch::deserialize(patch))));
    }

    TempDir dir;
    AppState state;
};

}  // namespace

TEST(NodePatchReader, RefusesValuesOfTheWrongForm) {
    struct Case {
        Json patch;
        const char* expected;
    };
    const Case cases[] = {
        {Json::object(), "(accepted)"},
        {Json{{"name", "x"}, {"unknown", 5}}, "(accepted)"},
        {Json{{"name", nullptr}, {"metadata", nullptr}}, "(accepted)"},
        {Json{{"color", -7}}, "(accepted)"},
        {Json{{"access", 9223372036854775807LL}}, "(accepted)"},
        {Json::array({"only a name"}), "(accepted)"},
        {Json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3}),
         "(accepted)"},
        {Json{{"name", 5}}, "invalid type: integer `5`, expected a string"},
        {Json{{"tags", true}}, "invalid type: boolean `true`, expected a string"},
        {Json{{"color", 1.5}}, "invalid type: floating point `1.5`, expected i64"},
        {Json{{"color", "red"}}, "invalid type: string \"red\", expected i64"},
        {Json{{"access", 9223372036854775808ULL}},
         "invalid value: integer `9223372036854775808`, expected i64"},
        {Json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
         "invalid length 10, expected fewer elements in array"},
        {Json("text"), "invalid type: string \"text\", expected struct NodePatch"},
        {Json(nullptr), "invalid type: null, expected struct NodePatch"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.patch), c.expected) << c.patch.dump();
}

TEST(NodePatchReader, RefusalIsTheCommandLayersArgumentError) {
    auto args = must(velmar_lib::args::Args::parse("update_node", R"({"id":"a","patch":[1]})"));
    auto patch = args.record("patch", &NodePatch::deserialize);
    ASSERT_FALSE(patch.ok());
    EXPECT_EQ(patch.error().to_string(),
              "invalid args `patch` for command `update_node`: invalid type: integer `1`, "
              "expected a string");
}

TEST_F(NodesTest, PatchFieldsFollowTheirRules) {
    auto note = make("a", velmar_core::model::role::document);
    update(note.node.id, Json{{"metadata", {{"kanban", {1, 2}}}}, {"tags", "x"}});
    struct Case {
        Json patch;
        std::function<void(const velmar_core::model::Node&)> check;
    };
    const Case cases[] = {
        {Json{{"content", ""}}, [](auto& n) { EXPECT_EQ(n.content, ""); }},
        {Json{{"description", ""}}, [](auto& n) { EXPECT_EQ(n.description, std::nullopt); }},
        {Json{{"tags", ""}}, [](auto& n) { EXPECT_EQ(n.tags, std::nullopt); }},
        {Json{{"name", ""}}, [](auto& n) { EXPECT_EQ(n.name, ""); }},
        {Json{{"color", -5}}, [](auto& n) { EXPECT_EQ(n.color, -1); }},
        {Json{{"color", 3}}, [](auto& n) { EXPECT_EQ(n.color, 3); }},
        {Json{{"metadata", {{"favorite", true}}}},
         [](auto& n) {
             EXPECT_EQ(n.metadata, (Json{{"favorite", true}}));
         }},
        {Json{{"accessibility", 2}, {"access", -4}},
         [](auto& n) {
             EXPECT_EQ(n.accessibility, 2);
             EXPECT_EQ(n.access, -4);
         }},
        {Json::array({"renamed"}),
         [](auto& n) {
             EXPECT_EQ(n.name, "renamed");
             EXPECT_EQ(n.content, "");
             EXPECT_EQ(n.color, 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch.dump());
        update(note.node.id, c.patch);
        c.check(must(velmar_lib::get_node(state, note.node.id))->node);
    }
    // Absent and null leave a field alone.
    update(note.node.id, Json{{"description", "kept"}});
    update(note.node.id, Json{{"description", nullptr}});
    update(note.node.id, Json::object());
    EXPECT_EQ(must(velmar_lib::get_node(state, note.node.id))->node.description, "kept");
}

TEST_F(NodesTest, UpdatesInOneMillisecondStillRaiseTheStamp) {
    auto note = make("a", velmar_core::model::role::document);
    velmar_core::db::set_test_clock(note.node.updated_timestamp + 5);
    const auto first = update(note.node.id, Json{{"content", "1"}});
    const auto second = update(note.node.id, Json{{"content", "2"}});
    EXPECT_EQ(first.node.updated_timestamp, note.node.updated_timestamp + 5);
    EXPECT_EQ(second.node.updated_timestamp, first.node.updated_timestamp + 1);
    EXPECT_TRUE(second.dirty);
    EXPECT_TRUE(second.content_loaded);
    // Clock set back: the stamp still grows.
    velmar_core::db::set_test_clock(1000);
    EXPECT_EQ(update(note.node.id, Json::object()).node.updated_timestamp,
              second.node.updated_timestamp + 1);
}

TEST_F(NodesTest, EditsFoldIntoOneActivityEntry) {
    auto note = make("a", velmar_core::model::role::document);
    update(note.node.id, Json{{"content", "1"}});
    auto entries = must(db().activity(std::nullopt, 10));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, "create") << "an edit right after the create adds nothing";

    auto other = make("b", velmar_core::model::role::document);
    velmar_core::db::set_test_clock(other.node.updated_timestamp + 2'000'000);
    update(other.node.id, Json{{"content", "1"}});
    velmar_core::db::set_test_clock(other.node.updated_timestamp + 2'100'000);
    update(other.node.id, Json{{"name", "b2"}});
    entries = must(db().activity(std::nullopt, 10));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].kind, "edit");
    EXPECT_EQ(entries[0].ts, other.node.updated_timestamp + 2'100'000);
    EXPECT_EQ(entries[0].name, "b2");
}

TEST_F(NodesTest, UpdateFollowsAnAliasAndRefusesDeletionMarks) {
    auto note = make("a", velmar_core::model::role::document);
    must(db().replace_id(note.node.id, "123456789012345"));
    const auto updated = update(note.node.id, Json{{"name", "moved id"}});
    EXPECT_EQ(updated.node.id, "123456789012345");
    EXPECT_EQ(updated.node.name, "moved id");

    // A node the server knows becomes a deletion mark.
    velmar_core::model::Node server = updated.node;
    server.updated_timestamp += 10;
    must(db().store_remote(server, true));
    must(velmar_lib::delete_node(state, "123456789012345"));
    ASSERT_TRUE(must(velmar_lib::get_node(state, "123456789012345"))->deleted);
    auto refused = velmar_lib::update_node(state, "123456789012345", NodePatch{});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), "not found: 123456789012345");
    EXPECT_EQ(must(velmar_lib::get_node(state, "nope")), std::nullopt);
}

// The last sync said the user may only view this node: an edit is refused, and nothing changes.
TEST_F(NodesTest, UpdateOfANodeSharedForViewingIsRefused) {
    auto note = make("shared", velmar_core::model::role::document);
    auto other = make("other", velmar_core::model::role::document);
    must(db().set_state("shared_levels", Json{{note.node.id, 1}, {other.node.id, 2}}.dump()));
    auto refused = velmar_lib::update_node(state, note.node.id,
                                           must(NodePatch::deserialize(Json{{"content", "x"}})));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(),
              "Эта заметка открыта вам только для просмотра: изменения не сохранены");
    EXPECT_EQ(must(db().get(note.node.id))->node.content, "text of shared");
    EXPECT_EQ(update(other.node.id, Json{{"content", "edited"}}).node.content, "edited");
}

template <class T>
velmar_core::Status status_of(velmar_core::Result<T> result) {
    if (result.ok()) return {};
    return std::move(result).error();
}

// Whatever else would change a node shared for viewing, or put something into one, is refused
// the same way and leaves the store as it was; the edit level allows each of them.
TEST_F(NodesTest, EveryChangeOfANodeSharedForViewingIsRefused) {
    auto viewed = make("viewed", velmar_core::model::role::workspace);
    auto inner = make("inner", velmar_core::model::role::document, viewed.node.id);
    auto edited = make("edited", velmar_core::model::role::workspace);
    auto own = make("own", velmar_core::model::role::document);
    must(db().set_state("shared_levels",
                        Json{{viewed.node.id, 1}, {inner.node.id, 1}, {edited.node.id, 2}}.dump()));
    const auto before = must(velmar_lib::list_nodes(state));
    auto into = [&](const std::string& parent) {
        velmar_core::model::NewNode fresh;
        fresh.name = "new";
        fresh.role = velmar_core::model::role::document;
        fresh.parent_id = parent;
        return status_of(velmar_lib::create_node(state, fresh));
    };
    const std::pair<const char*, std::function<velmar_core::Status()>> refused[] = {
        {"delete", [&] { return status_of(velmar_lib::delete_node(state, inner.node.id)); }},
        {"move out", [&] { return status_of(velmar_lib::move_node(state, inner.node.id, {})); }},
        {"move in",
         [&] { return status_of(velmar_lib::move_node(state, own.node.id, viewed.node.id)); }},
        {"pin", [&] { return status_of(velmar_lib::set_order(state, inner.node.id, -1)); }},
        {"create inside", [&] { return into(viewed.node.id); }},
    };
    for (const auto& [what, attempt] : refused) {
        auto status = attempt();
        ASSERT_FALSE(status.ok()) << what;
        EXPECT_EQ(status.error().to_string(),
                  "Эта заметка открыта вам только для просмотра: изменения не сохранены")
            << what;
    }
    EXPECT_EQ(must(velmar_lib::list_nodes(state)), before);
    // Reordered among own nodes, it keeps its place.
    EXPECT_EQ(must(velmar_lib::reorder_nodes(state, {viewed.node.id, own.node.id})), 1u);
    EXPECT_EQ(must(db().get(viewed.node.id))->node.order, std::nullopt);

    EXPECT_TRUE(into(edited.node.id).ok());
    EXPECT_EQ(must(velmar_lib::move_node(state, own.node.id, edited.node.id)).node.parent_id,
              edited.node.id);
    EXPECT_EQ(must(velmar_lib::set_order(state, edited.node.id, -1)).shared_level, 2);
    EXPECT_EQ(must(velmar_lib::delete_node(state, edited.node.id)), 3u);
}

TEST_F(NodesTest, ListDropsTheTextsOfEverythingButFiles) {
    auto folder = make("f", velmar_core::model::role::category);
    auto note = make("n", velmar_core::model::role::document, folder.node.id);
    auto file = must(db().create_resource(folder.node.id, "a.txt", "text/plain", "bytes"));
    const auto listed = must(velmar_lib::list_nodes(state));
    ASSERT_EQ(listed.size(), 3u);
    for (const auto& node : listed) {
        if (node.node.id == file.node.id) {
            EXPECT_EQ(node.node.content, file.node.content);
        } else {
            EXPECT_EQ(node.node.content, std::nullopt) << node.node.name;
            EXPECT_EQ(node.node.content_compiled, std::nullopt) << node.node.name;
            EXPECT_EQ(node.node.description, "about " + node.node.name);
        }
    }
    EXPECT_EQ(must(velmar_lib::get_node(state, note.node.id))->node.content, "text of n");
}

TEST_F(NodesTest, EveryCommandNeedsASession) {
    AppState empty;
    const std::string text = "not signed in";
    EXPECT_EQ(velmar_lib::list_nodes(empty).error().to_string(), text);
    EXPECT_EQ(velmar_lib::get_node(empty, "a").error().to_string(), text);
    EXPECT_EQ(velmar_lib::create_node(empty, NewNode{}).error().to_string(), text);
    EXPECT_EQ(velmar_lib::update_node(empty, "a", NodePatch{}).error().to_string(), text);
    EXPECT_EQ(velmar_lib::move_node(empty, "a", {}).error().to_string(), text);
    EXPECT_EQ(velmar_lib::set_order(empty, "a", {}).error().to_string(), text);
    EXPECT_EQ(velmar_lib::reorder_nodes(empty, {}).error().to_string(), text);
    EXPECT_EQ(velmar_lib::delete_node(empty, "a").error().to_string(), text);
    EXPECT_EQ(velmar_lib::pending_changes(empty).error().to_string(), text);
    EXPECT_EQ(velmar_lib::move_files(empty, {}, {}).error().to_string(), text);
}

TEST_F(NodesTest, OtherCommandsPassThroughToTheStore) {
    auto a = make("a", velmar_core::model::role::category);
    auto b = make("b", velmar_core::model::role::category);
    EXPECT_EQ(must(velmar_lib::reorder_nodes(state, {a.node.id, "unknown", b.node.id})), 2u);
    EXPECT_EQ(must(velmar_lib::get_node(state, b.node.id))->node.order, 3);
    EXPECT_EQ(must(velmar_lib::move_node(state, b.node.id, a.node.id)).node.parent_id, a.node.id);
    EXPECT_EQ(must(velmar_lib::pending_changes(state)), 2u);
    EXPECT_EQ(must(velmar_lib::delete_node(state, a.node.id)), 2u);
    auto moved = velmar_lib::move_files(state, {a.node.id}, std::nullopt);
    ASSERT_FALSE(moved.ok());
}
