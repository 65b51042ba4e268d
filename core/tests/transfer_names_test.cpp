/*
 * Pins down the helpers that turn nodes into exported files and imported names into safe ones:
 * file names, time stamps, YAML front matter, link targets, archive ids and subtree selection.
 * Most tests run a table of literal inputs and compare exact text, so a change in spacing or
 * escaping shows up at once. Nodes are built in memory by local, without a database. For ids the
 * order matters: archive_ids first numbers the node list, and swap_ids then applies that map to
 * texts.
 */
#include <gtest/gtest.h>

#include "transfer_internal.hpp"
#include "velmar_core/resource.hpp"

namespace vt = velmar_core::transfer;
using velmar_core::model::LocalNode;
using velmar_core::model::Node;

namespace {

// The role number decides some results: subtree accepts a root of role 2 and refuses one of role
// 3. Passing {} as the parent gives a node without one.
LocalNode local(std::string id, std::optional<std::string> parent, std::int64_t role,
                std::string name = "n") {
    LocalNode n;
    n.node.id = std::move(id);
    n.node.parent_id = std::move(parent);
    n.node.role = role;
    n.node.name = std::move(name);
    return n;
}

}  // namespace

TEST(FileSafe, NeverGivesAPathOrAnEmptyName) {
    // Each forbidden character becomes one underscore, and runs of dots and blanks are stripped
    // from both ends, so "../../etc/passwd" ends as "_.._etc_passwd". If nothing is left the name
    // is "untitled". The NUL case needs the explicit length 8, or the string would end at "nul".
    // The two bytes C2 85 are one control character and give one underscore.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"a/b\\c:d", "a_b_c_d"},
        {"..", "untitled"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"/abs/path", "_abs_path"},
        {"C:\\Windows\\x.txt", "C__Windows_x.txt"},
        {std::string("nul\0byte", 8), "nul_byte"},
        {" . .hidden. ", "hidden"},
        {"a?.pdf", "a_.pdf"},
        {"q\"*<>|", "q_____"},
        {". . .  ", "untitled"},
        {". .. .", "untitled"},
        {" . ..a.. . ", "a"},
        {"\x7f\xc2\x85x", "__x"},
        {"", "untitled"},
    };
    for (const auto& c : cases) EXPECT_EQ(vt::file_safe(c.in), c.out) << c.in;
    EXPECT_EQ(vt::file_safe(std::string(150, 'a')), std::string(100, 'a'));
    // A cut never splits a character. Built by append: g++ 12 misreads a chain of + on long
    // temporaries as a copy into the small-string buffer (-Wstringop-overflow).
    std::string long_name = std::string(60, 'a').append("ж").append(99, 'b');
    // 60 + 1 + 39 makes 100 characters but 101 bytes, since "ж" takes two bytes in UTF-8. The
    // limit therefore counts characters.
    std::string cut_name = std::string(60, 'a').append("ж").append(39, 'b');
    EXPECT_EQ(vt::file_safe(long_name), cut_name);
}

TEST(Iso, FormatsUtcIncludingTimesBefore1970) {
    EXPECT_EQ(vt::iso(0), "1970-01-01T00:00:00Z");
    // Times are in milliseconds and must round down, not towards zero: -1 belongs to the last
    // second of 1969.
    EXPECT_EQ(vt::iso(-1), "1969-12-31T23:59:59Z");
    EXPECT_EQ(vt::iso(86399999), "1970-01-01T23:59:59Z");
    EXPECT_EQ(vt::iso(1704189600000), "2024-01-02T10:00:00Z");
    EXPECT_EQ(vt::iso(951782400000), "2000-02-29T00:00:00Z");
    // The stamp has no colons, which some file systems refuse in names.
    EXPECT_EQ(vt::stamp(1704189600000), "2024-01-02_10-00-00");
}

