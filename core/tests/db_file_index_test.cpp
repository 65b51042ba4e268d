/*
 * Checks the full-text index over the contents of stored files. index_step extracts and stores the
 * text of files whose bytes are present, while index_state names a PDF still to be done, whose
 * pages are then handed in through index_put. Each stored result belongs to a version built from
 * the file's stamp and size, so a changed file counts as not done until it is indexed again. The
 * tests look at file_index and file_fts through SQL and at the outcome through search_files.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/db_fixture.hpp"
#include "support/must.hpp"
#include "support/zip_fixture.hpp"
#include "velmar_core/db.hpp"

namespace {

using velmar_core::db::Db;
using velmar_core::db::FileHit;
using velmar_core::db::IndexState;
using velmar_core::model::LocalNode;
using velmar_test::make_node;
using velmar_test::must;
using velmar_test::put_node;
using velmar_test::query_int;
using velmar_test::TestDb;

namespace role = velmar_core::model::role;

// A file node with its bytes stored (or none), stamped at `updated`.
LocalNode add_file(const Db& db, std::string id, std::string name, std::optional<std::string> bytes,
                   std::int64_t updated = 1000) {
    LocalNode file = make_node(std::move(id), role::resource, std::nullopt, std::move(name));
    file.node.updated_timestamp = updated;
    // The size goes into the version, so four bytes stamped 1000 give "1000:4:1". Adding a file
    // again under the same id with another stamp or size therefore makes its index stale.
    file.node.size = bytes ? static_cast<std::int64_t>(bytes->size()) : 0;
    put_node(db, file);
    // Without this the node exists but has no bytes, which is the state that index_state counts as
    // waiting.
    if (bytes) must(db.put_blob(file.node.id, *bytes));
    return file;
}

std::string row_of(const Db& db, const std::string& id) {
    auto status = query_int(db, "SELECT count(*) FROM file_index WHERE file_id = '" + id + "'");
    if (status == 0) return "<none>";
    std::string out;
    for (const char* value : {"ok", "empty", "error"})
        if (query_int(db, "SELECT count(*) FROM file_index WHERE file_id = '" + id +
                              "' AND status = '" + value + "'"))
            out = value;
    for (const char* kind : {"line", "page", "none"})
        if (query_int(db, "SELECT count(*) FROM file_index WHERE file_id = '" + id +
                              "' AND kind = '" + kind + "'"))
            out += std::string("/") + kind;
    out += "/" + std::to_string(
                     query_int(db, "SELECT chars FROM file_index WHERE file_id = '" + id + "'"));
    return out;
}

std::int64_t chunk_count(const Db& db, const std::string& id) {
    // Counts the searchable pieces, which can outlive or outnumber the single file_index row, so
    // both tables need checking.
    return query_int(db, "SELECT count(*) FROM file_fts WHERE file_id = '" + id + "'");
}

}  // namespace

TEST(FileIndex, VersionFromStampSizeAndExtractor) {
    LocalNode file = make_node("f", role::resource);
    file.node.updated_timestamp = 1234;
    // A size that was never set counts as 0. With the same stamp, a new size alone is enough to
    // make a new version.
    EXPECT_EQ(Db::index_version(file), "1234:0:1");
    file.node.size = 99;
    EXPECT_EQ(Db::index_version(file), "1234:99:1");
}

TEST(FileIndex, StepsIndexReadyFilesAndLeavePdfsToTheFrontEnd) {
    TestDb t;
    add_file(t.db, "txt", "notes.txt", "first line\nsecond line\n");
    add_file(t.db, "later", "b.md", std::nullopt);
    // README has no extension and the next file ends in .gz, so neither is part of the total. The
    // folder below is left out despite its .txt name. That leaves txt, later and pdf: 3.
    add_file(t.db, "readme", "README", "plain");
    add_file(t.db, "tar", "c.tar.gz", "x");
    // The upper-case extension shows that the file type is recognised regardless of case.
    LocalNode pdf = add_file(t.db, "pdf", "d.PDF", "%PDF");
    LocalNode folder = make_node("folder.txt", role::category);
    put_node(t.db, folder);

    IndexState before = must(t.db.index_state());
    EXPECT_EQ(before,
              (IndexState{3, 0, 0, 1, std::pair<std::string, std::string>{"pdf", "1000:4:1"}}));
    EXPECT_EQ(before.to_json_text(),
              R"({"total":3,"done":0,"empty":0,"waiting":1,"pdf":["pdf","1000:4:1"]})");

    // A step of 0 indexes nothing, so it only reports the state.
    EXPECT_EQ(must(t.db.index_step(0)).done, 0);
    IndexState after = must(t.db.index_step(8));
    // Only txt can be done: later has no bytes yet, and the PDF is left for index_put however
    // large the step is.
    EXPECT_EQ(after.done, 1);
    EXPECT_EQ(after.pdf, before.pdf);
    // Each line is counted with a newline: 10 + 1 + 11 + 1 = 23.
    EXPECT_EQ(row_of(t.db, "txt"), "ok/line/23");
    EXPECT_EQ(row_of(t.db, "pdf"), "<none>");

    // pages of an older version are ignored; the current version replaces the file's chunks
    must(t.db.index_put("pdf", "999:4:1", std::vector<std::string>{"old"}));
    // Pages for an unknown file are dropped without an error, just like those for an outdated
    // version, so a late answer does no harm.
    must(t.db.index_put("missing", "1000:4:1", std::vector<std::string>{"x"}));
    EXPECT_EQ(row_of(t.db, "pdf"), "<none>");
    // The empty first page adds no characters but still counts as a page, so the text is found at
    // page 2 and the total is the 8 characters of "page two".
    must(t.db.index_put("pdf", "1000:4:1", std::vector<std::string>{"", "page two"}));
    EXPECT_EQ(row_of(t.db, "pdf"), "ok/page/8");
    auto hits = must(t.db.search_files("page", 10));
    ASSERT_EQ(hits.size(), 1u);
    // The bytes 01 and 02 mark the start and end of each match in the snippet.
    EXPECT_EQ(hits[0], (FileHit{"pdf", 2, "page", "\x01page\x02 two"}));

    IndexState done = must(t.db.index_state());
    EXPECT_EQ(done, (IndexState{3, 2, 0, 1, std::nullopt}));
    EXPECT_EQ(done.to_json_text(), R"({"total":3,"done":2,"empty":0,"waiting":1,"pdf":null})");

    // the waiting file's bytes arrive: it is ready, and the next step indexes it
    must(t.db.put_blob("later", "# heading"));
    EXPECT_EQ(must(t.db.index_state()).waiting, 0);
    EXPECT_EQ(must(t.db.index_step(8)).done, 3);
}

TEST(FileIndex, EmptyAndFailedExtractionsCountAsDone) {
    TestDb t;
    // Once tags and the script are removed only blanks remain, which is "empty" and not an error.
    add_file(t.db, "empty", "e.html", "<p> </p><script>x</script>");
    add_file(t.db, "broken", "x.docx", "not a zip");
    LocalNode pdf = add_file(t.db, "pdf", "scan.pdf", "%PDF");
    must(t.db.index_step(8));
    // Passing no pages reports that the PDF could not be read. It is stored as an error, so
    // index_state stops offering the file.
    must(t.db.index_put("pdf", Db::index_version(pdf), std::nullopt));
    EXPECT_EQ(row_of(t.db, "empty"), "empty/none/0");
    EXPECT_EQ(row_of(t.db, "broken"), "error/none/0");
    EXPECT_EQ(row_of(t.db, "pdf"), "error/none/0");
    // All three are done, but only the file without text counts as empty. Failures are not part of
    // that number.
    EXPECT_EQ(must(t.db.index_state()), (IndexState{3, 3, 1, 0, std::nullopt}));
}

TEST(FileIndex, ChangedFileIsIndexedAgainWithItsNewText) {
    TestDb t;
    add_file(t.db, "f", "f.txt", "alpha words");
    must(t.db.index_step(8));
    EXPECT_EQ(must(t.db.search_files("alpha", 10)).size(), 1u);

    // The same id with a new stamp and size: the version goes from 1000:11:1 to 2000:10:1, so the
    // stored row no longer matches.
    add_file(t.db, "f", "f.txt", "beta words", 2000);
    IndexState stale = must(t.db.index_state());
    EXPECT_EQ(stale.done, 0);
    // until it is stored anew, the old text stays searchable
    EXPECT_EQ(must(t.db.search_files("alpha", 10)).size(), 1u);
    must(t.db.index_step(8));
    EXPECT_TRUE(must(t.db.search_files("alpha", 10)).empty());
    EXPECT_EQ(must(t.db.search_files("beta", 10)).size(), 1u);
    // One chunk shows that the new text replaced the old one instead of being added beside it.
    EXPECT_EQ(chunk_count(t.db, "f"), 1);
}

TEST(FileIndex, ResetAndDeletedFiles) {
    TestDb t;
    add_file(t.db, "a", "a.txt", "apple");
    add_file(t.db, "b", "b.txt", "banana");
    must(t.db.index_step(8));
    must(t.db.index_reset());
    EXPECT_EQ(must(t.db.index_state()), (IndexState{2, 0, 0, 0, std::nullopt}));
    // The argument limits how many files one call handles, so two files need two steps of 1.
    EXPECT_EQ(must(t.db.index_step(1)).done, 1);
    EXPECT_EQ(must(t.db.index_step(1)).done, 2);

    LocalNode b = must(t.db.get("b")).value();
    b.deleted = true;
    put_node(t.db, b);
    // Marking the file deleted does not touch its chunks. The index_state call below is what
    // removes them, so this check has to come before it.
    EXPECT_EQ(chunk_count(t.db, "b"), 1);
    EXPECT_EQ(must(t.db.index_state()).total, 1);
    EXPECT_EQ(chunk_count(t.db, "b"), 0);
    EXPECT_EQ(row_of(t.db, "b"), "<none>");
}

TEST(FileIndex, SearchListsEachFileOnceWithItsBestChunk) {
    TestDb t;
    // many chunks of one file mention the word now and then; a second file mentions it densely
    std::string lines;
    // Every tenth line carries the word, 40 of the 400, spread over many chunks.
    for (int i = 0; i < 400; ++i)
        lines +=
            "line " + std::to_string(i) + " with some filler text" + (i % 10 ? "\n" : " comet\n");
    add_file(t.db, "many", "log.txt", lines);
    add_file(t.db, "dense", "d.md", "comet comet comet");
    add_file(t.db, "office", "o.docx",
             velmar_test::make_zip(
                 {{"word/document.xml", "<w:p><w:t>a comet in a document</w:t></w:p>"}}));
    must(t.db.index_step(8));
    // Makes sure the file really is split up; with a single chunk the test would not show that
    // hits are merged per file.
    EXPECT_GT(chunk_count(t.db, "many"), 5);

    // The query is in capitals while the texts are not, so matching must ignore case.
    auto hits = must(t.db.search_files("COMET", 10));
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].id, "dense");
    EXPECT_EQ(hits[0].kind, "line");
    EXPECT_EQ(hits[0].loc, 1);
    std::set<std::string> ids;
    for (const auto& hit : hits) ids.insert(hit.id);
    EXPECT_EQ(ids, (std::set<std::string>{"dense", "many", "office"}));

    // The limit applies to files after ranking: with room for one, the best file is returned.
    auto best = must(t.db.search_files("comet", 1));
    ASSERT_EQ(best.size(), 1u);
    EXPECT_EQ(best[0].id, "dense");
    EXPECT_TRUE(must(t.db.search_files("comet", 0)).empty());
    // A query without a single word finds nothing and must not surface as a search syntax error.
    EXPECT_TRUE(must(t.db.search_files("...", 10)).empty());
    EXPECT_EQ(velmar_core::db::to_json_text(std::vector<FileHit>{{"f", 3, "line", "s"}}),
              R"([{"id":"f","loc":3,"kind":"line","snippet":"s"}])");
}

TEST(FileIndex, FailedStoreKeepsTheFilesPreviousIndex) {
    TestDb t;
    LocalNode file = add_file(t.db, "f", "f.txt", "kept text");
    must(t.db.index_step(8));
    // The trigger makes the insert into file_index fail, which stands in for a write that breaks
    // off while the new index is being stored.
    velmar_test::exec_sql(t.db,
                          "CREATE TEMP TRIGGER refuse BEFORE INSERT ON file_index "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    velmar_core::extract::Extracted text{{{1, "new text"}}, velmar_core::extract::ChunkKind::Line};
    EXPECT_FALSE(t.db.index_store("f", Db::index_version(file), text).ok());
    // "kept text" has 9 characters and its line counts one more for the newline, though the file
    // has none, hence 10.
    EXPECT_EQ(row_of(t.db, "f"), "ok/line/10");
    EXPECT_EQ(must(t.db.search_files("kept", 10)).size(), 1u);
    // The chunks and the row must change together or not at all. Half a store would leave the new
    // text searchable under the old row, or the old text lost.
    EXPECT_TRUE(must(t.db.search_files("new", 10)).empty());
}

TEST(FileIndex, FileWithManyMatchingChunksHidesNoOtherFile) {
    TestDb t;
    add_file(t.db, "book", "book.pdf", std::string("%PDF"));
    add_file(t.db, "letter", "letter.txt", "a long letter that names the comet only once here");
    add_file(t.db, "memo", "memo.docx",
             velmar_test::make_zip(
                 {{"word/document.xml", "<w:p><w:t>the memo names a comet too</w:t></w:p>"}}));
    must(t.db.index_step(8));
    // 3000 matching pages from one file far exceed the limit of 10. If the limit were applied to
    // chunks before they are merged per file, the book could fill it and hide the other two files.
    must(t.db.index_put("book", "1000:4:1", std::vector<std::string>(3000, "comet")));

    auto hits = must(t.db.search_files("comet", 10));
    std::set<std::string> ids;
    for (const auto& hit : hits) ids.insert(hit.id);
    EXPECT_EQ(ids, (std::set<std::string>{"book", "letter", "memo"}));
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].id, "book");
    EXPECT_EQ(hits[0].kind, "page");
    // The pages are identical and rank equally, so the first page is the one expected.
    EXPECT_EQ(hits[0].loc, 1);
    // The literal is split because a hex escape takes in every hex digit that follows: "\x01comet"
    // would read the c as part of the number.
    EXPECT_EQ(hits[0].snippet,
              "\x01"
              "comet\x02");
}
