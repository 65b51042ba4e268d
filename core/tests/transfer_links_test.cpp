/*
 * Checks how text is rewritten during an import, so that wiki links, hash ids, Markdown targets
 * and image attributes point at the new local ids. Vault holds the maps an import would have
 * gathered, and its convert hands them to convert_links together with the folder of the linking
 * note. The result carries the new text, the counts of converted and unresolved links, and the
 * keys of the files used. NoteIndex and join_normalize are also tested directly, as they settle
 * which note or path a relative target means.
 */
#include <gtest/gtest.h>

#include "transfer_internal.hpp"
#include "velmar_core/resource.hpp"

namespace vt = velmar_core::transfer;
using velmar_core::resource::placeholder_url;

namespace {

// An imported vault: notes a/b.md, c/b.md, top.md, and the files img/p.png and docs/r.pdf.
struct Vault {
    // From the key a note had in the import to its new local id. Notes from a folder use "file:"
    // plus their path, while the bare 15-digit key is what a "#123456789012345" reference looks
    // up.
    std::unordered_map<std::string, std::string> ids{{"file:a/b.md", "local-ab"},
                                                     {"file:c/b.md", "local-cb"},
                                                     {"file:top.md", "local-top"},
                                                     {"123456789012345", "local-srv"}};
    // Keyed by file key, which is a path for vault files and a plain id such as "777" for a
    // backup.
    std::unordered_map<std::string, std::string> file_ids{
        {"img/p.png", "local-p"}, {"docs/r.pdf", "local-r"}, {"777", "local-777"}};
    vt::NoteIndex notes;
    // From a reference as it may stand in the text to a file key. Resolving takes two steps:
    // "u/stored.png" gives "777" here, and file_ids then gives "local-777".
    std::map<std::string, std::string> refs{
        {"img/p.png", "img/p.png"}, {"docs/r.pdf", "docs/r.pdf"}, {"u/stored.png", "777"}};
    // Lets an embed name a file by its bare name or by its full path; both lead to the same file
    // key.
    std::map<std::string, std::string> names{{"p.png", "img/p.png"},
                                             {"img/p.png", "img/p.png"},
                                             {"r.pdf", "docs/r.pdf"},
                                             {"docs/r.pdf", "docs/r.pdf"}};

    // The keys stored here must match those in ids, because a note found by path still has to be
    // looked up there.
    Vault() {
        for (const char* path : {"a/b.md", "c/b.md", "top.md"})
            notes.insert(path, std::string("file:") + path);
    }

    // The default folder matters: from "a/x" the name b means a/b.md, not c/b.md. With markdown
    // false the text is treated as coming from a backup. The maps are passed as pointers, so a
    // test may change a Vault member and call convert again.
    vt::ConvertedNote convert(const std::string& text, const std::string& folder = "a/x",
                              bool markdown = true) {
        vt::LinkMaps maps{markdown, &ids, &file_ids, &notes, &refs, &names};
        return vt::convert_links(text, folder, maps);
    }
};

}  // namespace

