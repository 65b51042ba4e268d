/*
 * Exercises what happens when a node's id changes, chiefly when a provisional "local-" id gives
 * way to the server's. replace_id changes the tables that hold the id as one unit, leaves an alias
 * by which the old id still finds the node, and records that links in texts wait;
 * follow_replaced_ids later rewrites those links in batches. Local writes made in between are
 * translated through the alias, so both routes have to end in the same text. The last tests cover
 * conflict copies, stamps of local edits, detaching a node under a new local id, and file renames.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/db_fixture.hpp"
#include "support/must.hpp"
#include "support/note_rows.hpp"
#include "support/race.hpp"
#include "velmar_core/db.hpp"
#include "velmar_core/resource.hpp"
#include "velmar_core/text.hpp"

namespace {

using velmar_core::db::conflict_copy_name;
using velmar_core::error::Kind;
using velmar_core::model::Json;
using velmar_core::model::LocalNode;
using velmar_test::FixedClock;
using velmar_test::make_node;
using velmar_test::make_note;
using velmar_test::must;
using velmar_test::put_node;
using velmar_test::query_int;
using velmar_test::TestDb;

namespace role = velmar_core::model::role;

std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A folder and a deleted note holding the text: rewrites of links leave both alone.
void put_rows_never_rewritten(const velmar_core::db::Db& db, const std::string& text) {
    LocalNode folder = make_node("folder", role::category);
    folder.node.content = text;
    put_node(db, folder);
    LocalNode dead = make_note("dead", text);
    dead.deleted = true;
    put_node(db, dead);
}

constexpr const char* kLocal = "local-0f8e1c2a-3b4d-4e5f-8a6b-7c8d9e0f1a2b";
// Milliseconds since 1970 in UTC: 1,765,735,200 seconds are 20,436 days and 18 hours.
constexpr std::int64_t k20251214At1800 = 1'765'735'200'000;

// The provisional id is put in five places: the node, the parent_id of its child, a blob, a held
// row and an activity row. A test can then tell whether a replacement reached them together or,
// after a failure, left them together.
class DbReplaceId : public ::testing::Test {
protected:
    void SetUp() override {
        put_node(t.db, make_node(kLocal, role::category));
        put_node(t.db, make_node("child", role::document, std::string(kLocal)));
        must(t.db.put_blob(kLocal, "bytes"));
        velmar_test::exec_sql(t.db, std::string("INSERT INTO held(id) VALUES('") + kLocal + "')");
        velmar_test::exec_sql(t.db,
                              std::string("INSERT INTO activity(ts, kind, node_id, role, name) "
                                          "VALUES(1, 'create', '") +
                                  kLocal + "', 2, 'x')");
    }
    // Takes a complete SELECT giving one integer, not just a condition.
    std::int64_t count(const std::string& sql_where_id) { return query_int(t.db, sql_where_id); }
    TestDb t;
};

TEST_F(DbReplaceId, EveryTableFollowsAndTheOldIdStillFindsTheNode) {
    must(t.db.replace_id(kLocal, "123456789012345"));
    // Counted with SQL because get() answers for the old id too, through the alias checked below.
    EXPECT_EQ(count("SELECT count(*) FROM nodes WHERE id = '123456789012345'"), 1);
    EXPECT_EQ(must(t.db.get("child"))->node.parent_id, "123456789012345");
    EXPECT_EQ(must(t.db.get_blob("123456789012345")), "bytes");
    EXPECT_EQ(count("SELECT count(*) FROM held WHERE id = '123456789012345'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM activity WHERE node_id = '123456789012345'"), 1);
    EXPECT_EQ(must(t.db.get_state(std::string("alias:") + kLocal)), "123456789012345");
    const auto by_old = must(t.db.get(kLocal));
    ASSERT_TRUE(by_old.has_value());
    EXPECT_EQ(by_old->node.id, "123456789012345");
}

// The page names a new folder by its provisional id until the sync's report reaches it: what it
// writes meanwhile names the server's id, and only rows with changes of their own are rewritten.
TEST_F(DbReplaceId, RowsWrittenAfterTheReplacementNameTheIdTheNodeHasNow) {
    const std::string server_id = "123456789012345";
    must(t.db.replace_id(kLocal, server_id));
    const std::string link = std::string("see [it](#") + kLocal + ")";

    velmar_core::model::NewNode fresh;
    fresh.name = "Made";
    fresh.role = role::document;
    // The parent is given by an id that no longer has a row. It has to be translated both in the
    // returned node and in the stored row, and the link in content is translated by the same
    // write.
    fresh.parent_id = kLocal;
    fresh.content = link;
    const LocalNode made = must(t.db.create_node(fresh));
    EXPECT_EQ(made.node.parent_id, server_id);
    EXPECT_EQ(must(t.db.get(made.node.id))->node.parent_id, server_id);
    EXPECT_EQ(must(t.db.get(made.node.id))->node.content, "see [it](#" + server_id + ")");

    put_node(t.db, make_node("moved", role::document));
    EXPECT_EQ(must(t.db.move_node("moved", std::string(kLocal))).node.parent_id, server_id);
    EXPECT_EQ(must(t.db.get("moved"))->node.parent_id, server_id);

    put_node(t.db, make_node("board", role::category));
    must(t.db.update_logged(
        "board",
        [&](LocalNode& n) {
            // A board names its cards by node id as object keys, so following the alias here means
            // renaming a key, not replacing text.
            n.node.metadata = Json{{"kanban", {{"cardColumns", {{kLocal, "c"}}}}}};
        },
        "edit"));
    EXPECT_EQ(must(t.db.get("board"))->node.metadata->at("kanban").at("cardColumns"),
              Json({{server_id, "c"}}));

    // The row has a base_ts and no changes of its own, so it is stored exactly as given, old link
    // included. Rewriting it would make the text differ from the server's without the row being
    // marked dirty.
    LocalNode synced = make_note("synced", link);
    synced.base_ts = 1000;
    put_node(t.db, synced);
    EXPECT_EQ(must(t.db.get("synced"))->node.content, link);
}

// A row stranded under a replaced id before writes followed aliases takes the id its parent has
// now; one under an id no node ever had is answered.
TEST_F(DbReplaceId, StrandedNodesAreMovedToTheParentsIdOrAnswered) {
    must(t.db.replace_id(kLocal, "123456789012345"));
    put_node(t.db, make_node("old", role::document));
    // Plain SQL sets this state up, since create_node and move_node would have put the new id
    // there.
    velmar_test::exec_sql(t.db, std::string("UPDATE nodes SET parent_id = '") + kLocal +
                                    "', dirty = 1 WHERE id = 'old'");
    // No node ever had this id, so there is no alias to follow; create_node still accepts it as a
    // parent.
    const std::string nowhere = "local-00000000-0000-4000-8000-000000000000";
    velmar_core::model::NewNode fresh;
    fresh.name = "Lost";
    fresh.parent_id = nowhere;
    const LocalNode lost = must(t.db.create_node(fresh));

    // The call repairs as well as reports: the parent of "old" has an alias, so "old" is moved and
    // left out, and "lost" alone comes back. It therefore has to run before the parent of "old" is
    // read.
    const std::vector<LocalNode> stranded = must(t.db.stranded_nodes());
    ASSERT_EQ(stranded.size(), 1u);
    EXPECT_EQ(stranded[0].node.id, lost.node.id);
    EXPECT_EQ(must(t.db.get("old"))->node.parent_id, "123456789012345");
}

TEST_F(DbReplaceId, ServerIdsGetNoAlias) {
    put_node(t.db, make_node("555", role::document));
    // Neither id is provisional, so replace_id leaves no alias. Detaching a server's node does
    // leave one, as the DbDetach test shows.
    must(t.db.replace_id("555", "666"));
    EXPECT_TRUE(must(t.db.get("666")).has_value());
    EXPECT_EQ(count("SELECT count(*) FROM sync_state WHERE key LIKE 'alias:%'"), 0);
}

TEST_F(DbReplaceId, TakenNewIdOrAFailurePartWayChangesNothing) {
    put_node(t.db, make_node("taken", role::document));
    // A new id already in use fails as a database error instead of merging two nodes.
    auto taken = t.db.replace_id(kLocal, "taken");
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().kind(), Kind::Database);

    // A failure after the node row moved: the row, its children and the rest stay as they were.
    velmar_test::exec_sql(
        t.db, "CREATE TRIGGER refuse BEFORE UPDATE ON held BEGIN SELECT RAISE(ABORT, 'no'); END");
    ASSERT_FALSE(t.db.replace_id(kLocal, "777").ok());
    EXPECT_EQ(count(std::string("SELECT count(*) FROM nodes WHERE id = '") + kLocal + "'"), 1);
    EXPECT_EQ(must(t.db.get("child"))->node.parent_id, kLocal);
    EXPECT_EQ(must(t.db.get_blob(kLocal)), "bytes");
    // No alias may be left behind by the failed call: it would lead from an id that still has its
    // row to one that has none.
    EXPECT_EQ(count("SELECT count(*) FROM sync_state"), 0);
    // The handle is still usable afterwards.
    velmar_test::exec_sql(t.db, "DROP TRIGGER refuse");
    must(t.db.replace_id(kLocal, "777"));
    EXPECT_EQ(must(t.db.get("child"))->node.parent_id, "777");
}

// A replaced id is followed in the texts of live notes only.
TEST(DbFollowReplacedIdsInTexts, RewritesEveryReferenceInLiveNotesOnly) {
    TestDb t;
    FixedClock clock(5000);
    put_node(t.db, make_node("local-a", role::document));
    put_node(t.db, make_note("both", "see #local-a and #local-a", "<a href=\"#local-a\">"));
    put_node(t.db, make_note("longer", "see #local-ab"));
    put_node(t.db, make_note("compiled-only", std::nullopt, "#local-a"));
    put_node(t.db, make_note("unrelated", "nothing"));
    put_rows_never_rewritten(t.db, "#local-a");

    must(t.db.replace_id("local-a", "999"));
    // The three are "both", "longer" and "compiled-only"; a note counts once however many links it
    // holds.
    EXPECT_EQ(must(t.db.follow_replaced_ids()), 3u);
    const LocalNode both = *must(t.db.get("both"));
    EXPECT_EQ(both.node.content, "see #999 and #999");
    EXPECT_EQ(both.node.content_compiled, "<a href=\"#999\">");
    EXPECT_EQ(both.node.updated_timestamp, 5000);
    EXPECT_TRUE(both.dirty && both.content_loaded);
    // The longest replaced id at each "#" is followed, whatever comes after it.
    EXPECT_EQ(must(t.db.get("longer"))->node.content, "see #999b");
    EXPECT_EQ(must(t.db.get("compiled-only"))->node.content, std::nullopt);
    EXPECT_EQ(must(t.db.get("compiled-only"))->node.content_compiled, "#999");
    EXPECT_EQ(must(t.db.get("folder"))->node.content, "#local-a");
    EXPECT_EQ(must(t.db.get("dead"))->node.content, "#local-a");
    EXPECT_FALSE(must(t.db.get("unrelated"))->dirty);
    // Following ids is not an action of the user, so it leaves no trace in the activity log.
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM activity"), 0);

    // Nothing waits any more.
    EXPECT_EQ(must(t.db.follow_replaced_ids()), 0u);
    EXPECT_EQ(must(t.db.get("unrelated"))->node.content, "nothing");
}

// The lock is free between two batches: text added to a note after the search must survive, and
// it is rewritten as well when the note's turn comes later.
TEST(DbFollowReplacedIdsInTexts, EditBetweenTwoStepsIsKept) {
    TestDb t;
    constexpr int kNotes = 1000;
    put_node(t.db, make_node("local-old", role::document));
    std::vector<std::string> ids;
    for (int i = 0; i < kNotes; ++i) {
        ids.push_back("n" + std::to_string(i));
        put_node(t.db, make_note(ids.back(), "link #local-old"));
    }
    // Whatever the threads' timing, one note is edited after the search and before its turn:
    // the first rewritten note adds text to the last one, once.
    put_node(t.db, make_note("last", "link #local-old"));
    // The write that puts "#42" into n0 sets this off. It fires only if the store writes the row
    // with INSERT; a plain UPDATE would pass it by, and the check of "last" at the end would fail.
    // The test for " late " keeps the text from being added twice.
    velmar_test::exec_sql(t.db,
                          "CREATE TRIGGER between_steps AFTER INSERT ON nodes "
                          "WHEN new.id = 'n0' AND instr(new.content, '#42') > 0 BEGIN "
                          "UPDATE nodes SET content = content || ' late #local-old' "
                          "WHERE id = 'last' AND instr(content, ' late ') = 0; END");
    must(t.db.replace_id("local-old", "42"));
    // A note the user saves meanwhile follows the replaced id as it is written, so the count of
    // rewritten notes depends on the timing; what must hold is the texts afterwards.
    velmar_test::run_alongside(
        [&] { must(t.db.follow_replaced_ids()); },
        [&] { return must(t.db.get(ids.front()))->node.content == "link #42"; },
        [&] {
            // The rewrite starts at the front, so the edits start from the end and can land on
            // notes both before and after their turn. The appended link names the old id on
            // purpose: the save itself has to follow it.
            for (int i = kNotes - 1; i >= 0; --i)
                must(t.db.update_logged(
                    ids[i], [](LocalNode& n) { *n.node.content += " also #local-old"; },
                    std::nullopt));
        });
    for (const auto& id : ids) {
        const std::string content = *must(t.db.get(id))->node.content;
        // The id behind "#" is left open: what matters here is that the user's text was not
        // overwritten.
        ASSERT_TRUE(content.find(" also #") != std::string::npos) << id << ": " << content;
        ASSERT_TRUE(content.starts_with("link #42")) << id;
    }
    // At its turn the note reads "link #local-old late #local-old", and both links become #42. A
    // rewrite based on the text read during the search would lose the added part.
    EXPECT_EQ(must(t.db.get("last"))->node.content, "link #42 late #42");
}

// A note deleted between two steps is passed over; the others are rewritten.
TEST(DbFollowReplacedIdsInTexts, NoteDeletedInTheGapIsPassedOver) {
    TestDb t;
    put_node(t.db, make_node("local-a", role::document));
    put_node(t.db, make_note("n1", "#local-a"));
    put_node(t.db, make_note("n2", "#local-a"));
    // Writing the first note's new text removes the second, as another thread could meanwhile.
    velmar_test::exec_sql(t.db,
                          "CREATE TRIGGER gap AFTER INSERT ON nodes WHEN new.content = '#9' "
                          "BEGIN DELETE FROM nodes WHERE id = 'n2'; END");
    must(t.db.replace_id("local-a", "9"));
    // Two notes held the link, but the count covers notes actually written, and the vanished row
    // is no error.
    EXPECT_EQ(must(t.db.follow_replaced_ids()), 1u);
    EXPECT_EQ(must(t.db.get("n1"))->node.content, "#9");
    EXPECT_EQ(must(t.db.get("n2")), std::nullopt);
}

// Created nodes whose links wait: each note and board is rewritten once for all of them.
class DbFollowReplacedIds : public ::testing::Test {
protected:
    // local-a is a beginning of local-ab, and local-x of local-xy, so matching has to tell an id
    // from a longer one that starts the same way.
    void SetUp() override {
        for (const char* id : {"local-a", "local-ab", "local-x", "local-xy"})
            put_node(t.db, make_node(id, role::document));
    }
    void board(std::string id, Json metadata) {
        LocalNode n = make_node(std::move(id), role::category);
        n.node.metadata = std::move(metadata);
        put_node(t.db, n);
    }
    TestDb t;
};

TEST_F(DbFollowReplacedIds, RewritesLinksInLiveNotesOnly) {
    FixedClock clock(5000);
    put_node(t.db,
             make_note("both", "see #local-a and #local-ab, #local-a.", "<a href=\"#local-a\">"));
    put_node(t.db, make_note("longer", "see #local-abc and local-a"));
    put_node(t.db, make_note("compiled-only", std::nullopt, "#local-a"));
    // #local-q has no alias and stays. The other two links touch, so the end of an id is found
    // from the known ids and not from a separator: the result is #222#111.
    put_node(t.db, make_note("waiting", "#local-q stays, #local-ab#local-a"));
    put_node(t.db, make_note("unrelated", "# heading #1"));
    put_rows_never_rewritten(t.db, "#local-a");

    must(t.db.replace_id("local-a", "111"));
    must(t.db.replace_id("local-ab", "222"));
    // Both replacements wait together, so one pass handles them and counts a note holding both
    // links once.
    ASSERT_EQ(must(t.db.ids_to_follow()).size(), 2u);
    EXPECT_EQ(must(t.db.follow_replaced_ids()), 4u);

    const LocalNode both = *must(t.db.get("both"));
    EXPECT_EQ(both.node.content, "see #111 and #222, #111.");
    EXPECT_EQ(both.node.content_compiled, "<a href=\"#111\">");
    EXPECT_EQ(both.node.updated_timestamp, 5000);
    EXPECT_TRUE(both.dirty && both.content_loaded);
    // As a plain replacement of "#" and the id would, the longest id first; no "#", no link.
    EXPECT_EQ(must(t.db.get("longer"))->node.content, "see #222c and local-a");
    EXPECT_EQ(must(t.db.get("compiled-only"))->node.content_compiled, "#111");
    EXPECT_EQ(must(t.db.get("waiting"))->node.content, "#local-q stays, #222#111");
    EXPECT_EQ(must(t.db.get("folder"))->node.content, "#local-a");
    EXPECT_EQ(must(t.db.get("dead"))->node.content, "#local-a");
    EXPECT_FALSE(must(t.db.get("unrelated"))->dirty);
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM activity"), 0);

    // Nothing waits any more; the aliases stay.
    EXPECT_TRUE(must(t.db.ids_to_follow()).empty());
    EXPECT_EQ(must(t.db.follow_replaced_ids()), 0u);
    EXPECT_EQ(must(t.db.get_state("alias:local-a")), "111");
}

TEST_F(DbFollowReplacedIds, MovesOnlyTheBoardEntriesKeyedByAnOldId) {
    // When local-x becomes 9, two keys meet and the entry of the old id wins: 9 goes from c3 to
    // c1. local-xz is compared as a whole key and stays. users has no entry for local-x, so it is
    // left alone.
    board("cards", Json{{"kanban",
                         {{"columns", Json::array({{{"id", "c1"}, {"title", "To do"}}})},
                          {"cardColumns", {{"local-x", "c1"}, {"local-xz", "c2"}, {"9", "c3"}}},
                          {"users", {{"other", Json::array({"u"})}}}}}});
    board("users",
          Json{{"kanban",
                {{"users", {{"local-x", Json::array({"u1"})}, {"9", Json::array({"old"})}}}}}});
    // Here the id's text is a title, a value and not a key, so the board must stay clean.
    board("title-only", Json{{"kanban", {{"columns", Json::array({{{"title", "local-x"}}})}}}});
    // cardColumns is an array here and has no keys to rename; the board is passed over without an
    // error.
    board("not-object", Json{{"kanban", {{"cardColumns", Json::array({"local-x"})}}}});
    velmar_test::put_node(t.db, make_node("broken", role::category));
    // The text contains the id but is not valid JSON. The pass has to leave this row alone and
    // still handle the other boards.
    velmar_test::exec_sql(t.db,
                          "UPDATE nodes SET metadata = '{\"kanban\" local-x' WHERE id = 'broken'");

    must(t.db.replace_id("local-x", "9"));
    must(t.db.follow_replaced_ids());
    const Json cards = *must(t.db.get("cards"))->node.metadata;
    EXPECT_EQ(cards["kanban"]["cardColumns"], (Json{{"local-xz", "c2"}, {"9", "c1"}}));
    EXPECT_EQ(cards["kanban"]["users"], (Json{{"other", Json::array({"u"})}}));
    EXPECT_TRUE(must(t.db.get("cards"))->dirty);
    EXPECT_EQ(must(t.db.get("users"))->node.metadata->at("kanban").at("users"),
              (Json{{"9", Json::array({"u1"})}}));
    EXPECT_FALSE(must(t.db.get("title-only"))->dirty);
    EXPECT_FALSE(must(t.db.get("not-object"))->dirty);
    EXPECT_FALSE(must(t.db.get("broken"))->dirty);
}

// The process may end between the id's replacement and the rewrite: the store opened again
// still knows what waits.
TEST(DbFollowReplacedIdsAfterACrash, WaitingIdsSurviveTheHandle) {
    velmar_test::TempDir dir;
    {
        auto db = velmar_test::open_db(dir / "notes.db", std::nullopt);
        put_node(db, make_node("local-a", role::document));
        put_node(db, make_note("linking", "see #local-a"));
        // The waiting mark has to reach the file along with the new id, because this handle goes
        // away before follow_replaced_ids has run.
        must(db.replace_id("local-a", "111"));
    }
    auto db = velmar_test::open_db(dir / "notes.db", std::nullopt);
    // This handle was never told of the replacement, so it can know of it only from the file.
    EXPECT_EQ(must(db.follow_replaced_ids()), 1u);
    EXPECT_EQ(must(db.get("linking"))->node.content, "see #111");
}

// A create's answer settles the row in one commit: its new id, waiting to be followed, and the
// links it went up with.
TEST_F(DbFollowReplacedIds, CreateSettlesWithTheLinksItWentUpWith) {
    FixedClock clock(7000);
    put_node(t.db, make_note("local-n", "#local-a, #local-x"));
    // The replacements known when the create was sent. local-x is not among them, so its link went
    // up unchanged. replace_id is not called for local-a here, so #111 in the stored row can come
    // only from the settling.
    const velmar_core::model::IdMap sent_with{{"local-a", "111"}};
    LocalNode sent = *must(t.db.get("local-n"));
    ASSERT_TRUE(velmar_core::db::follow_ids(sent, sent_with));
    EXPECT_EQ(sent.node.content, "#111, #local-x");

    velmar_core::model::Node server = sent.node;
    server.id = "333";
    server.updated_timestamp = 9000;
    // Pairs the server's node with the stamp and texts as they were sent. These stay those of
    // local-n even when another old id is passed.
    const auto answer = [&](std::string old_id, const velmar_core::model::Node& as) {
        return velmar_core::db::AnsweredCreate{std::move(old_id), as, sent.node.updated_timestamp,
                                               sent.node.content, sent.node.content_compiled};
    };
    must(t.db.note_creating({"local-n"}));
    EXPECT_EQ(must(t.db.settle_creates({answer("local-n", server)}, sent_with)),
              std::vector<bool>{true});
    const LocalNode row = *must(t.db.get("333"));
    // The stored row said #local-a before. It now holds the text that went up, so it matches the
    // server and can be clean.
    EXPECT_EQ(row.node.content, "#111, #local-x");
    EXPECT_FALSE(row.dirty);
    EXPECT_EQ(row.base_ts, 9000);
    // The one id waiting is local-n, now 333, since other notes may link to it.
    EXPECT_EQ(must(t.db.ids_to_follow()).size(), 1u);
    EXPECT_EQ(must(t.db.get_state("alias:local-n")), "333");
    EXPECT_TRUE(must(t.db.creating_ids()).empty());

    // An id a changed row already holds changes nothing but the bookkeeping.
    put_node(t.db, make_note("local-m", "#local-a"));
    // The answer now names an id that another row holds, and that row is made dirty: overwriting
    // it would lose its changes.
    server.id = "local-x";
    velmar_test::exec_sql(t.db, "UPDATE nodes SET dirty = 1 WHERE id = 'local-x'");
    must(t.db.note_creating({"local-m"}));
    EXPECT_EQ(must(t.db.settle_creates({answer("local-m", server)}, sent_with)),
              std::vector<bool>{false});
    // Not even the link to local-a is followed: an answer that cannot be settled leaves the note's
    // text alone, though its creating mark is cleared below.
    EXPECT_EQ(must(t.db.get("local-m"))->node.content, "#local-a");
    EXPECT_EQ(must(t.db.ids_to_follow()).size(), 1u);
    EXPECT_TRUE(must(t.db.creating_ids()).empty());
}

TEST(DbConflictCopy, NameAndFieldsAtAFixedClock) {
    TestDb t;
    FixedClock clock(k20251214At1800 + 59'999);  // seconds and milliseconds are dropped
    // The suffix takes 28 characters: a space, two brackets, a word of 8, a space, the date of 10,
    // a space and the time of 5. With a limit of 50 that leaves 22 of these 36.
    const std::string name36 = "Протокол совещания по бюджету 2026 г";
    ASSERT_EQ(velmar_core::text::char_count(name36), 36u);
    LocalNode local = make_note("123", "text", "<p>text</p>");
    local.node.name = name36;
    local.node.parent_id = "folder";
    local.node.tags = "a,b";
    local.node.color = 5;
    local.node.metadata = Json{{"k", 1}};
    // A base of 10 and dirty, against the server's stamp of 20: both sides have changed since the
    // last sync.
    local.base_ts = 10;
    local.dirty = true;
    put_node(t.db, local);
    velmar_core::model::Node server = local.node;
    server.content = "the server's text";
    server.updated_timestamp = 20;
    const auto kept = must(t.db.keep_conflict("123", server));
    ASSERT_TRUE(kept && kept->copy);
    const LocalNode copy = *kept->copy;
    const std::string want =
        std::string(velmar_core::text::first_chars(name36, 22)) + " (конфликт 2025-12-14 18:00)";
    EXPECT_EQ(copy.node.name, want);
    EXPECT_EQ(velmar_core::text::char_count(copy.node.name), 50u);
    EXPECT_TRUE(copy.node.id.starts_with("local-"));
    EXPECT_EQ(copy.node.parent_id, "folder");
    EXPECT_EQ(copy.node.content, "text");
    EXPECT_EQ(copy.node.content_compiled, "<p>text</p>");
    EXPECT_EQ(copy.node.tags, "a,b");
    EXPECT_EQ(copy.node.metadata, (Json{{"k", 1}}));
    // The copy takes the texts, tags, metadata and parent but not the colour. Without base_ts it
    // stands as a new node, not as a version of the server's.
    EXPECT_EQ(copy.node.color, std::nullopt);
    EXPECT_EQ(copy.base_ts, std::nullopt);
    EXPECT_TRUE(copy.dirty);
    // Unlike the name, the stamp keeps the 59,999 milliseconds past the minute.
    EXPECT_EQ(copy.node.created_timestamp, k20251214At1800 + 59'999);

    EXPECT_EQ(conflict_copy_name("Короткое имя", k20251214At1800),
              "Короткое имя (конфликт 2025-12-14 18:00)");
    // 22 characters and the suffix make exactly 50, so nothing is cut.
    EXPECT_EQ(conflict_copy_name(std::string(22, 'x'), 0),
              std::string(22, 'x') + " (конфликт 1970-01-01 00:00)");
    // A time below zero is shown as zero.
    EXPECT_EQ(conflict_copy_name("x", -5), "x (конфликт 1970-01-01 00:00)");
    // Checks the leap day of a year divisible by 400. The 56 seconds are dropped, and an empty
    // name leaves just the suffix with its leading space.
    EXPECT_EQ(conflict_copy_name("", 951'827'696'000), " (конфликт 2000-02-29 12:34)");
}

TEST(DbLocalEdit, StampMovesForwardEvenWhenTheClockIsBehind) {
    TestDb t;
    FixedClock clock(1000);
    LocalNode future = make_note("n", "a");
    future.node.updated_timestamp = 9'000'000;
    put_node(t.db, future);
    // nullopt leaves a field alone: content stays "a" while the compiled text is replaced.
    must(t.db.rewrite_note("n", std::nullopt, std::string("<p>b</p>")));
    const LocalNode got = *must(t.db.get("n"));
    // The clock says 1000 and the row 9,000,000, so the stamp is the old one plus one. Taking the
    // clock would make the edit look older than the text it replaces.
    EXPECT_EQ(got.node.updated_timestamp, 9'000'001);
    EXPECT_EQ(got.node.content, "a");
    EXPECT_EQ(got.node.content_compiled, "<p>b</p>");
    EXPECT_TRUE(got.dirty && got.content_loaded);

    auto missing = t.db.rewrite_note("nope", std::string("x"), std::nullopt);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), Kind::NotFound);
    EXPECT_EQ(missing.error().text(), "nope");
}

TEST(DbDetach, NodeGetsANewLocalIdItsChildrenAndBytesFollowAndTheOldIdStillFindsIt) {
    TestDb t;
    LocalNode file = make_node("100", role::resource);
    file.base_ts = 50;
    file.node.user_id = "7";
    put_node(t.db, file);
    put_node(t.db, make_node("kid", role::document, std::string("100")));
    must(t.db.put_blob("100", "b"));
    // The node leaves the server's id for a fresh local one and loses its base_ts, so it counts as
    // not yet created on the server.
    const std::string fresh = must(t.db.detach_as_new("100"));
    EXPECT_TRUE(fresh.starts_with("local-"));
    EXPECT_EQ(fresh.size(), 42u);
    // Counted with SQL because get("100") still finds the node by its alias.
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM nodes WHERE id = '100'"), 0);
    const LocalNode moved = *must(t.db.get(fresh));
    EXPECT_EQ(moved.base_ts, std::nullopt);
    EXPECT_TRUE(moved.dirty);
    EXPECT_EQ(moved.node.user_id, "7");
    EXPECT_EQ(must(t.db.get("kid"))->node.parent_id, fresh);
    // Without its bytes the file could never go up again.
    EXPECT_EQ(must(t.db.get_blob(fresh)), "b");
    // The page names it by the old id until the sync's report reaches it.
    EXPECT_EQ(must(t.db.get("100"))->node.id, fresh);
    velmar_core::model::NewNode child;
    child.name = "Made later";
    // A write that names the old id as parent lands under the new one, as it does after
    // replace_id.
    child.parent_id = "100";
    EXPECT_EQ(must(t.db.create_node(child)).node.parent_id, fresh);

    auto missing = t.db.detach_as_new("nothing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), Kind::NotFound);
}

TEST(DbUpdateLogged, FileRenameAddsOriginalPathAndOneEdit) {
    TestDb t;
    put_node(t.db, make_node("f", role::resource));
    // 64 characters in all: the name keeps the first 50 and loses the extension, while content and
    // original_path hold the whole. The node had no metadata before, so the object is made for
    // original_path.
    const std::string full = std::string(60, 'n') + ".png";
    const LocalNode renamed = must(t.db.update_logged(
        "f", [&](LocalNode& n) { velmar_core::db::apply_file_name(n, full); }, "edit"));
    EXPECT_EQ(renamed.node.name, std::string(50, 'n'));
    EXPECT_EQ(renamed.node.content, full);
    EXPECT_EQ(renamed.node.metadata, (Json{{"original_path", full}}));
    EXPECT_TRUE(renamed.dirty);
    EXPECT_EQ(*must(t.db.get("f")), renamed);
    const auto log = must(t.db.activity(std::nullopt, 10));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, "edit");
    EXPECT_EQ(log[0].src, "local");

    // Metadata that is not an object has no place for original_path, so it is left as it is.
    LocalNode odd = make_node("odd", role::resource);
    odd.node.metadata = Json::array({1});
    velmar_core::db::apply_file_name(odd, "ж.png");
    EXPECT_EQ(odd.node.metadata, Json::array({1}));
    // The limit here is 50 bytes, cut at a whole character. create_resource counts characters
    // instead and keeps 50 of "ж", which are 100 bytes.
    velmar_core::db::apply_file_name(odd, std::string(49, 'a') + "ж");  // 51 bytes: the ж goes
    EXPECT_EQ(odd.node.name, std::string(49, 'a'));
}

}  // namespace
