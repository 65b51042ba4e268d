// The query, tag, held-note and address commands and the node list through the router, on a
// real database.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/command_fixture.hpp"
#include "support/db_fixture.hpp"
#include "velmar_core/model.hpp"
#include "velmar_core/resource.hpp"

namespace velmar_lib {
namespace {

using nlohmann::json;
using velmar_core::model::NewNode;

// Far in the future: the bulk activity entries are the newest of the log.
constexpr std::int64_t kBulkStamp = 4'000'000'000'000;

// Signs in before each test, as the commands refuse to work without a session. The helpers write
// and read the database directly, so a test can set up or check a state without leaning on another
// command.
class QueryCommands : public testing::CommandFixture {
protected:
    void SetUp() override { sign_in(); }

    // Goes past the router and returns the new node's id. A failed creation marks the test as
    // failed but does not stop it; the caller then carries on with an empty id.
    std::string note(std::string name, std::optional<std::string> tags,
                     std::optional<std::string> content = std::nullopt) {
        NewNode fresh;
        fresh.name = std::move(name);
        fresh.role = velmar_core::model::role::document;
        fresh.tags = std::move(tags);
        fresh.content = std::move(content);
        auto made = db().create_node(fresh);
        EXPECT_TRUE(made.ok());
        return made.ok() ? made.value().node.id : "";
    }
    // Keeps three outcomes apart: the tag text as stored, null for a note without tags, and a
    // message for a missing node. A check for null therefore cannot pass because the note is gone.
    json tags_of(const std::string& id) {
        auto found = db().get(id);
        if (!found.ok() || !found.value()) return "no such node";
        const std::optional<std::string>& tags = found.value()->node.tags;
        return tags ? json(*tags) : json(nullptr);
    }
    // `count` live notes that all hold the word "alpha", and `count` activity entries, in one
    // statement each.
    void fill(int count) {
        // The recursive query counts from 1 to `count`, giving ids bulk1, bulk2 and so on. Its
        // first row does not depend on the bound, so a count of 0 would still insert one.
        std::string n = std::to_string(count);
        velmar_test::exec_sql(db(),
                              "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k "
                              "WHERE i < " +
                                  n +
                                  ") INSERT INTO nodes(id, role, name, content, created_ts, "
                                  "updated_ts) SELECT 'bulk' || i, 3, 'alpha ' || i, 'alpha', 1, "
                                  "1 FROM k");
        // The stamps are kBulkStamp + 1 to kBulkStamp + count. The number is written out again in
        // the SQL, so it has to change together with the constant.
        velmar_test::exec_sql(db(),
                              "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k "
                              "WHERE i < " +
                                  n +
                                  ") INSERT INTO activity(ts, kind, node_id, role, name) SELECT "
                                  "4000000000000 + i, 'edit', 'bulk' || i, 3, 'alpha' FROM k");
    }
};

// Derives from the plain fixture, because QueryCommands would sign in during its set-up.
class SignedOut : public testing::CommandFixture {};

TEST_F(SignedOut, EveryQueryCommandNeedsASession) {
    struct Case {
        const char* name;
        json body;
    };
    // The bodies have the arguments their commands read, so that the refusal comes from the absent
    // session and not from the argument reader, whose text is different.
    const std::vector<Case> cases = {
        {"rename_tag", {{"from", "a"}, {"to", "b"}}},
        {"delete_tag", {{"name", "a"}}},
        {"search_nodes", {{"query", "a"}, {"limit", nullptr}}},
        {"backlinks", {{"id", "x"}}},
        {"link_graph", json::object()},
        {"activity", {{"since", nullptr}, {"limit", nullptr}}},
        {"activity_tally", {{"bounds", json::array({0, 1})}}},
        {"stats", json::object()},
        {"held_notes", json::object()},
        {"release_held", {{"ids", json::array({"x"})}}},
        {"file_usage", json::object()},
        {"storage_base", json::object()},
        {"set_storage_base", {{"address", "https://files.example/"}}},
        {"web_base", json::object()},
        {"set_web_base", {{"address", "https://web.example/"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure_of(call(c.name, c.body)), "not signed in") << c.name;
}

TEST_F(QueryCommands, LimitsTakeTheDefaultWhenAbsentAndAreCapped) {
    // More than the highest cap of 5000, so that a capped answer differs from a complete one.
    fill(6000);
    struct Case {
        const char* command;
        json body;
        std::size_t expected;
    };
    // Search gives 100 hits by default and 500 at most; activity gives 500 and 5000. A null limit
    // counts as absent, while 0 is a real limit and yields an empty list. A limit above the cap is
    // lowered without an error: 1000 becomes 500. A query of punctuation alone finds nothing. With
    // stamps ending at +6000, a start of +5991 leaves 6000 - 5991 + 1 = 10 entries.
    const std::vector<Case> cases = {
        {"search_nodes", {{"query", "alpha"}}, 100},
        {"search_nodes", {{"query", "alpha"}, {"limit", nullptr}}, 100},
        {"search_nodes", {{"query", "alpha"}, {"limit", 7}}, 7},
        {"search_nodes", {{"query", "alpha"}, {"limit", 500}}, 500},
        {"search_nodes", {{"query", "alpha"}, {"limit", 1000}}, 500},
        {"search_nodes", {{"query", "alpha"}, {"limit", 0}}, 0},
        {"search_nodes", {{"query", "?!, …"}, {"limit", 10}}, 0},
        {"activity", json::object(), 500},
        {"activity", {{"since", nullptr}, {"limit", nullptr}}, 500},
        {"activity", {{"limit", 10000}}, 5000},
        {"activity", {{"limit", 0}}, 0},
        // Entries at or after `since`: the bulk ones are stamped after every real one.
        {"activity", {{"since", kBulkStamp + 5991}, {"limit", 10000}}, 10},
    };
    for (const Case& c : cases) {
        json answer = json_of(call(c.command, c.body));
        EXPECT_EQ(answer.size(), c.expected) << c.command << " " << c.body.dump();
    }
    // Newest first, every field the page reads.
    json newest = json_of(call("activity", {{"since", kBulkStamp + 5999}}));
    // Stamps +5999 and +6000 remain, which shows that the entry exactly at `since` is included.
    // The size is asserted because the lines below index into the array.
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0]["ts"], kBulkStamp + 6000);
    EXPECT_EQ(newest[0]["node_id"], "bulk6000");
    EXPECT_EQ(newest[0]["kind"], "edit");
    EXPECT_EQ(newest[1]["ts"], kBulkStamp + 5999);
}

// The dashboard's counts: the whole log, not the entries a read may return.
TEST_F(QueryCommands, TalliesCountPastTheActivityCap) {
    fill(6000);
    // Three bounds make two spans, each with its lower bound and without its upper one. The first
    // covers stamps +1 to +3000, the second +3001 to +6000, so each counts 3000; were the upper
    // bound included, the first would count 3001. Together they pass the 5000 entries that a read
    // is capped at.
    json tallies = json_of(
        call("activity_tally",
             {{"bounds", json::array({kBulkStamp, kBulkStamp + 3001, kBulkStamp + 9000})}}));
    EXPECT_EQ(tallies, json::parse(R"([{"n":3000,"created":0,"edited":3000,"deleted":0},)"
                                   R"({"n":3000,"created":0,"edited":3000,"deleted":0}])"));
    struct Case {
        json bounds;
        const char* text;
    };
    // These bounds are of the right type and break a rule of the command, so the whole message is
    // fixed. The second list is one stamp over the limit of 400.
    const std::vector<Case> refused = {
        {json::array({5, 4}), "bounds: stamps must ascend"},
        {json(std::vector<int>(401, 1)), "bounds: at most 400 stamps"},
    };
    for (const Case& c : refused)
        EXPECT_EQ(failure_of(call("activity_tally", {{"bounds", c.bounds}})), c.text);
    // A fraction, a text inside the array and a bare number fail earlier, while the arguments are
    // read. Only the start of the message is compared; rfind with position 0 can match nowhere but
    // at the beginning.
    for (const json& bounds : {json::array({1.5}), json::array({"1"}), json(3)}) {
        std::string text = failure_of(call("activity_tally", {{"bounds", bounds}}));
        EXPECT_EQ(text.rfind("invalid args `bounds` for command `activity_tally`: ", 0), 0u)
            << text;
    }
}

TEST_F(QueryCommands, LimitsOfAnotherKindAreRefusedByTheReader) {
    // A negative limit is refused, not raised to 0 as one might expect from the capping at the
    // upper end, and a number in quotes is not converted.
    for (const json& limit : {json(-1), json(2.5), json("10")}) {
        std::string text = failure_of(call("search_nodes", {{"query", "a"}, {"limit", limit}}));
        EXPECT_EQ(text.rfind("invalid args `limit` for command `search_nodes`: ", 0), 0u) << text;
    }
}

TEST_F(QueryCommands, SearchHitsNameTheNoteWithMarkedWords) {
    std::string id = note("Рецепты", std::nullopt, "Пирог с яблоками и корицей");
    // The query is only the beginning of a word in the note. The snippet marks the whole word,
    // "яблоками", between the bytes 1 and 2, not just the four letters that were typed.
    json hits = json_of(call("search_nodes", {{"query", "ябло"}, {"limit", nullptr}}));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["id"], id);
    EXPECT_NE(hits[0]["snippet"].get<std::string>().find("\x01яблоками\x02"), std::string::npos)
        << hits[0]["snippet"];
    EXPECT_TRUE(hits[0]["score"].is_number());
}

TEST_F(QueryCommands, TagsAreRenamedAndRemovedAcrossNotes) {
    // The same tag in three forms: another case, another position, and as the only tag of a note.
    // The fourth note lacks it and shows that the rename leaves others alone.
    std::string a = note("a", "Work, home");
    std::string b = note("b", "home,work");
    std::string c = note("c", "work");
    std::string untouched = note("d", "garden");

    // The old name is matched without regard to case or outer blanks. The new one is cleaned
    // first: the leading # signs go, and so does the comma, which separates tags in the stored
    // list. "##job, now" thus becomes "job now", and the report gives the cleaned name.
    json report = json_of(call("rename_tag", {{"from", " WORK "}, {"to", "##job, now"}}));
    EXPECT_EQ(report, json({{"name", "job now"}, {"changed", 3}, {"too_long", 0}}));
    // The new name takes the place of the old one in the list, and the blank after the comma in
    // "Work, home" is gone from the rewritten text.
    EXPECT_EQ(tags_of(a), "job now,home");
    EXPECT_EQ(tags_of(b), "home,job now");
    EXPECT_EQ(tags_of(untouched), "garden");

    // Renaming onto a tag the note already has keeps one copy.
    json merged = json_of(call("rename_tag", {{"from", "home"}, {"to", "Job Now"}}));
    // Only two notes still carry "home". In the first, "job now,home" would become the same tag
    // twice; one copy stays, in the spelling that was there already, not as "Job Now".
    EXPECT_EQ(merged["changed"], 2);
    EXPECT_EQ(tags_of(a), "job now");

    json removed = json_of(call("delete_tag", {{"name", "job now"}}));
    // A removal reports in the same form as a rename, with an empty name. It counts three notes,
    // as the third kept its tag through the merge.
    EXPECT_EQ(removed, json({{"name", ""}, {"changed", 3}, {"too_long", 0}}));
    // With its only tag removed, the note has no tag list at all, not an empty text.
    EXPECT_TRUE(tags_of(c).is_null());
}

TEST_F(QueryCommands, TagFailuresChangeNothing) {
    std::string a = note("a", "work");
    // Nothing is left of this name once the # signs and blanks are stripped, so the command fails
    // as a whole.
    EXPECT_EQ(failure_of(call("rename_tag", {{"from", "work"}, {"to", " # ## "}})),
              "the tag name is empty");
    EXPECT_EQ(tags_of(a), "work");

    // A list that would grow past 200 characters stays as it was.
    std::string long_tags = std::string(190, 'x') + ",ab";
    std::string b = note("b", long_tags);
    json report = json_of(call("rename_tag", {{"from", "ab"}, {"to", "abcdefghijk"}}));
    EXPECT_EQ(report["too_long"], 1);
    EXPECT_EQ(report["changed"], 0);
    EXPECT_EQ(tags_of(b), long_tags);
}

TEST_F(QueryCommands, BacklinksGraphAndStatsDescribeTheNotes) {
    std::string target = note("target", "a");
    // Two references to the same note in one text: backlinks list the referring note once with a
    // count of 2, and the graph below holds the pair once, referring note first.
    std::string from = note("from", std::nullopt, "see #" + target + " and #" + target);
    json links = json_of(call("backlinks", {{"id", target}}));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]["id"], from);
    EXPECT_EQ(links[0]["count"], 2);