TEST(WikiLinks, BecomeLinksImagesOrText) {
    Vault v;
    const std::string p = placeholder_url("local-p"), r = placeholder_url("local-r");
    // The "!" alone does not make an image: ![[r.pdf]] becomes a plain link. A numeric label such
    // as 300 is dropped in favour of the file name, while "my words" is kept. Missing targets
    // leave their label or bare name as text, so the sixth case counts three unresolved. Inside a
    // ``` fence a ~~~ line closes nothing, so both [[b]] there stay.
    struct Case {
        std::string in, out;
        std::uint64_t converted, unresolved;
    } cases[] = {
        {"[[b|Label#x]]", "[Label#x](#local-ab)", 1, 0},
        {"[[b#Heading]]", "[b](#local-ab)", 1, 0},
        {"![[p.png|300]]", "![p.png](" + p + ")", 1, 0},
        {"![[img/p.png|my words]]", "![my words](" + p + ")", 1, 0},
        {"![[r.pdf]]", "[r.pdf](" + r + ")", 1, 0},
        {"[[gone|Shown]] ![[lost.png]] [[gone.md]]", "Shown lost.png gone", 0, 3},
        {"[[#only heading]]", "only heading", 0, 1},
        {"[[ ]] [[a[b]]", "[[ ]] [[a[b]]", 0, 0},
        {"```\n[[b]]\n~~~\n[[b]]\n```\n`[[b]]` [[b", "```\n[[b]]\n~~~\n[[b]]\n```\n`[[b]]` [[b", 0,
         0},
        {"[[top]]\n", "[top](#local-top)\n", 1, 0},
    };
    for (const auto& c : cases) {
        auto result = v.convert(c.in);
        EXPECT_EQ(result.content, c.out) << c.in;
        EXPECT_EQ(result.converted, c.converted) << c.in;
        EXPECT_EQ(result.unresolved, c.unresolved) << c.in;
    }
    // The same link text resolves to the other b.md once the linking note lives under c.
    EXPECT_EQ(v.convert("[[b]]", "c/deep").content, "[b](#local-cb)");
    EXPECT_EQ(v.convert("[[b]]", "", false).content, "[[b]]");
}

TEST(IdReferences, FollowTheNewIds) {
    Vault v;
    EXPECT_EQ(v.convert("#123456789012345 (#123456789012345)").content, "#local-srv (#local-srv)");
    // The digits must match as a whole: the 21-digit run begins with the known id but stays. A
    // letter or "&" right before the "#" also blocks the swap, even though the id itself is known.
    EXPECT_EQ(
        v.convert("#12345678901234 #123456789012345678901 a#123456789012345 &#123456789012345")
            .content,
        "#12345678901234 #123456789012345678901 a#123456789012345 &#123456789012345");
}

