/*
 * Checks how the database's activity log folds, trims, tallies and returns its entries. Tests
 * write through log_activity, or through calls that log by themselves, such as
 * insert_imported_all, log_remote and drop_unlisted, and then read the entries back oldest first.
 * A local edit may update the newest entry instead of adding one, so the order, time stamps and
 * sources of the writes decide how many rows exist. Where a stamp comes from the clock, the test
 * fixes the clock first.
 */
#include <gtest/gtest.h>

#include "db_internal.hpp"
#include "support/db_fixture.hpp"
#include "support/must.hpp"

namespace {

using velmar_core::db::Activity;
using velmar_core::db::ActivityTally;
using velmar_core::db::Db;
using velmar_core::model::LocalNode;
using velmar_test::make_node;
using velmar_test::query_int;
using velmar_test::TestDb;
namespace role = velmar_core::model::role;

// The largest gap that still folds: two local edits 1'799'999 apart share one entry, and at
// 1'800'000 there are two.
constexpr std::int64_t kWindow = 1'799'999;

// Writes one entry directly, with the stamp chosen by the test. A failed ASSERT here leaves only
// this helper, so the calling test records the failure and carries on.
void log(const Db& db, std::int64_t ts, const char* kind, const LocalNode& node,
         const char* src = "local", std::int64_t count = 1) {
    auto logged = with_conn(db, [&](sqlite3* conn) {
        return velmar_core::db::log_activity(conn, ts, kind, node, count, src);
    });
    ASSERT_TRUE(logged.ok()) << logged.error();
}

std::vector<Activity> entries(const Db& db) {
    // The limit of 100 is well above what these tests write, so nothing is cut off unnoticed.
    auto read = db.activity(std::nullopt, 100);
    EXPECT_TRUE(read.ok()) << read.error();
    // After a failed read the list is empty, which keeps value() from being called on an error.
    // The failure itself is already recorded above.
    std::vector<Activity> list = read.ok() ? read.value() : std::vector<Activity>{};
    std::reverse(list.begin(), list.end());  // oldest first reads better in the checks
    return list;
}

// The node id is the same "n" each time, so entries differ only in name, kind, source, count and
// time.
LocalNode named(std::string name) {
    return make_node("n", role::document, std::nullopt, std::move(name));
}

TEST(Activity, LocalEditsFoldWithinTheWindowOnly) {
    struct Case {
        std::int64_t gap;
        std::size_t entries;
    };
    // The negative gap stands for a clock that was set back: the second edit, at 5'000'000, still
    // folds into the entry from 10'000'000, and the entry takes the earlier stamp.
    for (const Case c : {Case{kWindow, 1}, Case{kWindow + 1, 2}, Case{-5'000'000, 1}}) {
        TestDb t;
        log(t.db, 10'000'000, "edit", named("first"));
        log(t.db, 10'000'000 + c.gap, "edit", named("second"));
        auto list = entries(t.db);
        ASSERT_EQ(list.size(), c.entries) << c.gap;
        EXPECT_EQ(list.back().ts, 10'000'000 + c.gap);
        EXPECT_EQ(list.back().name, "second");
        // Folding replaces the stamp and name but does not add up the counts.
        EXPECT_EQ(list.back().count, 1);
    }
}

TEST(Activity, ChainOfEditsKeepsFoldingIntoOneEntry) {
    TestDb t;
    // Each edit is within the window of the one before, but the last is 16'199'982 after the
    // first. A single entry therefore shows that the window is measured from the entry's latest
    // stamp, not from its first.
    for (int i = 0; i < 10; ++i)
        log(t.db, 1000 + i * (kWindow - 1), "edit", named("v" + std::to_string(i)));
    auto list = entries(t.db);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ts, 1000 + 9 * (kWindow - 1));
    EXPECT_EQ(list[0].name, "v9");
}