    EXPECT_EQ(json_of(call("link_graph")), json::array({json::array({from, target})}));

    json stats = json_of(call("stats"));
    // Both notes are the test's own, and the untagged one is `from`. The test creates no
    // workspace; the one counted was there before.
    EXPECT_EQ(stats["notes"], 2);
    EXPECT_EQ(stats["workspaces"], 1);
    EXPECT_EQ(stats["untagged"], 1);
    EXPECT_EQ(stats["tags"], json::array({{{"tag", "a"}, {"count", 1}}}));
}

// The page reads records in their field order, which a sorted JSON object would lose.
TEST_F(QueryCommands, AnswersKeepTheRecordsFieldOrder) {
    std::string id = note("n", "a");
    // Compared as text, since parsing into a json object would sort the keys and hide a wrong
    // order.
    EXPECT_EQ(json_text_of(call("stats")), db().stats().value().to_json_text());
    EXPECT_EQ(json_text_of(call("backlinks", {{"id", id}})), "[]");
    std::string activity = json_text_of(call("activity", {{"since", 0}}));
    EXPECT_TRUE(activity.starts_with("[{\"id\":")) << activity;
    // This is the check that detects sorting: "id" comes first in alphabetical order too, but
    // "kind" would then stand before "ts".
    EXPECT_LT(activity.find("\"ts\":"), activity.find("\"kind\":")) << activity;
}

