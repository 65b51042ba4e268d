// The sync engine's writes that decide on the row as it is when they write.

#include <gtest/gtest.h>

#include "support/db_fixture.hpp"
#include "support/must.hpp"

namespace {

using velmar_core::model::LocalNode;
using velmar_core::model::Node;
using velmar_test::make_node;
using velmar_test::must;
using velmar_test::put_node;
using velmar_test::TestDb;
namespace role = velmar_core::model::role;

// base_ts of 1000 makes the row one the server already knows. Tests that need local changes set
// dirty or deleted afterwards.
LocalNode synced_note(std::string id, std::string text) {
    LocalNode n = make_node(std::move(id), role::document, std::nullopt, "Note");
    n.node.content = std::move(text);
    n.base_ts = 1000;
    return n;
}

// A plain Node, without the local flags and base. The stamp is the caller's because it becomes the
// row's base_ts once the version is stored.
Node server_version(std::string id, std::string text, std::int64_t stamp) {
    Node n;
    n.id = std::move(id);
    n.role = role::document;
    n.name = "Note";
    n.user_id = "7";
    n.content = std::move(text);
    n.created_timestamp = 1000;
    n.updated_timestamp = stamp;
    return n;
}

// Whether the pull's write stored the server's version.
velmar_core::Result<bool> take_one(const velmar_core::db::Db& db, const Node& node, bool whole) {
    auto answers = db.take_remote({velmar_core::db::RemoteTake{node, whole}});
    if (!answers.ok()) return std::move(answers).error();
    return answers->front() != velmar_core::db::RemoteTaken::Declined;
}

// A row in each sync state, and whether the pull's writes may replace or remove it.
struct RowCase {
    const char* what;
    bool dirty;
    bool deleted;
    bool synced;
    bool replaced;  // take_remote stores the server's version over it
    bool removed;   // drop_unlisted removes it
};

// A local edit or a deletion is enough to protect the row from both writes. The never synced row
// is dirty as well, so it does not show what a missing base does alone.
const RowCase kRowCases[] = {
    {"clean", false, false, true, true, true},
    {"dirty", true, false, true, false, false},
    {"tombstone", false, true, true, false, false},
    {"never_synced", true, false, false, false, false},
};

// GoogleTest puts this text into the test's name, so each entry needs a unique one made of ASCII
// letters, digits and underscores.
auto case_name = [](const auto& info) { return std::string(info.param.what); };

LocalNode row_in(const RowCase& c, std::string id) {
    // The text "local" differs from the server's "server", so the content tells afterwards which
    // version won.
    LocalNode local = synced_note(std::move(id), "local");
    local.dirty = c.dirty;
    local.deleted = c.deleted;
    if (!c.synced) local.base_ts.reset();
    return local;
}

// Holds no state; each test opens its own database. The plain tests further down that use the same
// name do not run on this class, and GoogleTest lists the parameterised ones under
// "Cases/TakeRemote".
class TakeRemote : public ::testing::TestWithParam<RowCase> {};

TEST_P(TakeRemote, StoresOnlyOverARowWithoutLocalChanges) {
    const auto& c = GetParam();
    TestDb t;
    put_node(t.db, row_in(c, "100000000000001"));

    EXPECT_EQ(must(take_one(t.db, server_version("100000000000001", "server", 2000), true)),
              c.replaced);
    LocalNode now = *must(t.db.get("100000000000001"));
    // The answer alone is not enough: a declined write must also leave text and flags as they
    // were, or a later push would lose the user's change or deletion.
    EXPECT_EQ(now.node.content, c.replaced ? "server" : "local");
    EXPECT_EQ(now.dirty, c.replaced ? false : c.dirty);
    EXPECT_EQ(now.deleted, c.replaced ? false : c.deleted);
}

INSTANTIATE_TEST_SUITE_P(Cases, TakeRemote, ::testing::ValuesIn(kRowCases), case_name);

// The removal of nodes the server no longer lists checks each row again as it removes it: a node
// edited, deleted or detached since the pull looked stays.
class DropUnlisted : public ::testing::TestWithParam<RowCase> {};

TEST_P(DropUnlisted, RemovesOnlyARowStillInStepWithTheServer) {
    const auto& c = GetParam();
    TestDb t;
    put_node(t.db, row_in(c, "100000000000011"));

    // The second id has no row. It must neither fail the call nor appear among the removed ids.
    auto removed = must(t.db.drop_unlisted({"100000000000011", "100000000000099"}));
    EXPECT_EQ(removed,
              c.removed ? std::vector<std::string>{"100000000000011"} : std::vector<std::string>{});
    // A removed row is gone altogether and leaves no tombstone, since the server has nothing left
    // to delete.
    EXPECT_EQ(must(t.db.get("100000000000011")).has_value(), !c.removed);
    // The log gets an entry only for a row that was really removed.
    EXPECT_EQ(velmar_test::query_int(
                  t.db, "SELECT count(*) FROM activity WHERE src = 'remote' AND kind = 'delete'"),
              c.removed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DropUnlisted, ::testing::ValuesIn(kRowCases), case_name);

TEST(TakeRemote, NewNodeIsStoredAndAListEntryKeepsLocalTexts) {
    TestDb t;
    EXPECT_TRUE(must(take_one(t.db, server_version("100000000000002", "fresh", 2000), true)));
    EXPECT_EQ(must(t.db.get("100000000000002"))->node.content, "fresh");

    put_node(t.db, synced_note("100000000000003", "kept text"));
    Node listed = server_version("100000000000003", "", 3000);
    // A list entry carries no content. Taken with whole set to false, it updates the name and the
    // base but must not wipe the text stored here.
    listed.content.reset();
    listed.name = "Renamed";
    EXPECT_TRUE(must(take_one(t.db, listed, false)));
    LocalNode now = *must(t.db.get("100000000000003"));
    EXPECT_EQ(now.node.content, "kept text");
    EXPECT_EQ(now.node.name, "Renamed");
    EXPECT_EQ(now.base_ts, 3000);
}

TEST(TakeRemote, ChangedFileLosesItsOfflineCopyAndEveryTakeIsLogged) {
    TestDb t;
    LocalNode file = make_node("100000000000006", role::resource, std::nullopt, "a.bin");
    file.base_ts = 1000;
    put_node(t.db, file);
    // These bytes belong to the version with base 1000. Once a newer version is taken they no
    // longer match the node and have to go.
    must(t.db.put_blob("100000000000006", "old bytes"));
    Node changed = file.node;
    changed.updated_timestamp = 4000;
    Node fresh = server_version("100000000000007", "new", 4000);

    auto answers = must(t.db.take_remote({{changed, false}, {fresh, true}}));
    // Answers follow the order of the batch: the known file is Updated, the unknown note New.
    EXPECT_EQ(answers, (std::vector{velmar_core::db::RemoteTaken::Updated,
                                    velmar_core::db::RemoteTaken::New}));
    EXPECT_FALSE(must(t.db.get_blob("100000000000006")));
    EXPECT_EQ(velmar_test::query_int(t.db, "SELECT count(*) FROM activity WHERE src = 'remote'"),
              2);
}

TEST(KeepConflict, CopiesTheRowAsItIsNowAndStoresTheServersVersion) {
    TestDb t;
    // The copy's name contains the current time, so the clock is fixed before the call to make
    // that name predictable.
    velmar_test::FixedClock clock(1765735200000);  // 2025-12-14 18:00 UTC
    LocalNode local = synced_note("100000000000004", "edited again");
    local.dirty = true;
    local.node.tags = "t";
    put_node(t.db, local);

    // The call gets only the id and the server's version and reads the local row itself. An edit
    // made just before it therefore ends up in the copy.
    auto kept = must(
        t.db.keep_conflict("100000000000004", server_version("100000000000004", "server", 5000)));
    ASSERT_TRUE(kept && kept->copy);
    const LocalNode* copy = &*kept->copy;
    EXPECT_EQ(copy->node.name, "Note (конфликт 2025-12-14 18:00)");
    EXPECT_EQ(copy->node.content, "edited again");
    EXPECT_EQ(copy->node.tags, "t");
    // Dirty and without a base, the copy is a new node that the server has yet to receive, under
    // an id of its own.
    EXPECT_TRUE(copy->dirty);
    EXPECT_FALSE(copy->base_ts);
    // The returned copy must equal the stored row, so a caller can use it without reading it
    // again.
    EXPECT_EQ(*must(t.db.get(copy->node.id)), *copy);

    LocalNode node = *must(t.db.get("100000000000004"));
    EXPECT_EQ(node.node.content, "server");
    EXPECT_FALSE(node.dirty);
    EXPECT_EQ(node.base_ts, 5000);
    EXPECT_EQ(velmar_test::query_int(
                  t.db, "SELECT count(*) FROM activity WHERE kind = 'create' AND node_id = '" +
                            copy->node.id + "'"),
              1);
}

TEST(KeepConflict, NodeDeletedMeanwhileIsLeftToTheDeletionStep) {
    TestDb t;
    LocalNode local = synced_note("100000000000005", "x");
    local.deleted = true;
    put_node(t.db, local);
    // With a deleted row there is no local text to save. The call returns nothing, makes no copy
    // and leaves the tombstone in place, so the server's version does not bring the node back.
    EXPECT_FALSE(
        must(t.db.keep_conflict("100000000000005", server_version("100000000000005", "s", 5000))));
    EXPECT_TRUE(must(t.db.get("100000000000005"))->deleted);
    EXPECT_EQ(velmar_test::query_int(t.db, "SELECT count(*) FROM nodes"), 1);
}

// A copy only for what the server's version lacks; a node's own fields go with the node.
TEST(KeepConflict, CopiesOnlyAVersionThatHoldsSomethingOfItsOwn) {
    struct Case {
        const char* what;
        std::int64_t role;
        std::optional<std::string> local_text;  // of the row; the server's is "same"
        std::optional<std::string> parent;      // of the row; the server's has none
        bool bytes;                             // the file's bytes are stored here
        bool copied;
    };
    // A note is copied for its differing text, and a file for its place when its bytes are here.
    // New names, and the moves and metadata of folders, are not enough. A moved file without its
    // bytes is not copied, as the copy would have nothing to upload.
    const Case cases[] = {
        {"note renamed, same text", role::document, "same", std::nullopt, false, false},
        {"note with another text", role::document, "other", std::nullopt, false, true},
        {"folder renamed and moved", role::category, std::nullopt, "100000000000090", false, false},
        {"workspace renamed", role::workspace, std::nullopt, std::nullopt, false, false},
        {"file renamed", role::resource, std::nullopt, std::nullopt, true, false},
        {"file moved, bytes here", role::resource, std::nullopt, "100000000000090", true, true},
        {"file moved, bytes not here", role::resource, std::nullopt, "100000000000090", false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDb t;
        const std::string id = "100000000000004";
        // This folder is stored in each case, used as a parent or not, so the row count is 2
        // without a copy and 3 with one.
        put_node(t.db, make_node("100000000000090", role::category, std::nullopt, "Elsewhere"));
        LocalNode local = make_node(id, c.role, c.parent, "Name here");
        local.node.content = c.local_text;
        local.node.metadata = velmar_core::model::Json{{"color", "red"}};
        local.base_ts = 1000;
        local.dirty = true;
        put_node(t.db, local);
        if (c.bytes) must(t.db.put_blob(id, "bytes"));
        Node server = server_version(id, "same", 5000);
        server.role = c.role;
        server.name = "Name there";
        // Folders, workspaces and files get equal content on both sides, so a copy cannot be due
        // to the text.
        if (c.role != role::document) server.content = c.local_text;
        server.metadata = velmar_core::model::Json{{"color", "blue"}};
        // Notes get equal metadata, which leaves the text and the name as the differences under
        // test. The other roles keep red against blue.
        if (c.role == role::document) server.metadata = local.node.metadata;

        auto kept = must(t.db.keep_conflict(id, server));
        // A result comes back even when no copy is made, and it still carries the local name that
        // the server's version has just replaced.
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->local_name, "Name here");
        EXPECT_EQ(kept->copy.has_value(), c.copied);
        EXPECT_EQ(velmar_test::query_int(t.db, "SELECT count(*) FROM nodes"), c.copied ? 3 : 2);
        LocalNode node = *must(t.db.get(id));
        EXPECT_EQ(node.node.name, "Name there");
        EXPECT_FALSE(node.dirty);
        // The bytes must be found under the copy's own id, because the original id now stands for
        // the server's version.
        if (kept->copy && c.role == role::resource)
            EXPECT_EQ(must(t.db.get_blob(kept->copy->node.id)), "bytes");
    }
}

// The server's answer to an upload. It supplies what the local row lacks: the owner, the size and
// the stored name in transformed_path.
Node uploaded(std::string id, std::int64_t stamp) {
    Node f;
    f.id = std::move(id);
    f.role = role::resource;
    f.name = "draft.txt";
    f.user_id = "7";
    f.content = "draft.txt";
    f.size = 4;
    f.metadata =
        velmar_core::model::Json{{"filetype", "text/plain"}, {"transformed_path", "ab12.txt"}};
    f.created_timestamp = 1500;
    f.updated_timestamp = stamp;
    return f;
}

TEST(SettleUpload, UnchangedRowTakesTheServersFileNode) {
    TestDb t;
    LocalNode file = make_node("200000000000001", role::resource, std::nullopt, "draft.txt");
    file.dirty = true;
    put_node(t.db, file);
    // The second argument is the time the upload began. The row has not changed since, so the
    // server's node replaces it, dirty is cleared and true is returned.
    EXPECT_TRUE(must(t.db.settle_upload(uploaded("200000000000001", 7000), 1000)));
    LocalNode now = *must(t.db.get("200000000000001"));
    EXPECT_FALSE(now.dirty);
    EXPECT_EQ(now.base_ts, 7000);
    EXPECT_EQ(now.node.user_id, "7");
}

// The two versions are merged. The row keeps its name, parent and stamp, the server adds owner,
// size and base, and dirty stays set so the rename and move are still sent.
TEST(SettleUpload, RowChangedDuringTheUploadKeepsTheChangeOnTheServersBase) {
    TestDb t;
    LocalNode file = make_node("200000000000002", role::resource, "300000000000001", "renamed.txt");
    file.node.updated_timestamp = 1200;  // moved and renamed after the upload began at 1000
    file.node.metadata =
        velmar_core::model::Json{{"filetype", "text/plain"}, {"original_path", "renamed.txt"}};
    file.dirty = true;
    put_node(t.db, file);

    // The row's stamp of 1200 is later than the start at 1000, which is how the change is noticed.
    EXPECT_FALSE(must(t.db.settle_upload(uploaded("200000000000002", 7000), 1000)));
    LocalNode now = *must(t.db.get("200000000000002"));
    EXPECT_TRUE(now.dirty);
    EXPECT_EQ(now.base_ts, 7000);
    EXPECT_EQ(now.node.name, "renamed.txt");
    EXPECT_EQ(now.node.parent_id, "300000000000001");
    EXPECT_EQ(now.node.updated_timestamp, 1200);
    EXPECT_EQ(now.node.user_id, "7");
    EXPECT_EQ(now.node.size, 4);
    // Metadata is merged key by key: the stored name comes from the server, while original_path
    // stays as the user's rename left it.
    EXPECT_EQ((*now.node.metadata)["transformed_path"], "ab12.txt");
    EXPECT_EQ((*now.node.metadata)["original_path"], "renamed.txt");
}

TEST(SettleUpload, FileDeletedDuringTheUploadBecomesATombstone) {
    TestDb t;
    // No row with this id exists, yet the server now holds the file. A tombstone based on stamp
    // 7000 puts the deletion in the pending list; without it the file would stay on the server.
    EXPECT_FALSE(must(t.db.settle_upload(uploaded("200000000000003", 7000), 1000)));
    LocalNode now = *must(t.db.get("200000000000003"));
    EXPECT_TRUE(now.deleted);
    EXPECT_EQ(now.base_ts, 7000);
    EXPECT_EQ(must(t.db.pending_deletes()).size(), 1u);

    // A create whose row the user deleted meanwhile: the server's node becomes a tombstone, once.
    const velmar_core::db::AnsweredCreate created{
        "local-gone", server_version("200000000000004", "n", 8000), 1000, {}, {}};
    EXPECT_EQ(must(t.db.settle_creates({created}, {})), std::vector<bool>{false});
    EXPECT_TRUE(must(t.db.get("200000000000004"))->deleted);
    // Settling the same answer again gives the same result and adds no second tombstone. The two
    // pending deletions at the end are the file from above and this note.
    EXPECT_EQ(must(t.db.settle_creates({created}, {})), std::vector<bool>{false});
    EXPECT_TRUE(must(t.db.get("200000000000004"))->deleted);
    EXPECT_EQ(must(t.db.pending_deletes()).size(), 2u);
}

}  // namespace