TEST(Activity, WhatTheNewestEntryIsDecidesTheFold) {
    struct Case {
        const char* kind;
        const char* src;
        std::size_t entries;  // after one local edit within the window
    };
    // A create or an edit takes in the following local edit whatever its source in these rows,
    // while a move or a delete does not, so the edit gets a row of its own.
    const Case cases[] = {
        {"create", "local", 1}, {"create", "remote", 1}, {"create", "import", 1},
        {"move", "local", 2},   {"delete", "local", 2},  {"edit", "remote", 1},
    };
    for (const Case& c : cases) {
        TestDb t;
        log(t.db, 5000, c.kind, named("before"), c.src);
        log(t.db, 6000, "edit", named("after"));
        auto list = entries(t.db);
        ASSERT_EQ(list.size(), c.entries) << c.kind << "/" << c.src;
        // Folding leaves the source alone: a remote edit that absorbs a local one still reads as
        // remote.
        EXPECT_EQ(list[0].src, c.src);
        // An edit entry moves on to the new time and name. A create entry keeps its own time,
        // 5000, so the moment of creation is not lost.
        if (std::string(c.kind) == "edit") {
            EXPECT_EQ(list[0].ts, 6000);
            EXPECT_EQ(list[0].name, "after");
        } else {
            EXPECT_EQ(list[0].ts, 5000);
        }
    }
}

TEST(Activity, OnlyLocalEditsAreEverFolded) {
    TestDb t;
    log(t.db, 1000, "edit", named("a"));
    // The newest entry is an edit one tick older, so a local edit would fold here. These must each
    // add a row, giving 1 + 3 + 3 = 7 with the other kinds below.
    for (const char* src : {"remote", "import", "history"})
        log(t.db, 1001, "edit", named(src), src);
    for (const char* kind : {"create", "delete", "move"}) log(t.db, 1002, kind, named(kind));
    EXPECT_EQ(entries(t.db).size(), 7u);
}

// The trim goes by id and not by the number of rows: the table never holds more than three rows
// here, and one is still removed.
TEST(Activity, TrimKeepsTheNewestTwentyThousandIds) {
    TestDb t;
    log(t.db, 1, "move", named("oldest"));
    log(t.db, 2, "move", named("second"));
    // Jump the id counter instead of writing 20,000 rows: the next id is 20,001.
    velmar_test::exec_sql(t.db, "UPDATE sqlite_sequence SET seq = 20000 WHERE name = 'activity'");
    log(t.db, 3, "edit", named("fold me"));  // inserted (after a move), id 20,001: trims id 1
    auto list = entries(t.db);
    ASSERT_EQ(list.size(), 2u);
    // The newest id is 20'001, so 20'001 - 20'000 = 1 is the last id to go and id 2 is the oldest
    // one kept.
    EXPECT_EQ(list[0].name, "second");
    EXPECT_EQ(list[1].id, 20'001);
    log(t.db, 4, "edit", named("folded"));  // an update in place trims nothing
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM activity"), 2);
}

TEST(Activity, TalliesCountEachSpanWhole) {
    TestDb t;
    // This entry and the one at 3000 lie just outside. A span includes its start and excludes its
    // end, so 1000 counts and 3000 does not.
    log(t.db, 999, "create", named("before the first span"));
    log(t.db, 1000, "create", named("local"));
    log(t.db, 1500, "create", named("imported"), "import", 700);
    log(t.db, 1999, "create", named("remote"), "remote");
    log(t.db, 2500, "edit", named("edited"), "remote");
    log(t.db, 2600, "delete", named("deleted"), "local", 3);
    log(t.db, 2700, "move", named("moved"));
    log(t.db, 3000, "edit", named("after the last span"), "remote");
    auto tallies = t.db.activity_tallies({1000, 2000, 3000});
    ASSERT_TRUE(tallies.ok()) << tallies.error();
    // Creations are summed by their count and not by rows: 1 + 700 + 1 = 702 in the first span,
    // from all three sources.
    const std::vector<ActivityTally> expected = {{702, 702, 0, 0}, {3, 0, 2, 3}};
    EXPECT_EQ(tallies.value(), expected);
    // Neighbouring stamps form the spans, so three stamps give two tallies and a single stamp
    // gives none.
    EXPECT_TRUE(t.db.activity_tallies({5}).value().empty());
}

// An import of old notes is one entry of today carrying its count, so the feed says how many
// came in and the dashboard counts them whatever their creation times.
TEST(Activity, AnImportLogsOneEntryForItsBatchStampedWhenImported) {
    TestDb t;
    velmar_core::db::set_test_clock(1'700'000'000'000);
    std::vector<velmar_core::db::ImportedNode> batch;
    for (int i = 0; i < 3; ++i) {
        LocalNode n = make_node("imp-" + std::to_string(i), role::document, std::nullopt,
                                "old " + std::to_string(i));
        // The notes are far older than the fixed clock, so the entry's stamp shows which of the
        // two times was used.
        n.node.created_timestamp = n.node.updated_timestamp = 1000;
        batch.push_back({n.node, true, ""});
    }
    auto written = t.db.insert_imported_all(batch);
    // The clock is released before the first ASSERT, because a failing ASSERT returns at once and
    // would leave the fixed time in force for later tests.
    velmar_core::db::set_test_clock(std::nullopt);
    ASSERT_TRUE(written.ok()) << written.error();
    auto list = entries(t.db);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ts, 1'700'000'000'000);
    EXPECT_EQ(list[0].count, 3);
    EXPECT_EQ(list[0].src, "import");
    // One entry stands for the whole batch, and it carries the id of the batch's first node.
    EXPECT_EQ(list[0].node_id, "imp-0");
}