TEST(LinkTargets, PointAtImportedFilesAndNotes) {
    Vault v;
    const std::string p = placeholder_url("local-p");
    // From "a/x" the target "../../img/p.png" climbs twice and gives img/p.png, while a leading
    // slash starts at the vault root whatever the folder. Escapes are decoded before the lookup,
    // but the letter case of a file path must match. A placeholder that still carries the old file
    // key is moved to the new id.
    struct Case {
        std::string in, out, folder;
    } cases[] = {
        {"![x](../../img/p.png)", "![x](" + p + ")", "a/x"},
        {"![x](/img/p.png)", "![x](" + p + ")", "deep/er"},
        {"![x](%2E%2E/img/p%2Epng)", "![x](" + p + ")", "a"},
        {"![x](../IMG/p.png)", "![x](../IMG/p.png)", "a"},
        {"<img src=\"img/p.png\">", "<img src=\"" + p + "\">", ""},
        {"[n](../b.md#part)", "[n](#local-ab)", "a/x"},
        {"[n](missing.md) [m](mailto:x) [h](#anchor) [w](https://e.org/b.md)",
         "[n](missing.md) [m](mailto:x) [h](#anchor) [w](https://e.org/b.md)", ""},
        {"![old](" + placeholder_url("img/p.png") + ")", "![old](" + p + ")", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(v.convert(c.in, c.folder).content, c.out) << c.in;
    EXPECT_EQ(v.convert("[n](../b.md)", "a/x").converted, 1u);
    // Used files are reported by their import key, not by the new local id.
    EXPECT_EQ(v.convert("![x](img/p.png)", "").used_files, (std::vector<std::string>{"img/p.png"}));
}

TEST(LinkTargets, BackupsFindStoredFilesByTheirPathEnding) {
    Vault v;
    // The host and leading folders are unknown to the import, so the end of the URL path is
    // compared with refs: "u/stored.png" gives "777" and then "local-777".
    EXPECT_EQ(v.convert("![s](https://old.host/velmar/u/stored.png)", "", false).content,
              "![s](" + placeholder_url("local-777") + ")");
    // The ending must start at a slash: "xu/stored.png" ends in the same characters but names
    // another folder. The link to top.md stays because markdown is off.
    EXPECT_EQ(
        v.convert("![s](https://old.host/velmar/xu/stored.png) [n](top.md)", "", false).content,
        "![s](https://old.host/velmar/xu/stored.png) [n](top.md)");
}

TEST(NoteIndex, PrefersTheNoteClosestToTheLinkingFolder) {
    vt::NoteIndex index;
    index.insert("x/a/n.md", "file:x/a/n.md");
    index.insert("x/b/n.md", "file:x/b/n.md");
    index.insert("y/n.MD", "file:y/n.MD");
    // x/b/n.md shares two leading folders with x/b/deeper and x/a/n.md just one, so the former
    // wins.
    EXPECT_EQ(index.find("n", "x/b/deeper"), "file:x/b/n.md");
    EXPECT_EQ(index.find("n", "z"), "file:x/a/n.md");
    EXPECT_EQ(index.find("./N.md?x", "y"), "file:y/n.MD");
    // A leading slash means the path counts from the root, so the n.md inside x/a is not
    // considered.
    EXPECT_EQ(index.find("/y/n", "x/a"), "file:y/n.MD");
    EXPECT_EQ(index.find("https://x/n.md", ""), std::nullopt);
    EXPECT_EQ(index.find("mailto:n", ""), std::nullopt);
    // A partial path is matched against the end of the stored paths.
    EXPECT_EQ(index.find("b/n", "z"), "file:x/b/n.md");
    EXPECT_EQ(index.find("m", "x"), std::nullopt);
    // Among equally close notes the first path in order wins, whatever the order they came in.
    vt::NoteIndex reversed;
    reversed.insert("x/b/n.md", "file:x/b/n.md");
    reversed.insert("x/a/n.md", "file:x/a/n.md");
    reversed.insert("x/a/n.md", "file:x/a/n.md again");
    // Inserting a path a second time replaces its key.
    EXPECT_EQ(reversed.find("n", "z"), "file:x/a/n.md again");
    // Two of the ".." pieces use up a/b and the third has nothing left to remove, so it is
    // ignored. The query and fragment are cut off and %20 becomes a space.
    EXPECT_EQ(vt::join_normalize("a/b", "../../../c/./d%20e?q#f"), "c/d e");
    EXPECT_EQ(vt::join_normalize("a/b", ""), "a/b");
}

TEST(WikiLinks, HeadingsEscapedSeparatorsAndBareFileNamesKeepTheirText) {
    Vault v;
    const std::string p = placeholder_url("local-p");
    // Nested headings are joined with " > " and the block mark "^" is dropped. In a table the
    // separator is written "\|", and its backslash must end up in neither target nor label. The
    // last case finds p.png by its bare name although a/x holds no such file, and image targets of
    // this kind do not add to converted.
    struct Case {
        std::string in, out;
        std::uint64_t converted, unresolved;
    } cases[] = {
        {"See [[#Translations]] below.", "See Translations below.", 0, 1},
        {"[[#Usage#Flags]] and [[#^note-1]]", "Usage > Flags and note-1", 0, 2},
        {"[[#Usage|how to]]", "how to", 0, 1},
        {"| [[b\\|Label]] | ![[p.png\\|300]] |", "| [Label](#local-ab) | ![p.png](" + p + ") |", 2,
         0},
        {"![x](p.png) ![y](p%2Epng?v=1)", "![x](" + p + ") ![y](" + p + ")", 0, 0},
    };
    for (const auto& c : cases) {
        auto result = v.convert(c.in);
        EXPECT_EQ(result.content, c.out) << c.in;
        EXPECT_EQ(result.converted, c.converted) << c.in;
        EXPECT_EQ(result.unresolved, c.unresolved) << c.in;
    }
    // Two imported files of one name: a bare name is no sure link and stays.
    v.refs["other/p.png"] = "other/p.png";
    // The names map still leads p.png to img/p.png, so the refusal comes from the second path
    // added to refs and file_ids.
    v.file_ids["other/p.png"] = "local-p2";
    EXPECT_EQ(v.convert("![x](p.png)").content, "![x](p.png)");
}
