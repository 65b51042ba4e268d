/*
 * Exercises the store's handling of files: the bytes kept beside a node, the list of files still
 * to download, and creating, importing, renaming and moving file nodes. A test fills a fresh
 * database, calls one operation, then reads back the node, the blob or the activity log, because
 * one operation may have to change several of them together. Failures are provoked with an SQL
 * trigger, missing ids or unsuitable destinations. One test runs a second writer beside a long
 * move to show that neither overwrites the other's work.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/db_fixture.hpp"
#include "support/must.hpp"
#include "support/note_rows.hpp"
#include "support/race.hpp"
#include "velmar_core/db.hpp"
#include "velmar_core/resource.hpp"

namespace {

using velmar_core::db::Db;
using velmar_core::error::Kind;
using velmar_core::model::Json;
using velmar_core::model::LocalNode;
using velmar_test::make_node;
using velmar_test::make_note;
using velmar_test::must;
using velmar_test::put_node;
using velmar_test::query_int;
using velmar_test::TestDb;

namespace role = velmar_core::model::role;

std::string repeat(std::string_view unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// base_ts marks the row as known to the server; giving it the node's own stamp describes a file
// unchanged since its last sync. The fetch test resets it to get a file the server has not seen.
LocalNode server_file(std::string id, std::optional<std::int64_t> size, std::int64_t updated) {
    LocalNode f = make_node(std::move(id), role::resource);
    f.node.size = size;
    f.node.updated_timestamp = updated;
    f.base_ts = updated;
    return f;
}

TEST(DbBlobs, PrimitivesRoundTrip) {
    TestDb t;
    EXPECT_EQ(must(t.db.get_blob("f1")), std::nullopt);
    // The length is given because the first byte is zero: built from the bare literal, the string
    // would be empty and the test would say nothing about zero bytes.
    const std::string bytes("\x00\x01\xFFzero\x00", 8);
    must(t.db.put_blob("f1", bytes));
    EXPECT_EQ(must(t.db.get_blob("f1")), bytes);
    must(t.db.put_blob("f1", "second"));
    EXPECT_EQ(must(t.db.get_blob("f1")), "second");
    // A default string_view has a null data pointer. It must still be stored as an empty blob,
    // which reads back as "" and not as nullopt, the answer for no blob.
    must(t.db.put_blob("empty", std::string_view()));
    EXPECT_EQ(must(t.db.get_blob("empty")), "");
    // No node holds either blob.
    must(t.db.prune_blobs());
    EXPECT_EQ(must(t.db.get_blob("f1")), std::nullopt);
}

TEST(DbBlobs, LargeBlobSurvivesAnEncryptedReopen) {
    velmar_test::TempDir dir;
    const auto path = dir / "enc.db";
    const std::string key(64, 'a');
    // 64u << 20 is 67,108,864 bytes. The fill depends on the index and repeats only after 2 MiB,
    // so a cut or slightly shifted stretch shows up, which equal bytes would hide.
    std::string bytes(64u << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    {
        // The handle is gone at the end of this block, so the second one has to read the blob from
        // the file.
        Db db = velmar_test::open_db(path, key);
        must(db.put_blob("big", bytes));
    }
    Db again = velmar_test::open_db(path, key);
    const auto back = must(again.get_blob("big"));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->size(), bytes.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 64 MiB.
    EXPECT_TRUE(*back == bytes);
    EXPECT_FALSE(Db::open_with(path, std::nullopt).ok());
}

TEST(DbBlobs, PruneKeepsLiveNodesOnly) {
    TestDb t;
    put_node(t.db, make_node("note", role::document));
    LocalNode gone = server_file("tomb", 5, 2000);
    // The row of a deleted node stays in the table, so pruning has to look at the deleted flag and
    // not merely at whether a row with the blob's id exists.
    gone.deleted = true;
    put_node(t.db, gone);
    for (const char* id : {"note", "tomb", "orphan"}) must(t.db.put_blob(id, "x"));
    must(t.db.prune_blobs());
    EXPECT_EQ(must(t.db.get_blob("note")), "x");
    EXPECT_EQ(must(t.db.get_blob("tomb")), std::nullopt);
    EXPECT_EQ(must(t.db.get_blob("orphan")), std::nullopt);
}

TEST(DbBlobs, FilesToFetchListsOnlyServerFilesWithoutBytes) {
    TestDb t;
    // files_to_fetch takes the largest size and the largest number of rows. With a size limit of
    // 100, "old" and "new" sit exactly on it and pass, while "big" at 101 does not. "nosize"
    // passes even a limit of 0, because its size is unknown. The server_file rows to be rejected
    // carry later stamps than the accepted ones, so a missing filter would put them first.
    put_node(t.db, server_file("old", 100, 2000));
    put_node(t.db, server_file("new", 100, 3000));
    put_node(t.db, server_file("nosize", std::nullopt, 1500));
    put_node(t.db, server_file("big", 101, 4000));
    put_node(t.db, server_file("cached", 1, 5000));
    must(t.db.put_blob("cached", "x"));
    LocalNode local = server_file("local-1", 1, 6000);
    local.base_ts.reset();
    put_node(t.db, local);
    LocalNode tomb = server_file("tomb", 1, 7000);
    tomb.deleted = true;
    put_node(t.db, tomb);
    put_node(t.db, make_note("note", "text"));

    auto ids = [](const std::vector<LocalNode>& nodes) {
        std::vector<std::string> out;
        for (const auto& n : nodes) out.push_back(n.node.id);
        return out;
    };
    // Newest stamp first: 3000, 2000, 1500. The row limit cuts after sorting, so the next call
    // loses the oldest.
    EXPECT_EQ(ids(must(t.db.files_to_fetch(100, 40))),
              (std::vector<std::string>{"new", "old", "nosize"}));
    EXPECT_EQ(ids(must(t.db.files_to_fetch(100, 2))), (std::vector<std::string>{"new", "old"}));
    EXPECT_EQ(ids(must(t.db.files_to_fetch(0, 40))), (std::vector<std::string>{"nosize"}));
}

TEST(DbFiles, CreateResourceNamesStoresAndLogs) {
    TestDb t;
    const std::string long_name = repeat("ж", 80);
    struct Case {
        std::string file_name;
        std::string want_name;
    };
    // The name is cut to 50 characters and only then tested for being blank, as the last case
    // shows: its visible tail lies beyond the cut, so the name becomes "file". Outer spaces of a
    // name that is not blank are kept.
    const Case cases[] = {
        {long_name, repeat("ж", 50)},
        {"   ", "file"},
        {" photo.png ", " photo.png "},
        {repeat("\xE3\x80\x80", 50) + "tail.png", "file"},  // the first 50 are blank
    };
    for (const auto& c : cases) {
        const LocalNode made =
            must(t.db.create_resource(std::nullopt, c.file_name, "image/png", "bytes"));
        EXPECT_EQ(made.node.name, c.want_name);
        EXPECT_EQ(made.node.content, c.file_name);
        EXPECT_EQ(made.node.metadata,
                  (Json{{"filetype", "image/png"}, {"original_path", c.file_name}}));
        EXPECT_EQ(made.node.size, 5);
        EXPECT_EQ(made.node.role, role::resource);
        EXPECT_TRUE(made.node.id.starts_with("local-"));
        EXPECT_TRUE(made.dirty);
        EXPECT_EQ(must(t.db.get(made.node.id)), made);
        EXPECT_EQ(must(t.db.get_blob(made.node.id)), "bytes");
    }
    // An empty file is still a file: its size is 0 rather than unset, and its blob exists.
    const LocalNode empty =
        must(t.db.create_resource(std::string("parent"), "e.txt", "text/plain", ""));
    EXPECT_EQ(empty.node.size, 0);
    EXPECT_EQ(empty.node.parent_id, "parent");
    EXPECT_EQ(must(t.db.get_blob(empty.node.id)), "");
    const auto log = must(t.db.activity(std::nullopt, 10));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].kind, "create");
    EXPECT_EQ(log[0].src, "local");
    EXPECT_EQ(log[0].node_id, empty.node.id);
}

// A node whose bytes could not be stored would wait for an upload that can never happen.
TEST(DbFiles, CreateResourceTakesTheNodeBackWhenTheBytesFail) {
    TestDb t;
    // The trigger aborts inserts into blobs and leaves nodes alone, so just one half of the create
    // can fail.
    velmar_test::exec_sql(t.db,
                          "CREATE TRIGGER refuse_blob BEFORE INSERT ON blobs "
                          "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    auto made = t.db.create_resource(std::nullopt, "a.png", "image/png", "bytes");
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().kind(), Kind::Database);
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM nodes"), 0);
    // The log names no file that never existed.
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM activity"), 0);
}

TEST(DbFiles, ImportResourceWritesRowActivityAndBytes) {
    TestDb t;
    const std::int64_t before = velmar_core::db::now_ms();
    // 0 and 77 are the file's own created and updated stamps, kept as given: the 0 is not replaced
    // by the current time.
    must(t.db.import_resources(
        {{"imp-1", std::string("folder"), "scan.pdf", "application/pdf", "PDF", 0, 77, ""}}));
    const LocalNode got = *must(t.db.get("imp-1"));
    EXPECT_EQ(got.node.name, "scan.pdf");
    EXPECT_EQ(got.node.user_id, "");
    EXPECT_EQ(got.node.parent_id, "folder");
    EXPECT_EQ(got.node.accessibility, 1);
    EXPECT_EQ(got.node.size, 3);
    EXPECT_EQ(got.node.created_timestamp, 0);
    EXPECT_EQ(got.node.updated_timestamp, 77);
    EXPECT_EQ(got.base_ts, std::nullopt);
    EXPECT_TRUE(got.dirty && got.content_loaded && !got.deleted);
    EXPECT_EQ(must(t.db.get_blob("imp-1")), "PDF");
    const auto log = must(t.db.activity(std::nullopt, 10));
    ASSERT_EQ(log.size(), 1u);
    // Stamped when imported, not when the file was made: the dashboard shows it among today's.
    EXPECT_GE(log[0].ts, before);
    EXPECT_EQ(log[0].src, "import");
}

TEST(DbFiles, KeepFileNameRecordsOnlyTheUncutForm) {
    TestDb t;
    struct Case {
        const char* label;
        std::optional<std::string> content;
        std::optional<std::string> metadata;  // raw column text
        std::optional<std::string> want_content;
        std::optional<std::string> want_metadata;
    };
    // Stored content is replaced when it is null or a beginning of this name: "Very long na" is
    // the first 12 of its 18 characters and gives way, "Other.pdf" stays. original_path is
    // completed by the same comparison, but is not added to metadata that lacks it.
    const std::string full = "Very long name.pdf";
    const Case cases[] = {
        {"cut content and path", "Very long na",
         R"({"filetype":"x","original_path":"Very long na"})", full,
         R"({"filetype":"x","original_path":"Very long name.pdf"})"},
        {"other content", "Other.pdf", R"({"original_path":"Other.pdf"})", "Other.pdf",
         R"({"original_path":"Other.pdf"})"},
        {"null content", std::nullopt, std::nullopt, full, std::nullopt},
        {"no original_path", "Very", R"({"filetype":"x"})", full, R"({"filetype":"x"})"},
        {"metadata not JSON", "Very long name.pdf", "{oops", full, "{oops"},
        {"already whole", full, R"({"original_path":"Very long name.pdf"})", full,
         R"({"original_path":"Very long name.pdf"})"},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string id = "f" + std::to_string(i++);
        LocalNode f = make_node(id, role::resource);
        f.node.content = c.content;
        put_node(t.db, f);
        // Written with SQL because "{oops" cannot be built as a Json value. Metadata that does not
        // parse must neither fail the call nor be changed.
        if (c.metadata)
            velmar_test::exec_sql(
                t.db, "UPDATE nodes SET metadata = '" + *c.metadata + "' WHERE id = '" + id + "'");
        must(t.db.keep_file_name(id, full));
        const LocalNode after = *must(t.db.get(id));
        EXPECT_EQ(after.node.content, c.want_content) << c.label;
        // IS instead of = lets one query cover a null column: NULL IS NULL gives 1, while NULL =
        // NULL gives NULL.
        const std::string want_meta = c.want_metadata ? "'" + *c.want_metadata + "'" : "NULL";
        EXPECT_EQ(query_int(t.db, "SELECT metadata IS " + want_meta + " FROM nodes WHERE id = '" +
                                      id + "'"),
                  1)
            << c.label;
        // Completing the name is no edit by the user: the row is not marked for upload and keeps
        // its stamp of 1000.
        EXPECT_FALSE(after.dirty) << c.label;
        EXPECT_EQ(after.node.updated_timestamp, 1000) << c.label;
    }
    must(t.db.keep_file_name("missing", full));
}

// The tree offers good and bad destinations: "dest" is a folder that takes files, "file-dest" a
// file that cannot, "gone" a deleted folder. f1 and f2 start under "other", so a changed parent_id
// is proof of a move.
class DbMoveFiles : public ::testing::Test {
protected:
    void SetUp() override {
        put_node(t.db, make_node("dest", role::category));
        put_node(t.db, make_node("other", role::category));
        put_node(t.db, make_node("note", role::document, std::string("other")));
        put_node(t.db, make_node("file-dest", role::resource));
        put_node(t.db, make_node("f1", role::resource, std::string("other")));
        put_node(t.db, make_node("f2", role::resource, std::string("other")));
        LocalNode gone = make_node("gone", role::category);
        gone.deleted = true;
        put_node(t.db, gone);
    }
    TestDb t;
};

TEST_F(DbMoveFiles, RefusalsAndErrors) {
    struct Case {
        std::vector<std::string> ids;
        std::optional<std::string> dest;
        Kind kind;
        std::string text;
    };
    // The destination is checked even when there is nothing to move, as the last case shows. A
    // deleted folder and an id that never existed give the same answer.
    const Case cases[] = {
        {{"note"}, std::string("dest"), Kind::CannotMove, "only files can be moved this way"},
        {{"f1"}, std::string("file-dest"), Kind::CannotMove, "a file cannot contain files"},
        {{"f1"}, std::string("gone"), Kind::CannotMove, "the destination no longer exists"},
        {{"f1"}, std::string("nowhere"), Kind::CannotMove, "the destination no longer exists"},
        {{}, std::string("gone"), Kind::CannotMove, "the destination no longer exists"},
    };
    for (const auto& c : cases) {
        auto r = t.db.move_files(c.ids, c.dest);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().kind(), c.kind);
        EXPECT_EQ(r.error().text(), c.text);
    }
    // f1 was named in three of the refusals, so its old parent shows that they wrote nothing to
    // it.
    EXPECT_EQ(must(t.db.get("f1"))->node.parent_id, "other");

    // The first file moves, the second is missing: the move of the first stays.
    auto partial = t.db.move_files({"f1", "missing"}, std::string("note"));
    ASSERT_FALSE(partial.ok());
    EXPECT_EQ(partial.error().kind(), Kind::NotFound);
    EXPECT_EQ(partial.error().text(), "missing");
    EXPECT_EQ(must(t.db.get("f1"))->node.parent_id, "note");  // a note may hold files
}

TEST_F(DbMoveFiles, MovesStampsLogsAndSkipsFilesAlreadyThere) {
    velmar_test::FixedClock clock(500);  // before the rows' stamp: the stamp still moves on
    EXPECT_EQ(must(t.db.move_files({}, std::string("dest"))), 0u);
    EXPECT_EQ(must(t.db.move_files({"f1", "f2"}, std::string("dest"))), 2u);
    const LocalNode f1 = *must(t.db.get("f1"));
    EXPECT_EQ(f1.node.parent_id, "dest");
    // The clock says 500 and the row 1000, so the stamp becomes the old one plus one.
    EXPECT_EQ(f1.node.updated_timestamp, 1001);
    EXPECT_TRUE(f1.dirty && f1.content_loaded);
    EXPECT_EQ(
        query_int(t.db, "SELECT count(*) FROM activity WHERE kind = 'move' AND src = 'local'"), 2);

    // Files already under the destination are neither counted nor logged again: the log stays at 2
    // entries.
    EXPECT_EQ(must(t.db.move_files({"f1", "f2"}, std::string("dest"))), 0u);
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM activity"), 2);

    EXPECT_EQ(must(t.db.move_files({"f1"}, std::nullopt)), 1u);
    EXPECT_EQ(must(t.db.get("f1"))->node.parent_id, std::nullopt);
}

// The lock is free between files: a rename made meanwhile must survive the move.
TEST_F(DbMoveFiles, EditBetweenTwoStepsIsKept) {
    constexpr int kFiles = 150;
    std::vector<std::string> ids;
    for (int i = 0; i < kFiles; ++i) {
        ids.push_back("m" + std::to_string(i));
        put_node(t.db, make_node(ids.back(), role::resource, std::string("other"), "old"));
    }
    velmar_test::run_alongside(
        [&] {
            EXPECT_EQ(must(t.db.move_files(ids, std::string("dest"))),
                      static_cast<std::uint64_t>(kFiles));
        },
        [&] { return must(t.db.get(ids.front()))->node.parent_id == "dest"; },
        [&] {
            // The move takes files in list order, so renames start from the end and can meet files
            // that have not moved yet. A move writing back a copy read before the rename would
            // restore the name "old"; a rename doing the same would undo the new parent.
            for (int i = kFiles - 1; i >= 0; --i)
                must(t.db.update_logged(
                    ids[i],
                    [](LocalNode& n) { velmar_core::db::apply_file_name(n, "renamed.png"); },
                    std::nullopt));
        });
    for (const auto& id : ids) {
        const LocalNode f = *must(t.db.get(id));
        EXPECT_EQ(f.node.parent_id, "dest") << id;
        EXPECT_EQ(f.node.name, "renamed.png") << id;
    }
}

TEST(DbFiles, FileUsageFindsEachNoteOncePerFile) {
    TestDb t;
    const std::string P(velmar_core::resource::PLACEHOLDER_PREFIX);
    // This file can be named in two ways: by the placeholder prefix and its id, or by a URL
    // holding its user_id and transformed_path, here 7/a1b2.png.
    LocalNode pub = make_node("11", role::resource);
    pub.node.user_id = "7";
    pub.node.metadata = Json{{"transformed_path", "a1b2.png"}};
    put_node(t.db, pub);
    put_node(t.db, make_node("local-f", role::resource));
    LocalNode dead = make_node("dead", role::resource);
    dead.deleted = true;
    put_node(t.db, dead);

    // One reference of each kind, in content and in the compiled text, still lists the note once.
    put_node(t.db,
             make_note("both", "![](" + P + "11)", "<img src=\"https://h/velmar/7/a1b2.png\">"));
    put_node(t.db, make_note("twice", "[a](" + P + "local-f) and [b](" + P + "local-f?x)"));
    put_node(t.db, make_note("stale", "[x](" + P + "dead) https://h/9/none.png"));
    LocalNode deleted_note = make_note("deleted-note", P + "11");
    deleted_note.deleted = true;
    put_node(t.db, deleted_note);
    LocalNode file_text = make_node("other-file", role::resource);
    file_text.node.content = P + "11";
    put_node(t.db, file_text);

    const auto usage = must(t.db.file_usage());
    // Files that no live note uses have no key: "other-file" is live but unused, and the text in
    // its own content does not count as a use of "11".
    EXPECT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage.at("11"), (std::vector<std::string>{"both"}));
    EXPECT_EQ(usage.at("local-f"), (std::vector<std::string>{"twice"}));
}

}  // namespace
