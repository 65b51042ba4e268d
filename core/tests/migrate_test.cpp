/*
 * Tests the copy of a local storage into an account's database. Helpers fill the source; the
 * copy's counts, the target's rows and, in the last test, a sync with a fake server show the
 * result. Rows are looked up in the target by the id they had in the source, which still finds
 * them after the sync has given them server ids. Each copy call takes the name for the top level,
 * or nullopt, and a flag that says whether files go along.
 */
#include "velmar_core/migrate.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/db_fixture.hpp"
#include "support/must.hpp"
#include "support/sync_fixture.hpp"

namespace {

using velmar_core::db::Db;
using velmar_core::migrate::Copied;
using velmar_core::migrate::Plan;
using velmar_core::model::LocalNode;
using velmar_core::model::NewNode;
using velmar_test::must;
using velmar_test::TestDb;
namespace migrate = velmar_core::migrate;
namespace role = velmar_core::model::role;

LocalNode add(const Db& db, std::string name, velmar_core::model::NodeRole r,
              std::optional<std::string> parent = std::nullopt) {
    NewNode n;
    n.name = std::move(name);
    n.role = r;
    n.parent_id = std::move(parent);
    // Built from n.name, since name was moved from above.
    n.content = "text of " + n.name;
    return must(db.create_node(n));
}

LocalNode add_file(const Db& db, std::string name, std::optional<std::string> parent,
                   std::string bytes) {
    return must(db.create_resource(parent, name, "text/plain", bytes));
}

std::optional<LocalNode> row(const Db& db, const std::string& id) { return must(db.get(id)); }

TEST(MigratePlan, CountsLiveNodesByKindWithoutTeams) {
    TestDb source;
    auto team = add(source.db, "Team", role::team);
    auto ws = add(source.db, "WS", role::workspace, team.node.id);
    add(source.db, "Cat", role::category, ws.node.id);
    add(source.db, "Note", role::document, ws.node.id);
    auto gone = add(source.db, "Gone", role::document, ws.node.id);
    ASSERT_TRUE(source.db.delete_node(gone.node.id).ok());
    add_file(source.db, "a.txt", ws.node.id, "12345");
    // Without a size the file still counts as one of the two, but adds nothing to file_bytes,
    // which stays at the 5 of "12345".
    auto sizeless = add_file(source.db, "b.txt", ws.node.id, "1");
    velmar_test::exec_sql(source.db,
                          "UPDATE nodes SET size = NULL WHERE id = '" + sizeless.node.id + "'");

    Plan plan = must(migrate::plan(source.db));
    // The deleted note and the team are left out: only Note remains of the two documents, and a
    // team has no count of its own.
    EXPECT_EQ(plan,
              (Plan{.workspaces = 1, .categories = 1, .notes = 1, .files = 2, .file_bytes = 5}));
    EXPECT_EQ(plan.to_json_text(),
              R"({"workspaces":1,"categories":1,"notes":1,"files":2,"file_bytes":5})");
}

// The top level of the account after a copy with a new name: the name of each top-level node.
std::vector<std::string> top_level_names(const Db& db) {
    // Names come in the order of list_visible, so a caller that expects several sorts them first.
    std::vector<std::string> names;
    for (const LocalNode& local : must(db.list_visible()))
        if (!local.node.parent_id) names.push_back(local.node.name);
    return names;
}

TEST(MigrateCopy, OneTopLevelWorkspaceTakesTheNewName) {
    TestDb source, target;
    auto first = add(source.db, "Мои заметки", role::workspace);
    add(source.db, "Заметки", role::category, first.node.id);
    must(migrate::copy(source.db, target.db, std::string("Work"), true));
    EXPECT_EQ(row(target.db, first.node.id)->node.name, "Work");
    // The new name goes to the copy only.
    EXPECT_EQ(row(source.db, first.node.id)->node.name, "Мои заметки");
    EXPECT_EQ(top_level_names(target.db), std::vector<std::string>{"Work"});
}

// Several top-level nodes arrive in one workspace of the new name, beside the account's own.
TEST(MigrateCopy, SeveralTopLevelNodesAreGatheredInOneWorkspace) {
    TestDb source, target;
    add(target.db, "Своё", role::workspace);
    auto home = add(source.db, "Дом", role::workspace);
    auto inside = add(source.db, "Рецепты", role::category, home.node.id);
    auto work = add(source.db, "Работа", role::workspace);
    auto loose = add(source.db, "Без папки", role::document);
    auto team = add(source.db, "Team", role::team);
    auto in_team = add(source.db, "В команде", role::workspace, team.node.id);

    must(migrate::copy(source.db, target.db, std::string("Из локального профиля"), true));
    // std::sort compares bytes, so the Latin name comes before the Cyrillic ones.
    std::vector<std::string> top = top_level_names(target.db);
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"Team", "Из локального профиля", "Своё"}));
    auto gathered = row(target.db, home.node.id);
    ASSERT_TRUE(gathered && gathered->node.parent_id);
    const std::string root = *gathered->node.parent_id;
    EXPECT_EQ(row(target.db, root)->node.role, role::workspace);
    for (const auto& id : {home.node.id, work.node.id, loose.node.id})
        EXPECT_EQ(row(target.db, id)->node.parent_id, root);
    // A workspace gathered under another becomes a category, while the one in the team keeps both
    // its role and its parent.
    EXPECT_EQ(row(target.db, home.node.id)->node.role, role::category);
    EXPECT_EQ(row(target.db, loose.node.id)->node.role, role::document);
    EXPECT_EQ(row(target.db, inside.node.id)->node.parent_id, home.node.id);
    EXPECT_EQ(row(target.db, in_team.node.id)->node.parent_id, team.node.id);
    EXPECT_EQ(row(target.db, in_team.node.id)->node.role, role::workspace);
    // The local storage keeps its own shape.
    EXPECT_EQ(row(source.db, home.node.id)->node.role, role::workspace);
    EXPECT_FALSE(row(source.db, home.node.id)->node.parent_id);

    // What is new at the top later joins the same workspace.
    auto later = add(source.db, "Позже", role::workspace);
    // The same name must lead back to the workspace made by the first copy, or the new node would
    // land apart from its siblings under a second one.
    must(migrate::copy(source.db, target.db, std::string("Из локального профиля"), true));
    EXPECT_EQ(row(target.db, later.node.id)->node.parent_id, root);
}