// The list is written as its rows are read, into one record reused from row to row: a field
// that one row has and the next lacks must not pass on to it.
TEST_F(QueryCommands, NodeListIsEveryLiveRowWithTheTextsOfFilesOnly) {
    // "full" sets all the listed columns and "bare" leaves nearly all of them null, so a value
    // carried over between them would show. "unreadable" has metadata that is not valid JSON, and
    // the first name has quotes and a line break that must be escaped. The note and the first file
    // both have texts, of which only the file's may appear; the last file has none to give.
    velmar_test::exec_sql(
        db(),
        "INSERT INTO nodes(id, parent_id, user_id, role, name, description, tags, color, icon, "
        "thumbnail, theme, accessibility, display, sort_order, size, metadata, content, "
        "content_compiled, created_ts, updated_ts, base_ts, dirty, content_loaded) VALUES "
        "('full', 'p', 'u', 2, 'a \"Папка\"\n', 'd', 't1,t2', 7, 'i', 'th', 'dark', 1, 2, 5, 9, "
        "'{\"board\":{\"cols\":[1,2]}}', 'text', '<p>text</p>', 1, 2, 3, 1, 1), "
        "('bare', NULL, '', 2, 'b', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL, NULL, 1, 2, NULL, 0, 0), "
        "('unreadable', NULL, '', 2, 'c', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, '{broken', NULL, NULL, 1, 2, NULL, 0, 0), "
        "('note', 'full', '', 3, 'n', 'about', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, '{\"a\":1}', 'note text', '<p>note</p>', 1, 2, 3, 0, 1), "
        "('file', 'full', '', 4, 'f.txt', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "4, NULL, 'file text', 'file html', 1, 2, 3, 0, 1), "
        "('empty-file', NULL, '', 4, 'g.txt', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL, NULL, NULL, NULL, 1, 2, 3, 0, 1)");
    // A deleted row, which has to stay out of the list.
    velmar_test::exec_sql(db(),
                          "INSERT INTO nodes(id, role, name, created_ts, updated_ts, deleted) "
                          "VALUES ('gone', 3, 'gone', 1, 2, 1)");
    // the list read row by row into fresh records, its notes' texts dropped
    std::vector<velmar_core::model::LocalNode> expected = db().list_visible().value();
    // Brings the reference in line with the command: all rows but those with the resource role
    // lose both texts, the other fields stay.
    for (auto& node : expected) {
        if (node.node.role == velmar_core::model::role::resource) continue;
        node.node.content.reset();
        node.node.content_compiled.reset();
    }
    // Six live rows from above and the two others. Without this count, a row missing from both
    // lists would go unnoticed by the comparison.
    ASSERT_EQ(expected.size(), 8u);  // the two nodes made for the first user among them
    EXPECT_EQ(json_text_of(call("list_nodes")), velmar_core::model::to_json_text(expected));
}

