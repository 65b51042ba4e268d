/*
 * Covers the text side of the Markdown import, from the smallest helper to the finished plan. The
 * first tests take dates, quoted values, front matter blocks, names, tags and JSON values one at a
 * time. The later ones run build_markdown_items, which applies such rules to a list of files given
 * as path, text and time, and appends the resulting nodes to a Plan. Its last argument decides
 * whether front matter is read or left in the note.
 */
#include <gtest/gtest.h>

#include "transfer_internal.hpp"

namespace vt = velmar_core::transfer;
using velmar_core::model::Json;

TEST(ParseIso, ReadsDatesTimesAndZones) {
    // An empty out means the text must be refused. Times are milliseconds since 1970 in UTC, and a
    // missing zone counts as UTC. 10:00+02:00 is 08:00Z, so 7200000 is subtracted. Fractions of a
    // second are dropped. 2023-02-31 rolls over to 3 March, while month 13 and day 0 are refused,
    // as are numbers too large to hold.
    struct Case {
        const char* in;
        std::optional<std::int64_t> out;
    } cases[] = {
        {"2024-01-02T10:00:00Z", 1704189600000},
        {"2024-01-02T10:00:00+02:00", 1704182400000},
        {"2024-01-02 10:00:00-05:00", 1704207600000},
        {"2024-01-02T10:00:00.999Z", 1704189600000},
        {"2023-02-31", 1677801600000},
        {"'2024-01-02'", 1704153600000},
        {" \"2024-01-02\" ", 1704153600000},
        {"2024-01-02T10", 1704189600000},
        {"+2024-+01-02", 1704153600000},
        {"0000-03-01", -62162035200000},
        {"2024-13-01", std::nullopt},
        {"2024/01/02", std::nullopt},
        {"2024-01-02-03", std::nullopt},
        {"-0044-03-15", std::nullopt},
        {"2024-01-02 10:30 +02:00", std::nullopt},
        {"2024-01-00", std::nullopt},
        {"2024--02", std::nullopt},
        {"99999999999999999999-01-01", std::nullopt},
        {"2024-01-02T99999999999999999:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(vt::parse_iso(c.in), c.out) << c.in;
}

TEST(Unquote, DecodesJsonAndSingleQuotedValues) {
    EXPECT_EQ(vt::unquote("  plain  "), "plain");
    EXPECT_EQ(vt::unquote("\"\\u0041b\""), "Ab");
    EXPECT_EQ(vt::unquote("'It''s'"), "It's");
    // A quoted value that cannot be decoded comes back unchanged, quotes included; the same holds
    // for a lone quote.
    EXPECT_EQ(vt::unquote("\"broken"), "\"broken");
    EXPECT_EQ(vt::unquote("'"), "'");
    EXPECT_EQ(vt::unquote(""), "");
}

TEST(SplitFrontMatter, ReadsTheBlockAndKeepsTheBody) {
    auto split = vt::split_front_matter(
        "---\ntitle: 'It''s here'\ntags: [one, '#two', three]\ndate: 2024-01-02\n---\n\nBody");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->front_matter.title, "It's here");
    // In a bracketed list, quotes and a leading "#" are removed from each tag.
    EXPECT_EQ(split->front_matter.tags, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(split->front_matter.created, 1704153600000);
    EXPECT_EQ(split->front_matter.updated, std::nullopt);
    // The blank line after the closing dashes is not part of the body.
    EXPECT_EQ(split->body, "Body");
}

TEST(SplitFrontMatter, ListsKeysAndLineEndings) {
    // A byte order mark and Windows line endings are accepted. "summary" fills the description,
    // "modified" the update time, and "keywords" adds to the tags.
    auto split = vt::split_front_matter(
        "\xEF\xBB\xBF---\r\nTitle: \"first\"\r\nsummary: s\r\ntags:\r\n  - alpha\r\n- #beta\r\nnot "
        "a key\r\n"
        "- gamma\r\nkeywords: [x\r\nmodified: 2024-01-02T10:00:00Z\r\ntitle:\r\n---  "
        "\r\n\r\n\r\ntext\r\n");
    ASSERT_TRUE(split);
    const auto& fm = split->front_matter;
    EXPECT_EQ(fm.title, std::nullopt);  // the second, empty title clears the first
    EXPECT_EQ(fm.description, "s");
    // List items may be indented or not, and here "#beta" keeps its sign. The line that is no key
    // ends the list, so gamma is lost. "[x" has no closing bracket and is taken as plain text.
    EXPECT_EQ(fm.tags, (std::vector<std::string>{"alpha", "#beta", "[x"}));
    EXPECT_EQ(fm.updated, 1704189600000);
    EXPECT_EQ(split->body, "text\r\n");
}

TEST(SplitFrontMatter, WithoutAnOpeningOrClosingLineThereIsNone) {
    // The opening line must be exactly three dashes. The closing one may have trailing spaces, as
    // in the test above.
    EXPECT_FALSE(vt::split_front_matter("--- \ntitle: x\n---\n"));
    EXPECT_FALSE(vt::split_front_matter("----\ntitle: x\n---\n"));
    EXPECT_FALSE(vt::split_front_matter("---\ntitle: x\n"));
    EXPECT_FALSE(vt::split_front_matter("text\n---\n"));
    // The closing dashes may end the text without a newline, leaving an empty body.
    auto empty = vt::split_front_matter("---\n---");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->body, "");
}

TEST(ClampName, TrimsCutsAndNamesTheNameless) {
    EXPECT_EQ(vt::clamp_name(std::string(60, 'a')), std::string(50, 'a'));
    EXPECT_EQ(vt::clamp_name("   "), "Без названия");
    // Trimming comes before the cut and is not repeated: 49 letters, a space and "b" make 51
    // characters, and the cut to 50 leaves the space at the end.
    EXPECT_EQ(vt::clamp_name(" " + std::string(49, 'a') + " b"), std::string(49, 'a') + " ");
    std::string cyrillic;
    for (int i = 0; i < 60; ++i) cyrillic += "ж";
    // The limit counts characters, not bytes: 50 letters of 2 bytes each are 100 bytes.
    EXPECT_EQ(vt::clamp_name(cyrillic), cyrillic.substr(0, 100));
}

TEST(ClampTags, CleansJoinsAndStopsAtTheTextLimit) {
    // A comma separates the joined tags, so one inside a tag becomes a space. Empty tags are
    // dropped and each is cut to 32 characters.
    EXPECT_EQ(vt::clamp_tags({"a,b", " c ", "", std::string(40, 'x')}),
              "a b,c," + std::string(32, 'x'));
    std::vector<std::string> twenty(20, "0123456789");
    auto joined = vt::clamp_tags(twenty);
    ASSERT_TRUE(joined);
    // 18 tags of 10 characters and 17 commas make 197. A nineteenth would bring it to 208, so it
    // is left out whole rather than cut.
    EXPECT_EQ(joined->size(), 18u * 10 + 17);
    EXPECT_EQ(vt::clamp_tags({" ", ","}), std::nullopt);
    EXPECT_EQ(vt::clamp_tags({"ж", "ж"}), "ж,ж");
}

TEST(ValueToString, NumbersAndNonEmptyTexts) {
    EXPECT_EQ(vt::value_to_string(Json(123)), "123");
    EXPECT_EQ(vt::value_to_string(Json("x")), "x");
    EXPECT_EQ(vt::value_to_string(Json("")), std::nullopt);
    EXPECT_EQ(vt::value_to_string(Json(true)), std::nullopt);
    EXPECT_EQ(vt::value_to_string(Json::array()), std::nullopt);
    EXPECT_EQ(vt::value_to_string(Json()), std::nullopt);
}

namespace {

// Writes each item as its key, followed by " <" and the parent's key if it has one, so one
// comparison covers order and links.
std::vector<std::string> keys(const vt::Plan& plan) {
    std::vector<std::string> out;
    for (const auto& item : plan.items)
        out.push_back(item.key + (item.parent ? " <" + *item.parent : ""));
    return out;
}

}  // namespace

TEST(BuildMarkdownItems, FoldersFirstThenNotes) {
    vt::Plan plan;
    vt::build_markdown_items(plan,
                             {{"a/b/x.md", "x", 5},
                              {"a/c.md", "c", 6},
                              {"d.md", "d", 7},
                              {"Projects 0123456789abcdef0123456789ABCDEF/archive.tar.md", "", 0}},
                             true);
    // Each folder precedes whatever lies in it, so a parent exists before its children are added.
    // Keys keep the full path, including the long hex suffix that the display name loses.
    EXPECT_EQ(keys(plan),
              (std::vector<std::string>{
                  "dir:a", "dir:a/b <dir:a", "dir:Projects 0123456789abcdef0123456789ABCDEF",
                  "file:a/b/x.md <dir:a/b", "file:a/c.md <dir:a", "file:d.md",
                  "file:Projects 0123456789abcdef0123456789ABCDEF/archive.tar.md "
                  "<dir:Projects 0123456789abcdef0123456789ABCDEF"}));
    EXPECT_EQ(plan.items[1].node.name, "b");
    EXPECT_EQ(plan.items[1].node.role, 2);
    EXPECT_EQ(plan.items[2].node.name, "Projects");
    EXPECT_EQ(plan.items[3].folder, "a/b");
    // Without front matter the creation time is the one given with the file.
    EXPECT_EQ(plan.items[3].node.created_timestamp, 5);
    EXPECT_EQ(plan.items[3].node.role, 3);
    // Just the last extension goes, so "archive.tar.md" becomes "archive.tar".
    EXPECT_EQ(plan.items[6].node.name, "archive.tar");
}

TEST(BuildMarkdownItems, SuffixRuleNeedsExactly32HexDigitsAndAName) {
    vt::Plan plan;
    vt::build_markdown_items(plan,
                             {{"Projects 0123456789abcdef0123456789abcde.md", "", 0},
                              {" 0123456789abcdef0123456789abcdef.md", "", 0},
                              {".md", "", 0}},
                             true);
    // The suffix here has 31 digits, one too few, and stays.
    EXPECT_EQ(plan.items[0].node.name, "Projects 0123456789abcdef0123456789abcde");
    // Removing the 32 digits would leave no name at all, so they are kept and just the leading
    // space goes.
    EXPECT_EQ(plan.items[1].node.name, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(plan.items[2].node.name, "Без названия");
}

TEST(BuildMarkdownItems, FrontMatterFillsTheNote) {
    const std::string text = "---\r\ntitle: Real\r\ndescription: " + std::string(300, 'd') +
                             "\r\ntags: a, b\r\nupdated: 2024-01-02\r\n---\r\nBody\r\n";
    vt::Plan plan;
    vt::build_markdown_items(plan, {{"n.md", text, 99}}, true);
    const auto& node = plan.items[0].node;
    EXPECT_EQ(node.name, "Real");
    EXPECT_EQ(node.description, std::string(250, 'd'));
    EXPECT_EQ(node.tags, "a,b");
    // The block has no creation date, so the update date fills both fields in place of the file's
    // time, 99.
    EXPECT_EQ(node.created_timestamp, 1704153600000);
    EXPECT_EQ(node.updated_timestamp, 1704153600000);
    EXPECT_EQ(node.content, "Body\n");

    vt::Plan kept;
    // With false the block stays in the content, and name and time come from the file. Line
    // endings are still turned into plain newlines.
    vt::build_markdown_items(kept, {{"n.md", text, 99}}, false);
    EXPECT_EQ(kept.items[0].node.name, "n");
    EXPECT_EQ(kept.items[0].node.content,
              "---\ntitle: Real\ndescription: " + std::string(300, 'd') +
                  "\ntags: a, b\nupdated: 2024-01-02\n---\nBody\n");
    EXPECT_EQ(kept.items[0].node.created_timestamp, 99);
}

TEST(BuildMarkdownItems, VaultNotesGainTheirInlineTags) {
    vt::Plan plan;
    plan.obsidian = true;
    vt::build_markdown_items(
        plan,
        {{"n.md",
          "---\ntags: [Project/Alpha]\n---\nSee #project/alpha and #2024 but not `#code` or a#b\n"
          "# Heading\n```\n#fenced\n~~~\n#still\n```\n#тег/ #x-y_z\n",
          0}},
        true);
    // "#project/alpha" repeats the listed tag in another case and adds nothing. Digits alone,
    // code, a "#" inside a word and a heading are not tags. "~~~" does not close a fence opened
    // with backticks, so "#still" is code too. The trailing slash of "#тег/" is dropped.
    EXPECT_EQ(plan.items[0].node.tags, "Project/Alpha,тег,x-y_z");
}
