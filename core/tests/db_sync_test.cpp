/*
 * Seeds a test database with nodes in known sync states, runs store operations on it and reads the
 * rows back to check the outcome. A row's state lies in three fields: base_ts (the server version
 * last seen, empty if there was none), dirty and deleted, and the work lists pick rows by them.
 * Tests on DbSyncLists share seven seeded rows, while the mark_synced and store_remote tests build
 * their own. Held imports form a further state, in which a note is dirty but stays out of the
 * create list until it is released. Results pass through must, and query_int looks at tables the
 * store's own calls do not return.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "db_internal.hpp"
#include "support/db_fixture.hpp"
#include "support/must.hpp"
#include "velmar_core/db.hpp"

namespace {

using velmar_core::db::WaitingCounts;
using velmar_core::model::LocalNode;
using velmar_core::model::Node;
using velmar_test::make_node;
using velmar_test::must;
using velmar_test::put_node;
using velmar_test::query_int;
using velmar_test::TestDb;

namespace role = velmar_core::model::role;

// Keeps the order in which the store returned the nodes, so comparing with a vector checks the
// sorting of a list as well as its content.
std::vector<std::string> ids(const std::vector<LocalNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.node.id);
    return out;
}

// The base, dirty and deleted arguments place the row in one sync state. Both timestamps get the
// same value, so a test that needs an edit later than creation must set updated_timestamp itself
// afterwards.
LocalNode row(std::string id, std::int64_t role_, std::optional<std::int64_t> base, bool dirty,
              bool deleted, std::int64_t created = 1000) {
    LocalNode n = make_node(std::move(id), role_);
    n.base_ts = base;
    n.dirty = dirty;
    n.deleted = deleted;
    n.node.created_timestamp = created;
    n.node.updated_timestamp = created;
    return n;
}

// GoogleTest builds a new fixture object for each test, so changes to these rows do not leak
// between tests. The expected counts below depend on this exact set: adding or changing a row here
// shifts them.
class DbSyncLists : public ::testing::Test {
protected:
    void SetUp() override {
        // Stored before the older "new-early", so a list that merely followed insertion order
        // would fail the check for creation order 1000, 2000, 3000.
        put_node(t.db, row("new-late", role::document, std::nullopt, true, false, 3000));
        put_node(t.db, row("new-early", role::document, std::nullopt, true, false, 1000));
        put_node(t.db, row("new-file", role::resource, std::nullopt, true, false, 2000));
        put_node(t.db, row("edited", role::document, 500, true, false, 2500));
        put_node(t.db, row("clean", role::document, 500, false, false));
        put_node(t.db, row("tomb", role::document, 500, false, true));
        // A node the server never had that is marked deleted is no tombstone and no create.
        put_node(t.db, row("odd", role::document, std::nullopt, false, true));
    }
    TestDb t;
};

TEST_F(DbSyncLists, StatesSelectTheirRows) {
    EXPECT_EQ(ids(must(t.db.pending_creates())),
              (std::vector<std::string>{"new-early", "new-file", "new-late"}));
    EXPECT_EQ(ids(must(t.db.pending_updates())), (std::vector<std::string>{"edited"}));
    EXPECT_EQ(ids(must(t.db.pending_deletes())), (std::vector<std::string>{"tomb"}));
    // "edited" is in this list and in the updates too: having a base and not being deleted is
    // enough, whatever the dirty flag says. The ids are sorted first because the test does not
    // rely on an order here.
    auto in_step = ids(must(t.db.synced()));
    std::sort(in_step.begin(), in_step.end());
    EXPECT_EQ(in_step, (std::vector<std::string>{"clean", "edited"}));
    // Four rows have the dirty flag, and the deleted "tomb" and "odd" count as well, which makes 6
    // of the 7; "clean" is the one left out.
    EXPECT_EQ(must(t.db.count_dirty()), 6);
    // The first figure covers new-early and new-late but not the resource new-file, so it is 2
    // although pending_creates returns three rows.
    EXPECT_EQ(must(t.db.count_waiting()), (WaitingCounts{2, 1}));
}

// The texts of the statements a store operation runs.
std::set<std::string> statements_of(const velmar_core::db::Db& db,
                                    const std::function<void()>& work) {
    std::set<std::string> texts;
    // With SQLITE_TRACE_STMT the third argument is the running statement. sqlite3_sql gives its
    // text with the parameters still unbound, so runs that differ just in bound values collapse
    // into one set entry. The text is copied into the set because SQLite frees its own copy with
    // the statement.
    auto collect = [](unsigned, void* out, void* stmt, void*) {
        static_cast<std::set<std::string>*>(out)->insert(
            sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        return 0;
    };
    // The connection keeps a raw pointer to the local set while tracing is on, so tracing has to
    // be switched off before the function returns. The unary plus turns the captureless lambda
    // into the plain function pointer that the C interface takes.
    auto trace = [&](bool on) {
        must(velmar_core::db::with_conn(db, [&](sqlite3* conn) -> velmar_core::Status {
            sqlite3_trace_v2(conn, on ? SQLITE_TRACE_STMT : 0, on ? +collect : nullptr, &texts);
            return {};
        }));
    };
    trace(true);
    work();
    trace(false);
    return texts;
}

// The steps of the query plan that read every row of `nodes`.
std::vector<std::string> node_scans(const velmar_core::db::Db& db, const std::string& sql) {
    return must(velmar_core::db::with_conn(
        db, [&](sqlite3* conn) -> velmar_core::Result<std::vector<std::string>> {
            VTRY_ASSIGN(auto plan,
                        velmar_core::db::Stmt::prepare(conn, "EXPLAIN QUERY PLAN " + sql));
            std::vector<std::string> scans;
            for (;;) {
                VTRY_ASSIGN(bool has_row, plan.step());
                if (!has_row) return scans;
                // EXPLAIN QUERY PLAN yields the columns id, parent, an unused one and detail, so
                // index 3 is the readable step.
                VTRY_ASSIGN(std::string detail, plan.text(3));
                // The comparison is exact: a step such as "SCAN nodes USING INDEX ..." does not
                // match. The statement itself is stored, not the step, so a failed check prints
                // the query at fault.
                if (detail == "SCAN nodes") scans.push_back(sql);
            }
        }));
}

// A file from before the indexes of the work lists gets them on its next open, and the lists a
// sync run reads every time seek their rows instead of reading every note.
TEST_F(DbSyncLists, FileFromBeforeTheIndexesGetsThemAndTheRunsListsSeek) {
    LocalNode file = row("file", role::resource, 500, false, false);
    file.node.user_id = "42";
    put_node(t.db, file);
    // Dropping the two indexes after the rows are in leaves a file with data but without them. It
    // is then opened a second time by path, since opening is the step that has to create them.
    velmar_test::exec_sql(t.db, "DROP INDEX idx_nodes_pending; DROP INDEX idx_nodes_files;");
    const velmar_core::db::Db db = velmar_test::open_db(t.path);
    EXPECT_EQ(query_int(db,
                        "SELECT count(*) FROM sqlite_master WHERE name IN "
                        "('idx_nodes_pending', 'idx_nodes_files')"),
              2);
    auto texts = statements_of(db, [&] {
        EXPECT_EQ(ids(must(db.pending_creates())),
                  (std::vector<std::string>{"new-early", "new-file", "new-late"}));
        EXPECT_EQ(ids(must(db.pending_updates())), (std::vector<std::string>{"edited"}));
        EXPECT_EQ(ids(must(db.pending_deletes())), (std::vector<std::string>{"tomb"}));
        EXPECT_EQ(must(db.count_dirty()), 6);
        EXPECT_EQ(must(db.count_waiting()), (WaitingCounts{2, 1}));
        EXPECT_EQ(must(db.storage_base()), std::nullopt);
        EXPECT_EQ(must(db.files_for_probe(3)).size(), 1u);
        EXPECT_TRUE(must(db.files_with_cut_names(20)).empty());
        // Both resource rows are wanted, though new-file has no base; the one created at 2000
        // comes before the one created at 1000.
        EXPECT_EQ(ids(must(db.files_to_fetch(1 << 20, 40))),
                  (std::vector<std::string>{"new-file", "file"}));
        must(db.prune_blobs());
    });
    // Ten store calls were traced, so at least ten distinct texts are expected. Without this check
    // the loop below would pass on an empty set if tracing had recorded nothing.
    EXPECT_GE(texts.size(), 10u);
    for (const std::string& sql : texts) EXPECT_EQ(node_scans(db, sql), std::vector<std::string>{});
}

TEST_F(DbSyncLists, HeldImportsWaitUntilReleased) {
    Node imported;
    imported.id = "imp";
    imported.role = role::document;
    imported.name = "Импорт";
    imported.user_id = "someone";
    imported.created_timestamp = 0;
    // Taken before the import so that the activity query can tell the time of the import from the
    // node's creation time of 0.
    const std::int64_t before = velmar_core::db::now_ms();
    const LocalNode stored = must(t.db.insert_imported(imported, true));
    EXPECT_EQ(stored.node.user_id, "");
    EXPECT_EQ(stored.node.accessibility, 1);
    EXPECT_TRUE(stored.dirty && stored.content_loaded && !stored.base_ts);
    must(t.db.insert_imported(imported, true));  // a second hold of the same id is ignored
    // Each import logs its entry when it runs, not at the node's creation time.
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM activity WHERE node_id = 'imp' AND ts >= " +
                                  std::to_string(before) + " AND src = 'import' AND count = 1"),
              2);

    EXPECT_EQ(ids(must(t.db.pending_creates())).size(), 3u);
    EXPECT_EQ(must(t.db.count_waiting()), (WaitingCounts{2, 1}));
    // The held note is dirty and raises this count from 6 to 7, while the create list and the
    // waiting counts stay as they were.
    EXPECT_EQ(must(t.db.count_dirty()), 7);
    EXPECT_EQ(must(t.db.held_ids()), (std::vector<std::string>{"imp"}));

    // An id that is not held must not stop the others in the list from being released, and an
    // empty list must succeed too.
    must(t.db.release_held(std::vector<std::string>{"never-held", "imp"}));
    must(t.db.release_held(std::vector<std::string>{}));
    EXPECT_EQ(ids(must(t.db.pending_creates())).back(), "new-late");
    EXPECT_EQ(ids(must(t.db.pending_creates())).front(), "imp");  // created at 0
    EXPECT_EQ(must(t.db.count_waiting()), (WaitingCounts{3, 1}));
}

TEST_F(DbSyncLists, PreparedHeldNotesKeepTheirStampsAndLogNoEdit) {
    auto imported = [&](std::string id) {
        Node n;
        n.id = std::move(id);
        n.role = role::document;
        n.name = "Импорт";
        n.content = "# Заголовок";
        n.created_timestamp = 1000;
        n.updated_timestamp = 5000;
        return must(t.db.insert_imported(n, true));
    };
    imported("kept");
    // SetUp already stored a row with this id, so here the import meets an existing node; held_ids
    // at the end shows that it was held all the same.
    imported("edited");
    must(t.db.update_logged(
        "edited", [](LocalNode& n) { n.node.content = "new"; }, "edit"));
    // Read after the edit, so the later comparison shows whether the release itself added an
    // entry.
    const std::int64_t activity = query_int(t.db, "SELECT count(*) FROM activity");

    // Each entry is an id, its HTML and the updated_timestamp that HTML belongs to. "kept" still
    // stands at 5000 and is released. "clean" has the matching stamp 1000 but is not held, so it
    // is neither returned nor given the HTML.
    const auto released = must(t.db.release_prepared({{"kept", "<h1>Заголовок</h1>", 5000},
                                                      {"edited", "<h1>old</h1>", 5000},
                                                      {"clean", "<p>not held</p>", 1000}}));
    EXPECT_EQ(released, (std::vector<std::string>{"kept"}));
    const LocalNode kept = must(t.db.get("kept")).value();
    EXPECT_EQ(kept.node.content_compiled, "<h1>Заголовок</h1>");
    EXPECT_EQ(kept.node.updated_timestamp, 5000);
    // Still dirty and without a base, the released note now meets the conditions of a create.
    EXPECT_TRUE(kept.dirty && !kept.base_ts);
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM activity"), activity);
    // The note typed into since keeps its own HTML and waits for the next try.
    EXPECT_EQ(must(t.db.held_ids()), (std::vector<std::string>{"edited"}));
    EXPECT_FALSE(must(t.db.get("edited")).value().node.content_compiled.has_value());
    EXPECT_FALSE(must(t.db.get("clean")).value().node.content_compiled.has_value());
}

TEST_F(DbSyncLists, HeldIdsDropNodesThatWentAway) {
    Node a;
    a.id = "held-a";
    a.name = "a";
    a.role = role::document;
    Node b = a;
    b.id = "held-b";
    must(t.db.insert_imported(a, true));
    must(t.db.insert_imported(b, true));
    must(t.db.hard_delete("held-a"));
    // Plain SQL goes round the store's own delete, so the hold has to vanish because of the row's
    // state and not because a certain method was called.
    velmar_test::exec_sql(t.db, "UPDATE nodes SET deleted = 1 WHERE id = 'held-b'");
    EXPECT_TRUE(must(t.db.held_ids()).empty());
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM held"), 0);
    must(t.db.hard_delete("no-such-row"));
}

// The values differ from those of a local row (name "server name" against "node", created 900
// against 1000), so an assertion shows which side a field came from.
Node server_copy(std::string id, std::int64_t updated) {
    Node s;
    s.id = std::move(id);
    s.role = role::document;
    s.name = "server name";
    s.tags = "srv";
    s.user_id = "42";
    s.updated_timestamp = updated;
    s.created_timestamp = 900;
    s.size = 10;
    s.content_compiled = "<p>server</p>";
    return s;
}

TEST(DbMarkSynced, UnchangedRowTakesTheServerVersion) {
    TestDb t;
    LocalNode local = row("n", role::document, std::nullopt, true, false, 1000);
    local.node.user_id = "";
    local.node.size = 3;
    local.node.content = "mine";
    put_node(t.db, local);
    // The last argument is the updated_timestamp of the version that was pushed. The row still has
    // 1000, so nothing changed meanwhile: the call returns true, clears dirty and moves both the
    // base and the stamp to 5000.
    EXPECT_TRUE(must(t.db.mark_synced("n", server_copy("n", 5000), 1000)));
    const LocalNode got = *must(t.db.get("n"));
    EXPECT_FALSE(got.dirty);
    EXPECT_EQ(got.base_ts, 5000);
    EXPECT_EQ(got.node.updated_timestamp, 5000);
    EXPECT_EQ(got.node.user_id, "42");
    EXPECT_EQ(got.node.created_timestamp, 900);
    EXPECT_EQ(got.node.size, 10);
    EXPECT_EQ(got.node.content_compiled, "<p>server</p>");
    EXPECT_EQ(got.node.content, "mine");
    // Name and content stay local although the server copy has another name.
    EXPECT_EQ(got.node.name, "node");

    // An empty owner, a zero creation time and no rendered text keep the local ones; an absent
    // size clears the local size.
    Node sparse = server_copy("n", 6000);
    sparse.user_id = "";
    sparse.created_timestamp = 0;
    sparse.size.reset();
    sparse.content_compiled.reset();
    // The first call left the row stamped 5000, so 5000 is what counts as unchanged now.
    EXPECT_TRUE(must(t.db.mark_synced("n", sparse, 5000)));
    const LocalNode again = *must(t.db.get("n"));
    EXPECT_EQ(again.node.user_id, "42");
    EXPECT_EQ(again.node.created_timestamp, 900);
    EXPECT_EQ(again.node.size, std::nullopt);
    EXPECT_EQ(again.node.content_compiled, "<p>server</p>");
}

TEST(DbMarkSynced, EditDuringThePushStaysDirty) {
    TestDb t;
    LocalNode local = row("n", role::document, 100, true, false, 1000);
    local.node.updated_timestamp = 2000;  // saved after the pushed version (1000)
    local.node.content = "newer";
    put_node(t.db, local);
    EXPECT_FALSE(must(t.db.mark_synced("n", server_copy("n", 5000), 1000)));
    const LocalNode got = *must(t.db.get("n"));
    EXPECT_TRUE(got.dirty);
    // The base moves to 5000 even though the call returned false. The local text, its stamp 2000
    // and the dirty flag stay, so the newer edit remains to be pushed, now on top of the server's
    // latest version.
    EXPECT_EQ(got.base_ts, 5000);
    EXPECT_EQ(got.node.updated_timestamp, 2000);
    EXPECT_EQ(got.node.content, "newer");
    EXPECT_EQ(got.node.user_id, "");
    // An id with no row gives false, not an error, and no row is created for it.
    EXPECT_FALSE(must(t.db.mark_synced("missing", server_copy("missing", 1), 1)));
    EXPECT_EQ(must(t.db.get("missing")), std::nullopt);
}

TEST(DbStoreRemote, TextsFollowTheFlag) {
    TestDb t;
    LocalNode local = row("n", role::document, 100, true, true, 1000);
    local.node.content = "local text";
    local.node.content_compiled = "<p>local</p>";
    put_node(t.db, local);

    Node listed = server_copy("n", 7000);
    listed.content.reset();
    listed.content_compiled.reset();
    listed.created_timestamp = 0;
    // With false, the missing texts mean "not sent" and must not wipe the local ones. The other
    // fields are taken over, and the row ends up clean at base 7000.
    must(t.db.store_remote(listed, false));
    LocalNode got = *must(t.db.get("n"));
    EXPECT_EQ(got.node.content, "local text");
    EXPECT_EQ(got.node.content_compiled, "<p>local</p>");
    EXPECT_TRUE(got.content_loaded);
    EXPECT_EQ(got.node.name, "server name");
    EXPECT_EQ(got.node.tags, "srv");
    EXPECT_EQ(got.node.created_timestamp, 1000);
    EXPECT_EQ(got.base_ts, 7000);
    EXPECT_FALSE(got.dirty);
    EXPECT_FALSE(got.deleted);  // a tombstone is revived

    Node whole = server_copy("n", 8000);
    whole.content = "server text";
    must(t.db.store_remote(whole, true));
    got = *must(t.db.get("n"));
    EXPECT_EQ(got.node.content, "server text");
    EXPECT_EQ(got.node.content_compiled, "<p>server</p>");
    EXPECT_EQ(got.node.created_timestamp, 900);

    Node fresh = server_copy("new", 9000);
    fresh.content.reset();
    fresh.created_timestamp = 0;
    must(t.db.store_remote(fresh, false));
    got = *must(t.db.get("new"));
    EXPECT_EQ(got.node.content, std::nullopt);
    EXPECT_EQ(got.node.content_compiled, "<p>server</p>");
    // A new row stored without its text is marked as not loaded, which sets it apart from a note
    // whose text is really empty. The HTML that did come along is kept.
    EXPECT_FALSE(got.content_loaded);
    EXPECT_EQ(got.node.created_timestamp, 0);
    // Both "n" and "new" match, once each: storing "n" twice left no second search entry.
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM search WHERE search MATCH 'server'"), 2);
}

}  // namespace