TEST_F(QueryCommands, HeldNotesAreCleanedListedAndReleased) {
    std::string live = note("live", std::nullopt);
    std::string other = note("other", std::nullopt);
    // The id 'gone' belongs to no node and stands for a held entry whose note no longer exists.
    velmar_test::exec_sql(
        db(), "INSERT INTO held(id) VALUES('" + other + "'), ('" + live + "'), ('gone')");
    json held = json_of(call("held_notes"));
    // The answer is ordered by id, while the order in which the notes were made says nothing about
    // their ids.
    std::vector<std::string> expected = {live, other};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(held, json(expected));
    // Looks at the table itself: asking for the list has deleted the orphaned entry, not just left
    // it out of the answer.
    EXPECT_EQ(velmar_test::query_int(db(), "SELECT count(*) FROM held WHERE id = 'gone'"), 0);

    // An id that is not held is passed over without an error, and the other note stays held.
    EXPECT_TRUE(json_of(call("release_held", {{"ids", {live, "never-held"}}})).is_null());
    EXPECT_EQ(json_of(call("held_notes")), json::array({other}));
    EXPECT_EQ(failure_of(call("release_held", {{"ids", "x"}})).rfind("invalid args `ids`", 0), 0u);
}

TEST_F(QueryCommands, ReleasingHeldNotesWritesTheirHtmlWithoutAnEdit) {
    std::string id = note("imported", std::nullopt, "# Маяк");
    velmar_test::exec_sql(db(), "INSERT INTO held(id) VALUES('" + id + "')");
    // Stamp and number of edits are taken before the release, so that the checks after it can show
    // that neither moved.
    const std::int64_t stamp = db().get(id).value()->node.updated_timestamp;
    const std::int64_t edits =
        velmar_test::query_int(db(), "SELECT count(*) FROM activity WHERE kind = 'edit'");
    json prepared = json::array({{{"id", id}, {"html", "<h1>Маяк</h1>"}, {"stamp", stamp}}});
    // `ids` is empty, yet the note is released: an entry in `compiled` both stores the HTML and
    // ends the hold, as the empty list further down confirms.
    EXPECT_TRUE(
        json_of(call("release_held", {{"ids", json::array()}, {"compiled", prepared}})).is_null());
    auto stored = db().get(id).value();
    EXPECT_EQ(stored->node.content_compiled, "<h1>Маяк</h1>");
    EXPECT_EQ(stored->node.updated_timestamp, stamp);
    EXPECT_EQ(velmar_test::query_int(db(), "SELECT count(*) FROM activity WHERE kind = 'edit'"),
              edits);
    EXPECT_EQ(json_of(call("held_notes")), json::array());
    // An entry without its HTML and stamp is refused while the arguments are read.
    EXPECT_EQ(failure_of(call("release_held",
                              {{"ids", json::array()}, {"compiled", json::array({{{"id", id}}})}}))
                  .rfind("invalid args `compiled`", 0),
              0u);
}