TEST(NoteNames, ExtensionsAndBaseNames) {
    EXPECT_EQ(vt::strip_note_ext("Plan.MD"), "Plan");
    // A name that is nothing but the extension is kept, so that it does not become empty.
    EXPECT_EQ(vt::strip_note_ext(".md"), ".md");
    EXPECT_EQ(vt::strip_note_ext("x.markdown"), "x");
    EXPECT_EQ(vt::strip_note_ext("a.txt.md"), "a.txt");
    EXPECT_TRUE(vt::is_text_note("Readme.MD"));
    EXPECT_TRUE(vt::is_text_note("a.TXT"));
    EXPECT_FALSE(vt::is_text_note("a.pdf"));
    EXPECT_EQ(vt::base_name("C:\\dir\\a.png"), "a.png");
    // A trailing slash leaves an empty base name, which callers have to expect.
    EXPECT_EQ(vt::base_name("x/y/"), "");
}

TEST(UniqueName, IgnoresLetterCaseAndCountsFromTwo) {
    // The set carries the state from call to call: every name handed out blocks later ones that
    // differ just in letter case.
    std::unordered_set<std::string> taken;
    EXPECT_EQ(vt::unique_name(taken, "Plan", ".md"), "Plan.md");
    EXPECT_EQ(vt::unique_name(taken, "plan", ".md"), "plan (2).md");
    EXPECT_EQ(vt::unique_name(taken, "PLAN", ".md"), "PLAN (3).md");
    // The extension is part of the comparison, so "Plan" is still free after "Plan.md".
    EXPECT_EQ(vt::unique_name(taken, "Plan", ""), "Plan");
    EXPECT_EQ(vt::unique_name(taken, "ЁЖ", ""), "ЁЖ");
    // Case folding must reach beyond ASCII for this pair to collide.
    EXPECT_EQ(vt::unique_name(taken, "ёж", ""), "ёж (2)");
}

TEST(QuoteIfNeeded, QuotesOnlyWhatYamlWouldMisread) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"word", "word"},
        {"#tag", "\"#tag\""},
        {"-x", "\"-x\""},
        {"\"q", "\"\\\"q\""},
        {"a: b", "\"a: b\""},
        {"a #b", "\"a #b\""},
        {"a,b", "\"a,b\""},
        {"ends:", "ends:"},
        {"", "\"\""},
        {"line\nbreak", "\"line\\nbreak\""},
        {" lead", "\" lead\""},
        {"trail\xC2\xA0", "\"trail\xC2\xA0\""},
        {"tab\there\x01", "tab\there\x01"},
        {"c\\\r,\x01", "\"c\\\\\\r,\\u0001\""},
        {"Отчёт", "Отчёт"},
    };
    for (const auto& c : cases) EXPECT_EQ(vt::quote_if_needed(c.in), c.out) << c.in;
}

TEST(FrontMatterFor, WritesOnlyThePresentFields) {
    Node note;
    note.name = "Plan: Q1";
    EXPECT_EQ(vt::front_matter_for(note), "---\ntitle: \"Plan: Q1\"\n---\n\n");
    note.description = "d";
    // Tags are split at commas and trimmed, and empty pieces are dropped, which leaves [x, y].
    note.tags = " x, ,y ";
    note.created_timestamp = 1704189600000;
    note.updated_timestamp = 1704189601000;
    EXPECT_EQ(
        vt::front_matter_for(note),
        "---\ntitle: \"Plan: Q1\"\ndescription: d\ntags: [x, y]\ncreated: 2024-01-02T10:00:00Z\n"
        "updated: 2024-01-02T10:00:01Z\n---\n\n");
    // Tags without content, an empty description and zero time stamps count as absent, so their
    // lines disappear instead of being written empty.
    note.tags = ",,";
    note.description = "";
    note.created_timestamp = note.updated_timestamp = 0;
    EXPECT_EQ(vt::front_matter_for(note), "---\ntitle: \"Plan: Q1\"\n---\n\n");
}

TEST(RewriteTargets, ReplacesWholeTargetsOfLinksAndAttributes) {
    // The keys are whole link targets: "x" is replaced, "xy" is not. The folder and the new name
    // are percent-encoded, which keeps a space from ending the target early.
    std::unordered_map<std::string, std::string> names{{"https://h/7/a.png", "a b.png"},
                                                       {"x", "x.pdf"}};
    EXPECT_EQ(vt::rewrite_targets(
                  "![i](https://h/7/a.png \"t\") [l](<x>) <img src=\"x\"> href=\"x\" [n](xy)",
                  "Plan files", names),
              "![i](Plan%20files/a%20b.png \"t\") [l](<Plan%20files/x.pdf>) <img "
              "src=\"Plan%20files/x.pdf\"> "
              "href=\"Plan%20files/x.pdf\" [n](xy)");
    // A target that the text ends before closing is still replaced, and no closing mark is added.
    EXPECT_EQ(vt::rewrite_targets("[a](x", "f", names), "[a](f/x.pdf");
    EXPECT_EQ(vt::rewrite_targets("src=\"x", "f", names), "src=\"f/x.pdf");
}

