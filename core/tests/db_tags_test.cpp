/*
 * Checks the tag functions and the statistics of the store. clean_tag and retag_string are tested
 * as plain functions on tables of cases; Db::retag is then tested on stored nodes, where a new
 * name is cleaned, matching lists are rewritten and changed rows get a new stamp. The statistics
 * tests store nodes and compare the counts of roles, words, task lines and tags. Two of them
 * repeat a piece of text at shifting offsets, so that a count cannot depend on where in the text a
 * word or a task line begins.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/db_fixture.hpp"
#include "support/must.hpp"
#include "velmar_core/db.hpp"

namespace {

using velmar_core::db::clean_tag;
using velmar_core::db::retag_string;
using velmar_core::db::Stats;
using velmar_core::db::TagCount;
using velmar_core::error::Kind;
using velmar_core::model::LocalNode;
using velmar_test::FixedClock;
using velmar_test::make_node;
using velmar_test::must;
using velmar_test::put_node;
using velmar_test::TestDb;

namespace role = velmar_core::model::role;

// With a base and no dirty flag the node counts as synced, so it adds nothing to the pending
// figure unless a test changes one of these.
LocalNode tagged(std::string id, std::int64_t node_role, std::optional<std::string> tags) {
    LocalNode n = make_node(std::move(id), node_role);
    n.node.tags = std::move(tags);
    n.base_ts = 1000;
    return n;
}

LocalNode note(std::string id, std::optional<std::string> content,
               std::optional<std::string> tags = {}) {
    LocalNode n = tagged(std::move(id), role::document, std::move(tags));
    n.node.content = std::move(content);
    return n;
}

}  // namespace

TEST(CleanTag, NormalisesWhatTheUserTyped) {
    struct Case {
        const char* typed;
        const char* clean;
    };
    // Leading hashes and blanks go in any mix, commas turn into blanks, and runs of whitespace
    // shrink to one. Trimming also has to follow the cut to 32 characters: in the alphabet case
    // the 32nd character is the blank, so 31 remain.
    const Case cases[] = {
        {"  ##  # work ", "work"},
        {"a,b ,, c", "a b c"},
        {"two\t\n  words", "two words"},
        {"\xC2\xA0nbsp\xC2\xA0"
         "around\xC2\xA0",
         "nbsp around"},
        {"in#side", "in#side"},
        {"# , #", ""},
        {"abcdefghijklmnopqrstuvwxyz01234 6789", "abcdefghijklmnopqrstuvwxyz01234"},
        // 32 Cyrillic letters are kept whole: the cut counts characters, not bytes
        {"\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F"
         "\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F"
         "\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F",
         "\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F"
         "\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F"
         "\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_tag(c.typed), c.clean) << c.typed;
}

TEST(RetagString, RewritesOnlyListsThatHoldTheTag) {
    struct Case {
        const char* tags;
        const char* old_tag;
        std::optional<std::string> new_tag;
        std::optional<std::string> result;
    };
    // Entries are trimmed and compared without regard to case, and the new name takes the place of
    // the old one. An empty result is a list that lost its last tag, while nullopt means the tag
    // was not found: "a, b,,a " is then left alone, not tidied up. When a rewrite does happen,
    // repeats are dropped too, so "a,A,work" without "work" becomes "a".
    const Case cases[] = {
        {"a, Work ,b", " work ", "job", "a,job,b"},
        {"WORK", "work", std::nullopt, ""},
        // the new name is already there: one entry, where the first of the two stood
        {"done,work,x", "work", "Done", "done,x"},
        {"work,done", "work", "done", "done"},
        // Cyrillic letter case by full lower-casing
        {"\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90",
         "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "city", "city"},
        {"a, b,,a ", "zzz", "y", std::nullopt},
        {"a,A,work", "work", std::nullopt, "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(retag_string(c.tags, c.old_tag, c.new_tag), c.result)
            << c.tags << " / " << c.old_tag;
}

TEST(Retag, EmptyNewNameFailsAndChangesNothing) {
    TestDb t;
    put_node(t.db, tagged("n1", role::document, "work"));
    // Each of these cleans to an empty string. That must be an error and not a removal, which is
    // asked for with nullopt.
    for (const char* typed : {"   ", "##", ", ,", "# #"}) {
        auto r = t.db.retag("work", std::string(typed));
        // Stops the test here if the call succeeded, since there would be no error to read below.
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), Kind::Transfer);
        EXPECT_EQ(r.error().to_string(), "the tag name is empty");
    }
    EXPECT_EQ(must(t.db.get("n1"))->node.tags, "work");
}

TEST(Retag, RenamesInEveryLiveNodeButFilesAndStampsThem) {
    TestDb t;
    FixedClock clock(5000);
    put_node(t.db, tagged("ws", role::workspace, "Work, home"));
    put_node(t.db, tagged("note", role::document, "WORK"));
    put_node(t.db, tagged("file", role::resource, "work"));
    put_node(t.db, tagged("other", role::document, "home"));
    LocalNode gone = tagged("gone", role::document, "work");
    gone.deleted = true;
    put_node(t.db, gone);

    // The comma in the typed name becomes a blank, so this is the single tag "job now" and not two
    // tags. Of the five nodes, the file, the deleted node and the one without the tag are left
    // out, which leaves 2 changed.
    auto report = must(t.db.retag("work", std::string(" #job ,now")));
    EXPECT_EQ(report.changed, 2u);
    EXPECT_EQ(report.too_long, 0u);
    EXPECT_EQ(report.name, "job now");
    EXPECT_EQ(report.to_json_text(), R"({"changed":2,"too_long":0,"name":"job now"})");

    auto ws = must(t.db.get("ws"));
    EXPECT_EQ(ws->node.tags, "job now,home");
    EXPECT_EQ(ws->node.updated_timestamp, 5000);
    EXPECT_TRUE(ws->dirty);
    EXPECT_EQ(must(t.db.get("note"))->node.tags, "job now");
    EXPECT_EQ(must(t.db.get("file"))->node.tags, "work");
    auto other = must(t.db.get("other"));
    // A node without the tag must keep its stamp and stay clean, otherwise a rename would queue
    // unrelated notes for sync.
    EXPECT_EQ(other->node.updated_timestamp, 1000);
    EXPECT_FALSE(other->dirty);
    EXPECT_EQ(must(t.db.get("gone"))->node.tags, "work");
}

TEST(Retag, RemovalClearsTheLastTagAndSkipsListsThatGrowTooLong) {
    TestDb t;
    FixedClock clock(500);  // earlier than the rows' stamps: the stamp still moves forward
    put_node(t.db, tagged("only", role::document, "x"));
    // 199 characters in total; removing "x" and its comma leaves 197, so this row can be rewritten
    // along with "only".
    std::string long_list = "x," + std::string(197, 'a');
    put_node(t.db, tagged("long", role::document, long_list));

    auto removal = must(t.db.retag("X", std::nullopt));
    EXPECT_EQ(removal.changed, 2u);
    EXPECT_EQ(removal.name, "");
    auto only = must(t.db.get("only"));
    // When the last tag goes, the column becomes null and does not hold an empty string.
    EXPECT_EQ(only->node.tags, std::nullopt);
    // The clock says 500 but the row was at 1000, so the new stamp is the old one plus 1. A stamp
    // that stood still or went back would make the edit look unchanged.
    EXPECT_EQ(only->node.updated_timestamp, 1001);

    // "long" lost its "x" in the removal, so this is the one row the rename can match. Turning "x"
    // into "four" would grow the list from 199 to 202 characters, so it is counted as too long and
    // left as it was.
    put_node(t.db, tagged("full", role::document, "x," + std::string(197, 'a')));
    auto rename = must(t.db.retag("x", std::string("four")));
    EXPECT_EQ(rename.changed, 0u);
    EXPECT_EQ(rename.too_long, 1u);
    EXPECT_EQ(must(t.db.get("full"))->node.tags, "x," + std::string(197, 'a'));
}

TEST(Stats, EmptyDatabaseCountsNothing) {
    TestDb t;
    Stats stats = must(t.db.stats());
    EXPECT_EQ(stats, Stats{});
    EXPECT_EQ(stats.to_json_text(),
              R"({"teams":0,"workspaces":0,"categories":0,"notes":0,"files":0,"files_bytes":0,)"
              R"("words":0,"tasks_open":0,"tasks_done":0,"untagged":0,"pending":0,"tags":[]})");
}

TEST(Stats, CountsRolesFilesPendingAndUntagged) {
    TestDb t;
    put_node(t.db, tagged("t", role::team, {}));
    put_node(t.db, tagged("w", role::workspace, {}));
    put_node(t.db, tagged("c", role::category, {}));
    LocalNode f1 = tagged("f1", role::resource, {});
    f1.node.size = 100;
    put_node(t.db, f1);
    put_node(t.db, tagged("f2", role::resource, {}));  // no size: counts 0
    // The tag list holds nothing but blanks and a comma, so the note counts as untagged. Its
    // missing content adds no words.
    put_node(t.db, note("title-only", std::nullopt, " , "));
    LocalNode fresh = note("fresh", std::string("x"), "a");
    // The dirty flag is not set here, so the missing base alone has to make this note pending.
    fresh.base_ts.reset();
    put_node(t.db, fresh);
    LocalNode dirty = note("dirty", std::string("x"), "a");
    dirty.dirty = true;
    put_node(t.db, dirty);
    LocalNode tomb = note("tomb", std::string("many words here"));
    tomb.deleted = true;
    put_node(t.db, tomb);

    Stats stats = must(t.db.stats());
    EXPECT_EQ(stats.teams, 1);
    EXPECT_EQ(stats.workspaces, 1);
    EXPECT_EQ(stats.categories, 1);
    EXPECT_EQ(stats.files, 2);
    EXPECT_EQ(stats.files_bytes, 100);
    EXPECT_EQ(stats.notes, 3);
    // One word each from "fresh" and "dirty". The three words of the deleted note are left out,
    // though that note does count as pending.
    EXPECT_EQ(stats.words, 2);
    EXPECT_EQ(stats.untagged, 1);
    EXPECT_EQ(stats.pending, 3);  // never synced, dirty, and the tombstone
}

TEST(Stats, WordsAndTaskLines) {
    TestDb t;
    put_node(t.db, note("n",
                        "- [ ] open\n"
                        "  * [ ]\r\n"
                        "\t- [x] done\n"
                        "- [X]\n"
                        "- [?] neither\n"
                        "-[ ] no blank\n"
                        "+ [ ] plus\n"
                        "1. [ ] numbered\n"
                        "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xE2\x80\x94 -- 42 "
                        "caf\xC3\xA9\xC2\xA0\xE2\x85\xA2 \xE6\x9D\xB1\xE4\xBA\xAC"));
    Stats stats = must(t.db.stats());
    // The box needs a dash or a star, then a blank, before it; indentation and a carriage return
    // at the line end do no harm. "[?]", the dash without a blank, the plus and the numbered line
    // count as neither open nor done.
    EXPECT_EQ(stats.tasks_open, 2);
    EXPECT_EQ(stats.tasks_done, 2);
    // ten words on the task lines ("[x]" and "1." among them, lone brackets not); then Москва,
    // 42, café, Ⅲ (a letter number) and 東京, while the dashes are none
    EXPECT_EQ(stats.words, 15);
}

TEST(Stats, WordCountHoldsWhereverPiecesFallInTheText) {
    // six words a unit: Москва, (a no-break space) two dashes (none), café, (an ideographic
    // space) 東京, a piece of invalid bytes (none), a piece with an invalid byte inside, 42, a
    // Cyrillic lead cut short by a bracket (none), one cut short by the lead of к (one)
    const std::string unit =
        "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0,\xC2\xA0\xE2\x80\x94\xE2\x80\x94 "
        "caf\xC3\xA9"
        "\xE3\x80\x80\xE6\x9D\xB1\xE4\xBA\xAC \xFF\xFE a\x80"
        "b 42 \xD1( \xD0\xD0\xBA";
    // growing gaps shift the unit across every alignment of the text; the tail ends inside a
    // two-byte character
    std::string text = "\xB0";
    constexpr int kUnits = 70;
    // The gap is at least one character wide. Without it the last letter of one unit would join
    // the first word of the next and the total would fall short. The stray byte at the start and
    // the tail add no words.
    for (int i = 0; i < kUnits; ++i)
        text += std::string(static_cast<std::size_t>(i + 1), i % 2 ? ' ' : '\n') + unit;
    text += " -- \xD0";
    // the store writes only valid UTF-8, so the text goes in by hand, as bytes from elsewhere would
    std::string hex;
    // The bytes must be unsigned, because a negative char would give a negative index into the
    // digits. 0xD0 gives 13 and 0, hence "D0". The comma operator keeps both appends inside the
    // loop.
    for (unsigned char byte : text)
        hex += "0123456789ABCDEF"[byte >> 4], hex += "0123456789ABCDEF"[byte & 15];
    TestDb t;
    put_node(t.db, note("n", std::string("placeholder")));
    // Casting a blob to TEXT takes the bytes as they are, without checking that they are valid
    // UTF-8. The row has to exist first, which is what the placeholder is for.
    velmar_test::exec_sql(t.db,
                          "UPDATE nodes SET content = CAST(X'" + hex + "' AS TEXT) WHERE id = 'n'");
    EXPECT_EQ(must(t.db.stats()).words, 6 * kUnits);
}

TEST(Stats, TaskLinesCountWhereverTheyFallInTheText) {
    struct Case {
        const char* line;
        int open;
        int done;
    };
    const Case cases[] = {
        {"- [ ] open", 1, 0},
        {"* [x]", 0, 1},
        {"\t - [X] done", 0, 1},
        {"\xC2\xA0- [ ] after a no-break space", 1, 0},
        {"\xE3\x80\x80* [ ] after an ideographic space", 1, 0},
        {"  * [ ]\r", 1, 0},
        {"- [?]", 0, 0},
        {"-[ ]", 0, 0},
        {"x - [ ]", 0, 0},
        {"\xD0\x96- [x]", 0, 0},
        {"- [", 0, 0},
    };
    constexpr int kUnits = 70;
    TestDb t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // the first line, then the same line after growing gaps, so that it starts at every
        // place of a block, and last without a line feed
        std::string text = c.line;
        // The gap lands at the end of the line before, after its last character. At i = 2 "* [x]"
        // therefore stands in the text as "* [x]ww", and it still has to count: the box needs no
        // blank after it.
        for (int i = 0; i < kUnits; ++i)
            text += std::string(static_cast<std::size_t>(i), i % 2 ? ' ' : 'w') + "\n\n" +
                    std::string(c.line);
        put_node(t.db, note("n", text));  // in place of the case before
        Stats stats = must(t.db.stats());
        // The line appears once at the start and once per round, 71 times in all, so a single miss
        // at any offset shows in the total.
        EXPECT_EQ(stats.tasks_open, c.open * (kUnits + 1));
        EXPECT_EQ(stats.tasks_done, c.done * (kUnits + 1));
    }
}

TEST(Stats, TopTwelveTagsByCountThenText) {
    TestDb t;
    // Fourteen tags here and "z" from the other note make 15 different ones, so three must drop
    // out of the top twelve. "b" and "B" are counted apart, unlike in retag, where case does not
    // matter.
    std::vector<std::string> tags = {"b", "a", "B", "c", "d", "e", "f",
                                     "g", "h", "i", "j", "k", "l", "m"};
    put_node(t.db, note("n1", std::nullopt, "z, z,b"));
    std::string all;
    for (const auto& tag : tags) all += tag + ",";
    put_node(t.db, note("n2", std::nullopt, all));
    LocalNode ws = tagged("ws", role::workspace, "z,z,z,z");
    put_node(t.db, ws);

    Stats stats = must(t.db.stats());
    // "z" gets 2, not the 6 that its entries in the note and the workspace add up to. Equal counts
    // are ordered by byte value, which puts "B" before "a" and leaves "k", "l" and "m" outside.
    std::vector<TagCount> expected = {{"b", 2}, {"z", 2}, {"B", 1}, {"a", 1}, {"c", 1}, {"d", 1},
                                      {"e", 1}, {"f", 1}, {"g", 1}, {"h", 1}, {"i", 1}, {"j", 1}};
    EXPECT_EQ(stats.tags, expected);
    EXPECT_EQ(stats.untagged, 0);
}
