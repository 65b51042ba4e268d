/*
 * Checks text search, backlinks and the link graph on notes stored in a fresh TestDb, and
 * fts_query by itself. Search text becomes quoted words with the last one as a prefix, and the
 * hits come back with a score and a marked snippet. Backlinks and the graph read "#id" mentions
 * out of note contents under shared rules: a mention inside a longer word or number does not
 * count, nor does a note's mention of itself, nor one in a deleted note. The JSON writers are
 * checked beside the results they print.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db_internal.hpp"
#include "support/db_fixture.hpp"
#include "support/must.hpp"
#include "velmar_core/db.hpp"

namespace {

using velmar_core::db::Backlink;
using velmar_core::db::fts_query;
using velmar_core::db::Link;
using velmar_core::db::SearchHit;
using velmar_core::model::LocalNode;
using velmar_test::make_node;
using velmar_test::must;
using velmar_test::put_node;
using velmar_test::TestDb;

namespace role = velmar_core::model::role;

// The name is indexed along with the content, so the default "note" must not contain a word that a
// test searches for.
LocalNode note(std::string id, std::string content, std::int64_t updated = 1000,
               std::string name = "note") {
    LocalNode n = make_node(std::move(id), role::document, std::nullopt, std::move(name));
    n.node.content = std::move(content);
    n.node.updated_timestamp = updated;
    return n;
}

std::vector<std::string> ids_of(const std::vector<SearchHit>& hits) {
    std::vector<std::string> ids;
    for (const auto& hit : hits) ids.push_back(hit.id);
    return ids;
}

// The two id forms a mention can take: a run of digits, and "local-" followed by 36 characters in
// groups of 8, 4, 4, 4 and 12.
const std::string kId15 = "123456789012345";
const std::string kLocalId = "local-0b5e3f7a-9d2c-4e1b-8a6f-3c2d1e0f9a8b";

}  // namespace

TEST(FtsQuery, WordsQuotedLastOneAPrefix) {
    // No query at all, rather than an empty one, stands for text without a single word.
    struct Case {
        const char* text;
        std::optional<std::string> query;
    };
    const Case cases[] = {
        {"   \t ", std::nullopt},
        {"?!-- ,;\"'", std::nullopt},
        {"word", R"("word"*)"},
        {"snake_case kebab-case", R"("snake" "case" "kebab" "case"*)"},
        {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0, \xD1\x80\xD0\xB5\xD0\xBA\xD0\xB0",
         "\"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0\" "
         "\"\xD1\x80\xD0\xB5\xD0\xBA\xD0\xB0\"*"},
        // operators and quotes of the user are separators, never syntax
        {"a\" OR b* NEAR(c) ^d", R"("a" "OR" "b" "NEAR" "c" "d"*)"},
        {"caf\xC3\xA9 x2\xC2\xA0\xE2\x85\xA2", "\"caf\xC3\xA9\" \"x2\" \"\xE2\x85\xA2\"*"},
    };
    // Only the last word gets the star, since it may still be half typed; the words before it must
    // match whole. Underscore and hyphen split words, so snake_case gives two terms.
    for (const auto& c : cases) EXPECT_EQ(fts_query(c.text), c.query) << c.text;
}

TEST(Search, FoldsCaseAndLatinDiacriticsButNotYo) {
    TestDb t;
    put_node(t.db, note("moscow", "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 in winter"));
    put_node(t.db, note("cafe", "a cafe on the corner"));
    put_node(t.db, note("yo", "\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0"));  // ёлка
    // Москва finds москва; café finds cafe; елка does not find ёлка
    EXPECT_EQ(ids_of(must(t.db.search("\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", 10))),
              std::vector<std::string>{"moscow"});
    EXPECT_EQ(ids_of(must(t.db.search("CAF\xC3\x89", 10))), std::vector<std::string>{"cafe"});
    EXPECT_TRUE(must(t.db.search("\xD0\xB5\xD0\xBB\xD0\xBA\xD0\xB0", 10)).empty());
    // Case is folded for this letter too, and the two typed letters match the longer word as a
    // prefix.
    EXPECT_EQ(ids_of(must(t.db.search("\xD0\x81\xD0\x9B", 10))), std::vector<std::string>{"yo"});
}

TEST(Search, AllWordsLastAsPrefixWeightedByColumn) {
    TestDb t;
    // The same two words sit in the content of this note and in the name of the next, so only the
    // column's weight can put "named" first.
    put_node(t.db, note("content", "notes about programming languages", 1000, "misc"));
    put_node(t.db, note("named", "nothing here", 1000, "Programming notes"));
    LocalNode file = make_node("file", role::resource, std::nullopt, "programming.pdf");
    put_node(t.db, file);
    LocalNode gone = note("gone", "programming notes", 1000, "programming notes");
    gone.deleted = true;
    put_node(t.db, gone);
    put_node(t.db, note("one-word", "programming only"));

    // Both words are required, in either order. That drops "file" and "one-word", which lack
    // "notes", and the deleted note is left out although it matches in both columns.
    auto hits = must(t.db.search("notes program", 10));
    EXPECT_EQ(ids_of(hits), (std::vector<std::string>{"named", "content"}));
    // A lower score is a better match, so hits come in ascending order.
    EXPECT_LT(hits[0].score, hits[1].score);
    // Bytes 1 and 2 enclose the match. The whole word is marked even though the query held only
    // its beginning.
    EXPECT_NE(hits[0].snippet.find("\x01Programming\x02"), std::string::npos) << hits[0].snippet;

    auto any_role = ids_of(must(t.db.search("program", 10)));
    // The four are named, content, file and one-word: search does not filter by role.
    ASSERT_EQ(any_role.size(), 4u);
    // name matches (a file's among them) outweigh the contents of notes
    EXPECT_EQ(std::set<std::string>(any_role.begin(), any_role.begin() + 2),
              (std::set<std::string>{"file", "named"}));
    EXPECT_TRUE(must(t.db.search("program", 0)).empty());
    EXPECT_EQ(must(t.db.search("program", 2)).size(), 2u);
    // Text without words gives an empty list, not an error.
    EXPECT_TRUE(must(t.db.search(" - ", 10)).empty());
}

TEST(Search, SnippetMarksCutText) {
    TestDb t;
    std::string words;
    // Forty words on each side are more than a snippet holds, so its start has to be cut and shown
    // by an ellipsis.
    for (int i = 0; i < 40; ++i) words += "filler" + std::to_string(i) + " ";
    put_node(t.db, note("long", words + "needle " + words));
    auto hits = must(t.db.search("needle", 10));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_TRUE(hits[0].snippet.starts_with("\xE2\x80\xA6")) << hits[0].snippet;
    EXPECT_NE(hits[0].snippet.find("\x01needle\x02"), std::string::npos);
    // The marker bytes are control characters, which JSON allows in a string only when escaped.
    EXPECT_EQ(velmar_core::db::to_json_text(std::vector<SearchHit>{{"a", "s\x01", -1.5}}),
              R"([{"id":"a","snippet":"s\u0001","score":-1.5}])");
}

TEST(Backlinks, CountsOnlyRealReferences) {
    TestDb t;
    // A note's mention of its own id is no backlink.
    put_node(t.db, note(kId15, "the note itself #" + kId15));
    put_node(t.db, note("three", "a #" + kId15 + " b #" + kId15 + "\n#" + kId15, 3000));
    // Five near misses: a letter, "&", "_" or another "#" right before the mention, and a sixth
    // digit 6 after the fifteen.
    put_node(t.db,
             note("none",
                  "x#" + kId15 + " &#" + kId15 + " _#" + kId15 + " ##" + kId15 + " #" + kId15 + "6",
                  4000));
    put_node(t.db, note("paren", "(#" + kId15 + ")", 2000));
    LocalNode gone = note("gone", "#" + kId15);
    gone.deleted = true;
    put_node(t.db, gone);
    LocalNode file = make_node("file", role::resource);
    file.node.content = "#" + kId15;
    put_node(t.db, file);

    auto links = must(t.db.backlinks(kId15));
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].id, "three");
    EXPECT_EQ(links[0].count, 3u);
    // Only the first mention is marked, though all three are counted. The line break has become a
    // single space.
    EXPECT_EQ(links[0].context, "a \x01#" + kId15 + "\x02 b #" + kId15 + " #" + kId15);
    // The text on each side is joined to the mention by one space, so "(" and ")" stand apart from
    // it here.
    EXPECT_EQ(links[1], (Backlink{"paren", 1, "( \x01#" + kId15 + "\x02 )"}));
    EXPECT_TRUE(must(t.db.backlinks("")).empty());
}

TEST(Backlinks, ContextOfSixtyCharactersEachSide) {
    TestDb t;
    // 70 Cyrillic letters before, 60 after: the window counts characters, not bytes
    std::string before;
    for (int i = 0; i < 70; ++i) before += "\xD0\xB6";
    std::string after(60, 'a');
    // Before the mention stand 70 letters and 3 blanks; the last 60 characters are 57 letters and
    // the blanks, which shrink to one space. After it, 4 blanks leave room for 56 of the 60
    // letters. Text is cut on both sides, hence two ellipses.
    put_node(t.db, note("n", before + "\n\n #" + kLocalId + "  \r\n" + after));
    auto links = must(t.db.backlinks(kLocalId));
    ASSERT_EQ(links.size(), 1u);
    std::string kept;
    for (int i = 0; i < 57; ++i) kept += "\xD0\xB6";
    std::string expected_after(56, 'a');
    EXPECT_EQ(links[0].context, "\xE2\x80\xA6" + kept + " \x01#" + kLocalId + "\x02 " +
                                    expected_after + "\xE2\x80\xA6");
    EXPECT_EQ(velmar_core::db::to_json_text(std::vector<Backlink>{{"n", 2, "c"}}),
              R"([{"id":"n","count":2,"context":"c"}])");
}

TEST(LinkGraph, RecognisesBothIdFormsOnce) {
    TestDb t;
    const std::string id20 = "12345678901234567890";
    // Twenty digits are still an id, while 14 and 21 are not. The repeated mention yields one link
    // and the note's mention of itself none.
    put_node(t.db, note(kId15, "#" + id20 + " #" + id20 + " #" + kId15 + " #12345678901234 #" +
                                   id20 + "1"));
    // A local id has a fixed length, so the letters of "tail" right after it do not spoil the
    // match. The "x" before the next mention does.
    put_node(t.db, note(id20, "#" + kLocalId + "tail and x#" + kId15 + " and #local-short"));
    // Seventeen digits have the form of an id, but no note carries it, so there is no link.
    put_node(t.db, note(kLocalId, "(#" + kId15 + ") #99999999999999999"));
    LocalNode gone = note("local-deleted0-0000-0000-0000-000000000000", "#" + kId15);
    gone.deleted = true;
    put_node(t.db, gone);
    put_node(t.db, note("refs-gone", "#local-deleted0-0000-0000-0000-000000000000"));
    // The target exists and is live but is a folder; links join notes only.
    LocalNode folder = make_node("777777777777777", role::category);
    put_node(t.db, folder);
    put_node(t.db, note("to-folder", "#777777777777777"));
    LocalNode empty = note("empty", "");
    // This stores no content at all, which the graph must read as a note without links.
    empty.node.content.reset();
    put_node(t.db, empty);

    auto graph = must(t.db.link_graph()).pairs();
    std::sort(graph.begin(), graph.end());
    std::vector<Link> expected = {{kId15, id20}, {id20, kLocalId}, {kLocalId, kId15}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(graph, expected);
    EXPECT_EQ(velmar_core::db::to_json_text(std::vector<Link>{{"a", "b"}}), R"([["a","b"]])");
}

namespace {

// The live notes in the order the graph's own query returns them.
std::vector<std::string> notes_in_row_order(const velmar_core::db::Db& db) {
    std::vector<std::string> ids;
    auto status = with_conn(db, [&](sqlite3* conn) -> velmar_core::Status {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(conn, "SELECT id FROM nodes WHERE deleted = 0 AND role = 3", -1, &stmt,
                           nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        return {};
    });
    EXPECT_TRUE(status.ok());
    return ids;
}

}  // namespace

TEST(LinkGraph, PairsInRowOrderThenFirstMentionAcrossManyNotes) {
    TestDb t;
    // 150 notes, each naming 40 targets (more than a note's short list of seen targets) in its
    // own rotation with repeats, so that the targets kept for the final check run to tens of
    // kilobytes; every tenth note also mentions a missing note.
    constexpr int kTargets = 40;
    constexpr int kSources = 150;
    auto target_id = [](int i) { return std::to_string(100000000000000 + i); };
    std::map<std::string, std::vector<std::string>> expected_targets;
    // Without an open transaction SQLite would commit each of the 191 notes by itself.
    velmar_test::exec_sql(t.db, "BEGIN");
    for (int i = 0; i < kTargets; ++i) put_node(t.db, note(target_id(i), "target"));
    for (int s = 0; s < kSources; ++s) {
        std::string id = "source-" + std::to_string(s);
        // Targets run from 0 to 39, so 999 is never stored and its mention must drop out.
        std::string content = s % 10 == 0 ? "#" + target_id(999) + " " : "";
        for (int k = 0; k < kTargets; ++k) {
            // 7 and 40 share no factor, so the 40 steps reach each target once. Source 3 starts
            // with 3, 10, 17, 24, 31, 38, 5.
            std::string target = target_id((s + k * 7) % kTargets);
            content += "see #" + target + ", again #" + target + "\n";
            expected_targets[id].push_back(target);
        }
        put_node(t.db, note(id, content));
    }
    // a letter of two bytes before the "#" makes it part of a word; a dash of three does not
    put_node(t.db,
             note("accents", "caf\xC3\xA9#" + target_id(1) + " \xE2\x80\x94#" + target_id(2)));
    expected_targets["accents"] = {target_id(2)};
    velmar_test::exec_sql(t.db, "COMMIT");

    std::vector<Link> expected;
    // A note without an entry, such as a target, gets an empty list from the map and so adds no
    // links.
    for (const auto& id : notes_in_row_order(t.db))
        for (const auto& target : expected_targets[id]) expected.emplace_back(id, target);
    EXPECT_EQ(must(t.db.link_graph()).pairs(), expected);
}

TEST(LinkGraph, EachCallReadsTheStoreAsItIsThen) {
    // A graph reserves what the one before it held: a store grown (past the id table's first
    // size) or shrunk since must not care.
    TestDb t;
    auto id = [](int i) { return std::to_string(100000000000000 + i); };
    put_node(t.db, note(id(0), "#" + id(1)));
    put_node(t.db, note(id(1), "#" + id(0)));
    EXPECT_EQ(must(t.db.link_graph()).size(), 2u);

    velmar_test::exec_sql(t.db, "BEGIN");
    for (int i = 2; i < 700; ++i) put_node(t.db, note(id(i), "#" + id(i - 1) + " #" + id(0)));
    velmar_test::exec_sql(t.db, "COMMIT");
    // The 698 new notes add two links each, to the note before and to note 0: 2 + 1396 = 1398.
    EXPECT_EQ(must(t.db.link_graph()).size(), 2u + 2 * 698);

    LocalNode gone = note(id(0), "#" + id(1));
    gone.deleted = true;
    put_node(t.db, gone);
    auto after = must(t.db.link_graph()).pairs();
    // Deleting note 0 removes its own link and those that point to it. What remains is one link
    // from each of the 698 notes to the one before it.
    EXPECT_EQ(after.size(), 698u);
    for (const auto& [from, to] : after) EXPECT_TRUE(from != id(0) && to != id(0)) << from;
}

TEST(LinkGraph, TellsApartLocalIdsThatDifferInTheLastDigit) {
    TestDb t;
    // All three ids share their first 41 characters, so a comparison that stops short of the last
    // one would link to the missing note.
    const std::string a = "local-00000000-0000-0000-0000-000000000001";
    const std::string b = "local-00000000-0000-0000-0000-000000000002";
    const std::string missing = "local-00000000-0000-0000-0000-000000000003";
    put_node(t.db, note(a, "#" + missing + " #" + b));
    put_node(t.db, note(b, "#" + a + " #" + missing));
    auto graph = must(t.db.link_graph()).pairs();
    std::sort(graph.begin(), graph.end());
    EXPECT_EQ(graph, (std::vector<Link>{{a, b}, {b, a}}));
}