TEST_F(QueryCommands, FileUsageMapsFilesToTheNotesThatUseThem) {
    auto file = db().create_resource(std::nullopt, "a.png", "image/png", "png");
    ASSERT_TRUE(file.ok());
    std::string id = file.value().node.id;
    // The note uses the file through an image link whose address is built from the file's id; that
    // address is what ties the two together.
    std::string user =
        note("user", std::nullopt, "![a](" + velmar_core::resource::placeholder_url(id) + ")");
    json usage = json_of(call("file_usage"));
    // Indexing a non-const json object with an unknown key adds a null instead of throwing, so a
    // missing file shows up as an ordinary failed comparison.
    EXPECT_EQ(usage[id], json::array({user})) << usage.dump();
}

TEST_F(QueryCommands, AddressesAreCheckedNormalisedAndCleared) {
    struct Case {
        const char* command;
        json address;
        json answer;  // a text for a failure's message, else the answer
        bool fails;
    };
    // A storage address loses its outer blanks and ends in exactly one slash. A web address is cut
    // down to scheme, host and port. A blank inside the address gets the same message as a wrong
    // scheme, and the scheme must be in lower case. For each command the refused addresses follow
    // the accepted one, which the checks after the loop depend on.
    const std::vector<Case> cases = {
        {"set_storage_base", " https://files.example.org/store/// ",
         "https://files.example.org/store/", false},
        {"set_storage_base", "ftp://files.example.org",
         "invalid storage address: it must start with http:// or https://", true},
        {"set_storage_base", "https://a b.org",
         "invalid storage address: it must start with http:// or https://", true},
        {"set_web_base", "https://web.example.org:8443/app/notes", "https://web.example.org:8443",
         false},
        {"set_web_base", "HTTPS://web.example.org",
         "invalid address: it must start with http:// or https://", true},
    };
    for (const Case& c : cases) {
        Outcome outcome = call(c.command, {{"address", c.address}});
        if (c.fails)
            EXPECT_EQ(failure_of(outcome), c.answer.get<std::string>()) << c.address;
        else
            EXPECT_EQ(json_of(outcome), c.answer) << c.address;
    }
    // The refused addresses left the accepted ones in place.
    EXPECT_EQ(json_of(call("storage_base")), "https://files.example.org/store/");
    EXPECT_EQ(json_of(call("web_base")), "https://web.example.org:8443");

    // Null clears an address, and so does a text of blanks alone; both then read back as null.
    EXPECT_TRUE(json_of(call("set_web_base", {{"address", nullptr}})).is_null());
    EXPECT_TRUE(json_of(call("web_base")).is_null());
    EXPECT_TRUE(json_of(call("set_storage_base", {{"address", "   "}})).is_null());
    EXPECT_TRUE(json_of(call("storage_base")).is_null());
}

