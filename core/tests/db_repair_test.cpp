/*
 * Checks the stored address settings and the repairs of files and notes, with a fresh TestDb for
 * each test. Rows go in through put_node and settings through set_state or their own setters; then
 * the call under test runs and the rows or the state are read back. The calls meet in the stored
 * state: the storage and web addresses, the alias: entries that lead from a local id to a server
 * id, and the namecheck: marks. The placeholder repair can build an address only once the file's
 * row is there, and for a local id the alias as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/db_fixture.hpp"
#include "support/must.hpp"
#include "support/note_rows.hpp"
#include "support/race.hpp"
#include "velmar_core/db.hpp"
#include "velmar_core/resource.hpp"

namespace {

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

const std::string P(velmar_core::resource::PLACEHOLDER_PREFIX);
const std::string B = "https://files.example/velmar/";

// The public address is made from user_id and transformed_path, so a test that expects one must
// give both. base_ts equals the node's own stamp.
LocalNode owned_file(std::string id, std::string user_id, std::string stored,
                     std::int64_t updated = 1000) {
    LocalNode f = make_node(std::move(id), role::resource);
    f.node.user_id = std::move(user_id);
    f.node.metadata = Json{{"transformed_path", std::move(stored)}};
    f.node.updated_timestamp = updated;
    f.base_ts = updated;
    return f;
}

TEST(DbStorageBase, StoredAddressesComeFirst) {
    TestDb t;
    // An empty string counts as unset, so the lookup falls through to storage_base_auto. Once
    // storage_base holds text it wins, although the automatic value is still stored.
    must(t.db.set_state("storage_base", ""));
    must(t.db.set_state("storage_base_auto", B));
    EXPECT_EQ(must(t.db.storage_base()), B);
    must(t.db.set_state("storage_base", "https://mine/"));
    EXPECT_EQ(must(t.db.storage_base()), "https://mine/");
}

TEST(DbStorageBase, ANoteHoldingAFilesAddressNeverNamesTheStorage) {
    TestDb t;
    put_node(t.db, owned_file("11", "7", "a1b2.png"));
    // Both addresses end in the file's real owner and stored name, which makes them tempting
    // matches. Neither may be returned, nor left behind in storage_base_auto.
    put_node(t.db, make_note("n", "![pic](http://127.0.0.1:8081/7/a1b2.png) " + B + "7/a1b2.png"));
    EXPECT_EQ(must(t.db.storage_base()), std::nullopt);
    EXPECT_EQ(must(t.db.get_state("storage_base_auto")), std::nullopt);
}

TEST(DbStorageBase, UserAddressIsNormalisedAndClearingForgetsBoth) {
    TestDb t;
    // The outer blanks are trimmed and the missing final slash is added, so the result equals B.
    EXPECT_EQ(must(t.db.set_storage_base(std::string("  https://files.example/velmar  "))), B);
    EXPECT_EQ(must(t.db.get_state("storage_base")), B);
    // A wrong scheme, a blank inside the host and an empty host are refused with the same kind and
    // text. The address stored before them survives.
    for (const char* bad : {"ftp://files.example/", "https://files example/", "https:///"}) {
        auto refused = t.db.set_storage_base(std::string(bad));
        ASSERT_FALSE(refused.ok()) << bad;
        EXPECT_EQ(refused.error().kind(), Kind::InvalidStorageAddress);
        EXPECT_EQ(refused.error().text(), "it must start with http:// or https://");
    }
    EXPECT_EQ(must(t.db.get_state("storage_base")), B);

    must(t.db.set_state("storage_base_auto", "https://stale/"));
    // Blank input clears the setting. The automatic address is emptied with it, or the next lookup
    // would still answer with the stale one. Both keys stay as empty strings, which is why
    // get_state gives "" here.
    EXPECT_EQ(must(t.db.set_storage_base(std::string(" \t "))), std::nullopt);
    EXPECT_EQ(must(t.db.get_state("storage_base")), "");
    EXPECT_EQ(must(t.db.get_state("storage_base_auto")), "");
    EXPECT_EQ(must(t.db.set_storage_base(std::nullopt)), std::nullopt);
}

TEST(DbWebBase, KeepsSchemeHostAndPortOnly) {
    TestDb t;
    EXPECT_EQ(must(t.db.web_base()), std::nullopt);
    // The path goes and the port stays. Unlike the storage address, the result has no final slash.
    EXPECT_EQ(must(t.db.set_web_base(std::string(" https://web.example:8443/app/ "))),
              "https://web.example:8443");
    EXPECT_EQ(must(t.db.web_base()), "https://web.example:8443");
    EXPECT_EQ(must(t.db.set_web_base(std::string("http://hh"))), "http://hh");
    auto refused = t.db.set_web_base(std::string("web.example"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), Kind::InvalidAddress);
    EXPECT_EQ(refused.error().text(), "it must start with http:// or https://");
    EXPECT_EQ(must(t.db.set_web_base(std::string("  "))), std::nullopt);
    EXPECT_EQ(must(t.db.web_base()), std::nullopt);
    EXPECT_EQ(must(t.db.get_state("web_base")), "");
}

TEST(DbProbeFiles, NewestOwnedServerFiles) {
    TestDb t;
    for (int i = 0; i < 5; ++i)
        put_node(t.db, owned_file("f" + std::to_string(i), "7", "x.png", 1000 + i));
    // This row and the next are newer than f0 to f4 (1000 to 1004), so they would lead the list if
    // the local- id or the empty owner did not rule them out.
    put_node(t.db, owned_file("local-new", "7", "x.png", 9000));
    put_node(t.db, owned_file("ownerless", "", "x.png", 9000));
    const auto files = must(t.db.files_for_probe(3));
    std::vector<std::string> ids;
    for (const auto& f : files) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"f4", "f3", "f2"}));
    EXPECT_TRUE(must(t.db.files_for_probe(0)).empty());
}

// The range applies to the name's length in bytes, both ends included: 44 and 50 pass, 43 and 51
// do not.
TEST(DbCutNames, OnlyUncheckedServerFilesOfFortyFourToFiftyBytes) {
    TestDb t;
    auto file = [&](std::string id, std::string name, std::optional<std::string> content) {
        LocalNode f = make_node(std::move(id), role::resource, std::nullopt, std::move(name));
        f.node.content = std::move(content);
        put_node(t.db, f);
    };
    file("b44", std::string(44, 'a'), std::nullopt);
    file("b50", std::string(50, 'a'), std::string(50, 'a'));
    file("b43", std::string(43, 'a'), std::nullopt);
    file("b51", std::string(51, 'a'), std::nullopt);
    // Content of 47 bytes against a name of 46 rules the file out, while equal lengths, as in b50,
    // do not.
    file("longer", std::string(46, 'a'), std::string(47, 'a'));
    file("checked", std::string(46, 'a'), std::nullopt);
    file("local-x", std::string(46, 'a'), std::nullopt);
    // The mark is keyed by the file's id, so it excludes this one file and no other with the same
    // name.
    must(t.db.set_state("namecheck:checked", "1"));
    // 25 two-byte letters: 50 bytes; content of 25 characters is not longer.
    std::string cyr;
    for (int i = 0; i < 25; ++i) cyr += "я";
    file("cyr50", cyr, cyr);

    auto ids = must(t.db.files_with_cut_names(20));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"b44", "b50", "cyr50"}));
    EXPECT_EQ(must(t.db.files_with_cut_names(1)).size(), 1u);
}

// SetUp runs before each test on a new database. It leaves one file that can be reached in two
// ways, by its server id and, through the alias, by local-aaa.
class DbStalePlaceholders : public ::testing::Test {
protected:
    void SetUp() override {
        put_node(t.db, owned_file("555000111222333", "7", "photo.png"));
        must(t.db.set_state("alias:local-aaa", "555000111222333"));
    }
    TestDb t;
};

TEST_F(DbStalePlaceholders, UploadedFilesGetTheirPublicAddress) {
    put_node(t.db, make_note("n1", "![a](" + P + "local-aaa) ![b](" + P + "local-bbb)",
                             "<img src=\"" + P + "local-aaa?w=1\">"));
    put_node(t.db, make_note("n2", "twice " + P + "555000111222333 " + P + "555000111222333"));
    // local-bbb has no alias, so its placeholder cannot be resolved and must stay as written,
    // without marking the note dirty.
    put_node(t.db, make_note("n3", "only " + P + "local-bbb"));
    LocalNode dead = make_note("dead", P + "local-aaa");
    dead.deleted = true;
    put_node(t.db, dead);

    // The result counts changed notes, not replacements: n1 and n2 hold two each, yet the answer
    // is 2.
    EXPECT_EQ(must(t.db.fix_stale_placeholders(B)), 2u);
    const std::string url = B + "7/photo.png";
    const LocalNode n1 = *must(t.db.get("n1"));
    EXPECT_EQ(n1.node.content, "![a](" + url + ") ![b](" + P + "local-bbb)");
    EXPECT_EQ(n1.node.content_compiled, "<img src=\"" + url + "?w=1\">");
    EXPECT_TRUE(n1.dirty && n1.content_loaded);
    EXPECT_GT(n1.node.updated_timestamp, 1000);
    EXPECT_EQ(must(t.db.get("n2"))->node.content, "twice " + url + " " + url);
    EXPECT_FALSE(must(t.db.get("n3"))->dirty);
    EXPECT_EQ(must(t.db.get("dead"))->node.content, P + "local-aaa");
    // The repair marks notes dirty but adds nothing to the activity log.
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM activity"), 0);
    EXPECT_EQ(must(t.db.fix_stale_placeholders(B)), 0u);
}

// Server ids differ in length; the placeholder of one id must not rewrite the start of a
// longer id that begins with the same digits.
TEST_F(DbStalePlaceholders, OnlyWholeIdsAreReplaced) {
    const std::string shorter = "123456789012345";
    const std::string longer = shorter + "678";
    put_node(t.db, owned_file(shorter, "7", "short.png"));
    // The longer id has 18 digits, the first 15 of them equal to the shorter id. With no row for
    // it yet, its placeholder must survive whole while the two short ones are replaced.
    put_node(t.db,
             make_note("n", "[l](" + P + longer + ") [s](" + P + shorter + ") " + P + shorter));
    EXPECT_EQ(must(t.db.fix_stale_placeholders(B)), 1u);
    const std::string s = B + "7/short.png";
    EXPECT_EQ(must(t.db.get("n"))->node.content, "[l](" + P + longer + ") [s](" + s + ") " + s);

    put_node(t.db, owned_file(longer, "7", "long.png"));
    EXPECT_EQ(must(t.db.fix_stale_placeholders(B)), 1u);
    EXPECT_EQ(must(t.db.get("n"))->node.content, "[l](" + B + "7/long.png) [s](" + s + ") " + s);
}

// Repair and edits touch the same 150 notes at once. Whichever reaches a note first, both changes
// must be in the final text: the repair has to work on the row as it is when it writes, not on
// text read earlier.
TEST_F(DbStalePlaceholders, EditBetweenTwoStepsIsKept) {
    constexpr int kNotes = 150;
    std::vector<std::string> ids;
    for (int i = 0; i < kNotes; ++i) {
        ids.push_back("n" + std::to_string(i));
        put_node(t.db, make_note(ids.back(), P + "local-aaa"));
    }
    const std::string url = B + "7/photo.png";
    velmar_test::run_alongside(
        [&] {
            // Notes edited before their repair still count, so the total stays at 150.
            EXPECT_EQ(must(t.db.fix_stale_placeholders(B)), static_cast<std::uint64_t>(kNotes));
        },
        [&] { return must(t.db.get(ids.front()))->node.content == url; },
        [&] {
            for (int i = kNotes - 1; i >= 0; --i)
                must(t.db.update_logged(
                    ids[i], [](LocalNode& n) { *n.node.content += " edited"; }, std::nullopt));
        });
    for (const auto& id : ids) {
        const std::string content = *must(t.db.get(id))->node.content;
        EXPECT_EQ(content, url + " edited") << id;
    }
}

}  // namespace