TEST(ArchiveIds, NumberLocalNodesInOrderAndSwapInTexts) {
    // Nodes whose id is already numeric get no entry and use up no number, so the three local ones
    // are numbered without gaps.
    std::vector<LocalNode> nodes{local("local-a", {}, 1), local("111111111111111", {}, 2),
                                 local("local-b", "local-a", 3), local("local-ab", {}, 3),
                                 local("222222222222222", {}, 4)};
    vt::ArchiveIds ids = vt::archive_ids(nodes);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids.at("local-a"), "900000000000000001");
    EXPECT_EQ(ids.at("local-b"), "900000000000000002");
    EXPECT_EQ(ids.at("local-ab"), "900000000000000003");
    // "local-ab" begins with the known id "local-a"; taking the shorter match would leave a number
    // followed by a stray "b".
    EXPECT_EQ(vt::swap_ids("see #local-ab and #local-a, local-b", ids),
              "see #900000000000000003 and #900000000000000001, 900000000000000002");
    EXPECT_EQ(vt::swap_ids("no ids here", ids), "no ids here");
    // The first "local-" starts no known id, so it is copied and the search goes on inside the
    // rest.
    EXPECT_EQ(vt::swap_ids("local-local-b", ids), "local-900000000000000002");
    EXPECT_EQ(vt::swap_ids("local-b", {}), "local-b");
}

TEST(ArchiveFileName, TakesTheLastComponentOfTheOriginalPath) {
    LocalNode file = local("5", {}, 4, "shown name");
    EXPECT_EQ(vt::archive_file_name("5", file), "5_shown name");
    file.node.metadata = velmar_core::model::Json{{"original_path", "C:\\Users\\me\\a?.pdf"}};
    EXPECT_EQ(vt::archive_file_name("5", file), "5_a_.pdf");
    // A path that is not a string is ignored and the node name is used.
    file.node.metadata = velmar_core::model::Json{{"original_path", 3}};
    EXPECT_EQ(vt::archive_file_name("5", file), "5_shown name");
    // The last component "..." is stripped to nothing and gives "untitled"; there is no fall back
    // to the node name.
    file.node.metadata = velmar_core::model::Json{{"original_path", "dir/..."}};
    EXPECT_EQ(vt::archive_file_name("9", file), "9_untitled");
}

TEST(Subtree, KeepsTheRootAndEverythingBelowInListOrder) {
    std::vector<LocalNode> nodes{local("w", {}, 1),     local("c", "w", 2),    local("d", "c", 2),
                                 local("other", {}, 2), local("n", "d", 3),    local("m", "c", 3),
                                 local("f", "n", 4),    local("x", "other", 3)};
    auto kept = vt::subtree(nodes, "c");
    ASSERT_TRUE(kept.ok());
    std::vector<std::string> ids;
    for (const auto& n : *kept) ids.push_back(n.node.id);
    // A walk by depth would put f before m; the order of the input list is kept instead.
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "d", "n", "m", "f"}));

    auto missing = vt::subtree(nodes, "nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().to_string(), "not found: nope");
    // The node exists, but its role cannot be the root of an export, so the error differs from
    // that for an unknown id.
    auto note = vt::subtree(nodes, "n");
    ASSERT_FALSE(note.ok());
    EXPECT_EQ(note.error().to_string(),
              "only a workspace or a category can be exported as a whole");
}

TEST(ExportReport, JsonKeepsItsFieldOrder) {
    vt::ExportReport report{"/tmp/x \"y\"", 2, 1, {"a: b"}};
    // Comparing the raw text fixes the order of the fields and the escaping of quotes, which a
    // parsed comparison would miss.
    EXPECT_EQ(report.to_json_text(),
              R"({"path":"/tmp/x \"y\"","notes":2,"files":1,"skipped":["a: b"]})");
}