TEST(MigrateCopy, FilesAreCopiedWithTheirBytesOrSkipped) {
    TestDb source, target;
    auto ws = add(source.db, "WS", role::workspace);
    auto kept = add_file(source.db, "a.txt", ws.node.id, "bytes");
    auto never_held = add_file(source.db, "b.txt", ws.node.id, "x");
    // The row of b.txt stays, but its bytes are gone, as for a file never downloaded.
    velmar_test::drop_blob(source.db, never_held.node.id);

    Copied without = must(migrate::copy(source.db, target.db, std::nullopt, false));
    // The workspace counts under notes, which here covers whatever is not a file. Files left out
    // by the flag are not counted as skipped.
    EXPECT_EQ(without, (Copied{.notes = 1, .files = 0, .skipped = 0}));
    EXPECT_FALSE(row(target.db, kept.node.id));

    Copied with = must(migrate::copy(source.db, target.db, std::nullopt, true));
    // The two skipped are the workspace, already copied, and b.txt, which has no bytes to copy.
    EXPECT_EQ(with, (Copied{.notes = 0, .files = 1, .skipped = 2}));
    EXPECT_EQ(must(target.db.get_blob(kept.node.id)), "bytes");
    auto copied = row(target.db, kept.node.id);
    ASSERT_TRUE(copied);
    // A copied row looks like one made here and not yet sent: changed, with no server version it
    // was based on, and with no owner.
    EXPECT_TRUE(copied->dirty);
    EXPECT_FALSE(copied->base_ts);
    EXPECT_EQ(copied->node.user_id, "");
    EXPECT_TRUE(must(target.db.get_state("migrated_from_local")).has_value());
}

TEST(MigrateCopy, RepeatedCopySkipsEverythingAndCountsWaiting) {
    TestDb source, target;
    auto ws = add(source.db, "WS", role::workspace);
    for (int i = 0; i < 9; ++i) add(source.db, "N" + std::to_string(i), role::document, ws.node.id);
    add_file(source.db, "a.txt", ws.node.id, "a");
    add_file(source.db, "b.txt", ws.node.id, "b");

    // Nine notes and their workspace make 10, and waiting reports the same numbers because nothing
    // has been synced.
    EXPECT_EQ(must(migrate::copy(source.db, target.db, std::nullopt, true)),
              (Copied{.notes = 10, .files = 2}));
    EXPECT_EQ(must(migrate::waiting(target.db)),
              (velmar_core::db::WaitingCounts{.others = 10, .files = 2}));
    EXPECT_EQ(must(migrate::copy(source.db, target.db, std::nullopt, true)),
              (Copied{.skipped = 12}));
}

TEST(MigrateCopy, CopiedNodesGoUpAndARepeatedCopyAddsOnlyTheNewChild) {
    velmar_test::SyncEnv env;
    // Set before the sync, which has the bytes of scan.pdf to upload.
    ASSERT_TRUE(env.db().set_storage_base(env.server.storage_base()).ok());
    TestDb source;
    auto ws = add(source.db, "Мои заметки", role::workspace);
    auto cat = add(source.db, "Заметки", role::category, ws.node.id);
    add(source.db, "First", role::document, cat.node.id);
    add_file(source.db, "scan.pdf", cat.node.id, "%PDF");

    must(migrate::copy(source.db, env.db(), std::string("Work"), true));
    auto report = velmar_test::sync_ok(env.session());
    EXPECT_TRUE(report.errors.empty()) << report.to_json_text();
    // Workspace, category, note and file, each made on the server for the first time.
    EXPECT_EQ(report.pushed_created, 4u);
    EXPECT_EQ(must(migrate::waiting(env.db())), (velmar_core::db::WaitingCounts{}));

    // A note added to the local storage after the first copy, under a folder the server now has.
    auto later = add(source.db, "Later", role::document, cat.node.id);
    // The first four are recognised although their rows now carry server ids, so a repeated copy
    // makes no twins.
    EXPECT_EQ(must(migrate::copy(source.db, env.db(), std::nullopt, true)),
              (Copied{.notes = 1, .skipped = 4}));
    auto copied = row(env.db(), later.node.id);
    ASSERT_TRUE(copied);
    auto cat_now = row(env.db(), cat.node.id);
    ASSERT_TRUE(cat_now);
    // The new child must hang under the server's id; the local one it has in the source would name
    // a parent the server does not know.
    EXPECT_EQ(copied->node.parent_id, cat_now->node.id);
    EXPECT_FALSE(velmar_core::model::is_local_id(*copied->node.parent_id));

    report = velmar_test::sync_ok(env.session());
    EXPECT_EQ(report.pushed_created, 1u);
    EXPECT_EQ(must(migrate::waiting(env.db())), (velmar_core::db::WaitingCounts{}));
    auto pushed = row(env.db(), later.node.id);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(env.on_server(pushed->node.id).parent_id, cat_now->node.id);
}

}  // namespace