// Inherits the signed-in set-up and adds files straight to the database. Their text is not
// searchable until an index step has taken them in.
class IndexCommands : public QueryCommands {
protected:
    std::string file(const std::string& name, const std::string& mime, const std::string& bytes) {
        auto made = db().create_resource(std::nullopt, name, mime, bytes);
        EXPECT_TRUE(made.ok());
        return made.ok() ? made.value().node.id : "";
    }
};

TEST_F(IndexCommands, StepsIndexWithinTheirLimits) {
    for (int i = 0; i < 50; ++i)
        file("f" + std::to_string(i) + ".txt", "text/plain", "text number " + std::to_string(i));
    struct Case {
        std::optional<json> limit;  // none: the key is left out
        std::int64_t done;
    };
    // The order matters, since `done` adds up over the calls. Limit 0 does nothing; null means the
    // default of 8; 100 is lowered to 40, giving 8 + 40 = 48; without the key the default applies
    // again, but only 2 of the 50 files are left.
    const std::vector<Case> cases = {{0, 0}, {json(nullptr), 8}, {100, 48}, {std::nullopt, 50}};
    for (const Case& c : cases) {
        json body = json::object();
        if (c.limit) body["limit"] = *c.limit;
        json state = json_of(call("index_step", body));
        EXPECT_EQ(state["done"], c.done) << body.dump();
        EXPECT_EQ(state["total"], 50);
    }
    // Reading the state does not advance the index, so the count is unchanged until the reset puts
    // it back to 0.
    EXPECT_EQ(json_of(call("index_state"))["done"], 50);
    EXPECT_TRUE(json_of(call("index_reset")).is_null());
    EXPECT_EQ(json_of(call("index_state"))["done"], 0);
    EXPECT_EQ(failure_of(call("index_step", {{"limit", -1}})).rfind("invalid args `limit`", 0), 0u);
}