TEST(Activity, RemoteNodesGetCreateAndMaybeEdit) {
    struct Case {
        bool is_new;
        std::int64_t updated_after;
        std::vector<std::string> kinds;
    };
    // A new node gets an extra edit entry only if it was updated more than 60'000 after its
    // creation: with creation at 1000, an update at 61'000 logs one entry and at 61'001 two. A
    // known node gets just the edit, however small the gap.
    const Case cases[] = {
        {true, 60'000, {"create"}},
        {true, 60'001, {"create", "edit"}},
        {false, 5, {"edit"}},
    };
    for (const Case& c : cases) {
        TestDb t;
        LocalNode n = named("remote");
        n.node.created_timestamp = 1000;
        n.node.updated_timestamp = 1000 + c.updated_after;
        ASSERT_TRUE(t.db.log_remote(n, c.is_new).ok());
        std::vector<std::string> kinds;
        for (const Activity& a : entries(t.db)) {
            kinds.push_back(a.kind);
            EXPECT_EQ(a.src, "remote");
            // Each entry is stamped with the node's own time for that event, not with the time of
            // logging.
            EXPECT_EQ(a.ts, a.kind == "create" ? 1000 : n.node.updated_timestamp);
        }
        EXPECT_EQ(kinds, c.kinds) << c.updated_after;
    }
    // A node the server no longer lists is logged as a remote deletion when it leaves.
    TestDb t;
    LocalNode gone = named("gone");
    gone.base_ts = 1000;
    velmar_test::put_node(t.db, gone);
    // A deletion has no stamp in the node to use, so it takes the current time, fixed here at 777.
    velmar_test::FixedClock clock(777);
    ASSERT_EQ(velmar_test::must(t.db.drop_unlisted({"n"})), std::vector<std::string>{"n"});
    auto list = entries(t.db);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, "delete");
    EXPECT_EQ(list[0].ts, 777);
}

TEST(Activity, TimelineSinceAndLimitNewestFirst) {
    TestDb t;
    // Two entries share the stamp 2000, so the order between them has to come from the id, with
    // the higher id first.
    const std::int64_t stamps[] = {500, 1000, 2000, 2000};
    for (std::int64_t ts : stamps) log(t.db, ts, "move", named(std::to_string(ts)));
    // Three entries qualify from 1000 on, and the limit then keeps the two newest of them, not the
    // two oldest.
    auto read = t.db.activity(1000, 2);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].ts, 2000);
    EXPECT_EQ((*read)[1].ts, 2000);
    EXPECT_GT((*read)[0].id, (*read)[1].id);
    EXPECT_EQ(t.db.activity(std::nullopt, 10)->size(), 4u);
}

TEST(Activity, JsonFormKeepsDeclaredOrder) {
    // The text is compared whole, so the order of the keys matters. Quotes in the name are
    // escaped, while the Cyrillic letters stay as plain UTF-8.
    Activity a{7, 1000, "edit", "local-1", 3, "Имя \"q\"", 2, "local"};
    EXPECT_EQ(
        a.to_json_text(),
        R"({"id":7,"ts":1000,"kind":"edit","node_id":"local-1","role":3,"name":"Имя \"q\"","count":2,"src":"local"})");
    EXPECT_EQ(velmar_core::db::to_json_text(std::vector<Activity>{}), "[]");
}

TEST(Activity, UnreadableEntryFailsTheTimeline) {
    TestDb t;
    log(t.db, 1, "move", named("x"));
    // The byte FF is not valid UTF-8, so the name cannot be read as text. The whole read must fail
    // rather than leave the entry out.
    velmar_test::exec_sql(t.db, "UPDATE activity SET name = x'ff'");
    auto read = t.db.activity(std::nullopt, 10);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind(), velmar_core::error::Kind::Database);
}

}  // namespace
