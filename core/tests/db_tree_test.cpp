#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db_internal.hpp"
#include "support/db_fixture.hpp"

namespace {

using velmar_core::db::Activity;
using velmar_core::db::Db;
using velmar_core::error::Kind;
using velmar_core::model::LocalNode;
using velmar_core::model::NewNode;
using velmar_test::FixedClock;
using velmar_test::make_node;
using velmar_test::put_node;
using velmar_test::query_int;
using velmar_test::TestDb;
namespace role = velmar_core::model::role;

NewNode fresh(std::string name, std::int64_t node_role,
              std::optional<std::string> parent = std::nullopt) {
    NewNode n;
    n.name = std::move(name);
    n.role = node_role;
    n.parent_id = std::move(parent);
    return n;
}

LocalNode synced(std::string id, std::int64_t node_role,
                 std::optional<std::string> parent = std::nullopt) {
    LocalNode n = make_node(std::move(id), node_role, std::move(parent));
    n.base_ts = 1000;
    n.node.updated_timestamp = 1234;
    return n;
}

std::vector<Activity> log_of(const Db& db) { return db.activity(std::nullopt, 100).value(); }

LocalNode stored(const Db& db, const std::string& id) {
    auto found = db.get(id);
    EXPECT_TRUE(found.ok() && found->has_value()) << id;
    return found.ok() && found->has_value() ? **found : LocalNode{};
}

TEST(TreeCreate, NewNodeIsLocalDirtyAndLogged) {
    TestDb t;
    FixedClock clock(50'000);
    NewNode n = fresh("Заметка", role::document, std::string("p"));
    n.tags = "a";
    n.metadata = velmar_core::model::Json{{"k", 1}};
    auto made = t.db.create_node(n);
    ASSERT_TRUE(made.ok()) << made.error();
    const LocalNode& node = *made;
    EXPECT_EQ(node.node.id.size(), 42u);
    EXPECT_TRUE(node.node.id.starts_with("local-"));
    EXPECT_EQ(node.node.id[20], '4');  // the UUID's version digit
    EXPECT_EQ(node.node.user_id, "");
    EXPECT_EQ(node.node.accessibility, 1);
    EXPECT_EQ(node.node.access, 0);
    EXPECT_EQ(node.node.created_timestamp, 50'000);
    EXPECT_EQ(node.node.updated_timestamp, 50'000);
    EXPECT_TRUE(node.dirty && node.content_loaded && !node.deleted);
    EXPECT_EQ(node.base_ts, std::nullopt);
    EXPECT_EQ(stored(t.db, node.node.id), node);
    auto log = log_of(t.db);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, "create");
    EXPECT_EQ(log[0].ts, 50'000);
    EXPECT_EQ(log[0].src, "local");
    EXPECT_NE(t.db.create_node(n)->node.id, node.node.id);
}

TEST(TreeDelete, LocalSubtreeIsRemovedWithOneEntry) {
    TestDb t;
    LocalNode folder = t.db.create_node(fresh("f", role::category)).value();
    LocalNode note = t.db.create_node(fresh("n", role::document, folder.node.id)).value();
    auto removed = t.db.delete_node(folder.node.id);
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(*removed, 2u);
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM nodes"), 0);
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM search"), 0);
    auto log = log_of(t.db);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, "delete");
    EXPECT_EQ(log[0].count, 2);
    EXPECT_EQ(log[0].node_id, folder.node.id);
}

TEST(TreeDelete, SyncedNodesBecomeTombstones) {
    TestDb t;
    put_node(t.db, synced("10", role::category));
    put_node(t.db, synced("11", role::document, std::string("10")));
    put_node(t.db, make_node("local-12", role::document, std::string("11")));
    ASSERT_EQ(t.db.delete_node("10").value(), 3u);
    for (const char* id : {"10", "11"}) {
        LocalNode tomb = stored(t.db, id);
        EXPECT_TRUE(tomb.deleted);
        EXPECT_FALSE(tomb.dirty);
        EXPECT_EQ(tomb.node.updated_timestamp, 1234);
    }
    EXPECT_FALSE(t.db.get("local-12")->has_value());
    EXPECT_TRUE(t.db.list_visible()->empty());
    EXPECT_EQ(log_of(t.db)[0].count, 3);

    // Again on the tombstone: the same subtree size, no second entry.
    EXPECT_EQ(t.db.delete_node("10").value(), 2u);
    EXPECT_EQ(log_of(t.db).size(), 1u);
}

TEST(TreeDelete, MissingIdStillTakesItsChildren) {
    TestDb t;
    put_node(t.db, make_node("child", role::document, std::string("ghost")));
    EXPECT_EQ(t.db.delete_node("ghost").value(), 2u);
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM nodes"), 0);
    EXPECT_TRUE(log_of(t.db).empty());
}

// A failure on the last node of the subtree takes back what was written before it.
TEST(TreeDelete, FailurePartWayLeavesTheSubtreeAndTheLogAsTheyWere) {
    TestDb t;
    put_node(t.db, synced("10", role::category));
    put_node(t.db, make_node("local-11", role::document, std::string("10")));
    put_node(t.db, make_node("local-12", role::document, std::string("10")));
    velmar_test::exec_sql(t.db,
                          "CREATE TRIGGER refuse_delete BEFORE DELETE ON nodes "
                          "WHEN old.id = 'local-12' BEGIN SELECT RAISE(ABORT, 'disk I/O'); END");
    auto removed = t.db.delete_node("10");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().kind(), Kind::Database);
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM nodes WHERE deleted = 0"), 3);
    EXPECT_EQ(t.db.list_visible()->size(), 3u);
    EXPECT_TRUE(log_of(t.db).empty());

    velmar_test::exec_sql(t.db, "DROP TRIGGER refuse_delete");
    EXPECT_EQ(t.db.delete_node("10").value(), 3u);
    EXPECT_TRUE(t.db.list_visible()->empty());
    EXPECT_EQ(log_of(t.db).size(), 1u);
}

TEST(TreeSubtree, BreadthFirstEachIdOnceEvenInACycle) {
    TestDb t;
    put_node(t.db, make_node("a", role::category, std::string("c")));
    put_node(t.db, make_node("b", role::category, std::string("a")));
    put_node(t.db, make_node("c", role::category, std::string("b")));
    put_node(t.db, make_node("d", role::document, std::string("a")));
    auto ids =
        with_conn(t.db, [](sqlite3* conn) { return velmar_core::db::subtree_ids(conn, "a"); });
    ASSERT_TRUE(ids.ok()) << ids.error();
    ASSERT_EQ(ids->size(), 4u);
    EXPECT_EQ((*ids)[0], "a");
    EXPECT_EQ((*ids)[3], "c");  // a's grandchild comes after both children
}

struct MoveTree {
    TestDb t;
    MoveTree() {
        put_node(t.db, synced("ws", role::workspace));
        put_node(t.db, synced("folder", role::category, std::string("ws")));
        put_node(t.db, synced("inner", role::document, std::string("folder")));
        put_node(t.db, synced("file", role::resource, std::string("folder")));
        LocalNode gone = synced("gone", role::category);
        gone.deleted = true;
        put_node(t.db, gone);
        LocalNode gone_file = synced("gone-file", role::resource);
        gone_file.deleted = true;
        put_node(t.db, gone_file);
    }
};

TEST(TreeMove, RefusalsInTheirOrder) {
    MoveTree m;
    struct Case {
        const char* id;
        std::optional<std::string> parent;
        Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {"file", std::string("missing"), Kind::CannotMove, "cannot move: files cannot be moved"},
        {"folder", std::string("file"), Kind::CannotMove,
         "cannot move: a file cannot contain notes"},
        {"folder", std::string("folder"), Kind::CannotMove,
         "cannot move: a note cannot be moved into itself"},
        {"folder", std::string("inner"), Kind::CannotMove,
         "cannot move: a note cannot be moved into itself"},
        {"folder", std::string("gone"), Kind::CannotMove,
         "cannot move: the destination no longer exists"},
        {"folder", std::string("gone-file"), Kind::CannotMove,
         "cannot move: the destination no longer exists"},
        {"nothing", std::nullopt, Kind::NotFound, "not found: nothing"},
        {"gone", std::nullopt, Kind::NotFound, "not found: gone"},
    };
    for (const Case& c : cases) {
        auto moved = m.t.db.move_node(c.id, c.parent);
        ASSERT_FALSE(moved.ok()) << c.id;
        EXPECT_EQ(moved.error().kind(), c.kind);
        EXPECT_EQ(moved.error().to_string(), c.text);
    }
    EXPECT_TRUE(log_of(m.t.db).empty());
}

TEST(TreeMove, MoveStampsLogsAndSkipsTheSameParent) {
    MoveTree m;
    FixedClock clock(1000);  // earlier than the nodes' stamps: the stamp still moves forward
    auto same = m.t.db.move_node("inner", std::string("folder"));
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_FALSE(same->dirty);
    EXPECT_EQ(same->node.updated_timestamp, 1234);

    auto moved = m.t.db.move_node("inner", std::string("ws"));
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(moved->node.parent_id, "ws");
    EXPECT_EQ(moved->node.updated_timestamp, 1235);
    EXPECT_TRUE(moved->dirty && moved->content_loaded);
    EXPECT_EQ(stored(m.t.db, "inner"), *moved);

    clock.set(90'000);
    auto top = m.t.db.move_node("folder", std::nullopt);
    ASSERT_TRUE(top.ok()) << top.error();
    EXPECT_EQ(top->node.parent_id, std::nullopt);
    EXPECT_EQ(top->node.updated_timestamp, 90'000);
    auto log = log_of(m.t.db);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, "move");
    EXPECT_EQ(log[0].ts, 90'000);
    EXPECT_EQ(log[1].node_id, "inner");
}

TEST(TreeOrder, SetOrderWritesOnlyRealChanges) {
    TestDb t;
    put_node(t.db, synced("none", role::document));
    LocalNode zero = synced("zero", role::document);
    zero.node.order = 0;
    put_node(t.db, zero);

    auto unchanged = t.db.set_order("none", 0);
    ASSERT_TRUE(unchanged.ok());
    EXPECT_FALSE(unchanged->dirty);
    EXPECT_EQ(stored(t.db, "none").node.order, std::nullopt);

    auto cleared = t.db.set_order("zero", std::nullopt);
    ASSERT_TRUE(cleared.ok());
    EXPECT_TRUE(cleared->dirty);
    EXPECT_EQ(stored(t.db, "zero").node.order, std::nullopt);

    auto set = t.db.set_order("none", 7);
    ASSERT_TRUE(set.ok());
    EXPECT_EQ(stored(t.db, "none").node.order, 7);
    EXPECT_GT(set->node.updated_timestamp, 1234);

    EXPECT_EQ(t.db.set_order("missing", 1).error().kind(), Kind::NotFound);
    EXPECT_TRUE(log_of(t.db).empty());
}

TEST(TreeOrder, ReorderGivesPositionsAndSkipsMissing) {
    TestDb t;
    put_node(t.db, synced("a", role::document));
    put_node(t.db, synced("b", role::document));
    LocalNode dead = synced("dead", role::document);
    dead.deleted = true;
    put_node(t.db, dead);
    const std::vector<std::string> ids = {"a", "x", "b", "dead"};
    EXPECT_EQ(t.db.reorder(ids).value(), 2u);
    EXPECT_EQ(stored(t.db, "a").node.order, 1);
    EXPECT_EQ(stored(t.db, "b").node.order, 3);
    EXPECT_TRUE(stored(t.db, "b").dirty);
    EXPECT_EQ(stored(t.db, "dead").node.order, std::nullopt);
    EXPECT_EQ(t.db.reorder(ids).value(), 0u);
    EXPECT_TRUE(log_of(t.db).empty());
}

// Tree operations from several threads on handles that share one connection: every call either
// succeeds or refuses with its own error, and the search index stays in step with the live rows.
TEST(TreeConcurrency, MixedOperationsFromManyThreads) {
    TestDb t;
    velmar_test::exec_sql(
        t.db, "PRAGMA synchronous = OFF");  // the point is the interleaving, not the disk
    const std::string left = t.db.create_node(fresh("left", role::category)).value().node.id;
    const std::string right = t.db.create_node(fresh("right", role::category)).value().node.id;
    std::atomic<int> unexpected{0};
    auto expect = [&](const auto& result, std::initializer_list<Kind> allowed) {
        if (result.ok()) return;
        for (Kind k : allowed)
            if (result.error().kind() == k) return;
        ++unexpected;
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        threads.emplace_back([&, w, db = t.db] {
            std::vector<std::string> mine;
            for (int i = 0; i < 30; ++i) {
                auto made = db.create_node(
                    fresh("n" + std::to_string(i), role::document, w % 2 ? left : right));
                expect(made, {});
                if (made.ok()) mine.push_back(made->node.id);
                if (mine.size() > 2) {
                    expect(db.move_node(mine[mine.size() - 2], i % 2 ? left : right), {});
                    expect(db.reorder({mine.back(), mine.front()}), {Kind::NotFound});
                    expect(db.set_order(mine[1], i), {Kind::NotFound});
                }
                if (i % 10 == 9) {
                    expect(db.delete_node(mine.front()), {});
                    mine.erase(mine.begin());
                }
                expect(db.list_visible(), {});
                expect(db.activity(std::nullopt, 50), {});
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM nodes"), 2 + 4 * (30 - 3));
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM search"),
              query_int(t.db, "SELECT count(*) FROM nodes"));
}

}  // namespace