TEST_F(IndexCommands, PdfPagesComeFromThePageUnderTheirVersion) {
    const std::string pdf = file("book.pdf", "application/pdf", "%PDF-1.4");
    // A step does not finish a PDF by itself. It names the one that is waiting, as a pair of id
    // and version, and leaves it out of `done` until its pages are put.
    json state = json_of(call("index_step", {{"limit", 40}}));
    ASSERT_TRUE(state["pdf"].is_array());
    EXPECT_EQ(state["pdf"][0], pdf);
    const std::string version = state["pdf"][1];
    EXPECT_EQ(state["done"], 0);

    // Pages for another version are dropped without an error, and the file goes on waiting under
    // the same pair. An unknown id below is met with the same quiet null.
    json stale = {{"id", pdf}, {"version", "0:0:1"}, {"pages", {"ignored words"}}};
    EXPECT_TRUE(json_of(call("index_put", stale)).is_null());
    EXPECT_EQ(json_of(call("index_state"))["pdf"], state["pdf"]);
    EXPECT_TRUE(
        json_of(call("index_put", {{"id", "nothing"}, {"version", "v"}, {"pages", nullptr}}))
            .is_null());

    // With the right version, null pages settle the file: it counts as done and no PDF waits any
    // longer.
    EXPECT_TRUE(json_of(call("index_put", {{"id", pdf}, {"version", version}, {"pages", nullptr}}))
                    .is_null());
    state = json_of(call("index_state"));
    EXPECT_EQ(state["done"], 1);
    EXPECT_TRUE(state["pdf"].is_null());

    const std::string empty_pdf = file("blank.pdf", "application/pdf", "%PDF-1.5");
    // The new file is offered by the state alone, with no step in between. Its version is taken
    // from here, because pages under any other would be dropped.
    state = json_of(call("index_state"));
    ASSERT_EQ(state["pdf"][0], empty_pdf);
    json_of(
        call("index_put", {{"id", empty_pdf}, {"version", state["pdf"][1]}, {"pages", {"", ""}}}));
    // Two pages without text make the file count as empty. The earlier one, settled with null
    // pages, is not counted here.
    EXPECT_EQ(json_of(call("index_state"))["empty"], 1);
}

TEST_F(IndexCommands, SearchGivesOneHitPerFileWithinItsLimits) {
    // Ten matching lines in one file, to show that it still yields a single hit.
    std::string many;
    for (int i = 0; i < 10; ++i) many += "zebra line " + std::to_string(i) + "\n";
    const std::string striped = file("striped.txt", "text/plain", many);
    const std::string other = file("other.txt", "text/plain", "one zebra here\n");
    file("plain.txt", "text/plain", "nothing to see\n");
    // The three files fit into one step of 40, so all of them are indexed before the search.
    json_of(call("index_step", {{"limit", 40}}));

    json hits = json_of(call("search_file_text", {{"query", "zebra"}}));
    ASSERT_EQ(hits.size(), 2u);
    // Sorted on both sides, because the order of the hits is not what is tested here.
    std::vector<std::string> ids{hits[0]["id"], hits[1]["id"]};
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> expected{striped, other};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(hits[0]["kind"], "line");
    // The byte 1 can stand right before the word only because "z" is no hex digit; a letter from a
    // to f would be read as part of the escape.
    EXPECT_NE(hits[0]["snippet"].get<std::string>().find("\x01zebra\x02"), std::string::npos);

    EXPECT_EQ(json_of(call("search_file_text", {{"query", "zebra"}, {"limit", 1}})).size(), 1u);
    // A limit of 0 and a query of punctuation alone both answer with an empty array, not with null
    // or an error.
    EXPECT_EQ(json_of(call("search_file_text", {{"query", "zebra"}, {"limit", 0}})), json::array());
    EXPECT_EQ(json_of(call("search_file_text", {{"query", "?!..."}, {"limit", 500}})),
              json::array());
}

// Needs the plain fixture for the same reason as SignedOut.
class IndexCommandsSignedOut : public testing::CommandFixture {};

TEST_F(IndexCommandsSignedOut, NeedASession) {
    for (const char* name : {"index_state", "index_step", "index_reset"})
        EXPECT_EQ(failure_of(call(name)), "not signed in") << name;
    // These two get complete arguments, so that the missing session is the only ground for
    // refusal.
    EXPECT_EQ(failure_of(call("index_put", {{"id", "x"}, {"version", "v"}, {"pages", nullptr}})),
              "not signed in");
    EXPECT_EQ(failure_of(call("search_file_text", {{"query", "x"}})), "not signed in");
}

}  // namespace
}  // namespace velmar_lib
