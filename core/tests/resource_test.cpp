/*
 * Pins down the rules that turn a file node into a title, a file name on disk, a media type and an
 * address, and the way back from an address in a note to the node. Most tests are tables whose
 * failure message names the input. The address part forms a chain: normalize_base() prepares a
 * storage base, public_url() appends owner and stored name, urls_at() finds addresses in text, and
 * FileIndex resolves them to ids. Placeholder addresses take a separate route, because they carry
 * the id itself.
 */
#include "velmar_core/resource.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmar_core::resource;
using velmar_core::model::Json;
using velmar_core::model::Node;

namespace {

// Leaves id and user_id unset, which is enough for the title and stored-name rules.
Node file(std::string name, std::optional<std::string> content = std::nullopt,
          std::optional<Json> metadata = std::nullopt) {
    Node n;
    n.role = 4;
    n.name = std::move(name);
    n.content = std::move(content);
    n.metadata = std::move(metadata);
    return n;
}

// Fills the two parts that make up a storage path, the owner and transformed_path, so a node can
// be found by address.
Node owned(std::string id, std::string user_id, std::string stored) {
    Node n;
    n.id = std::move(id);
    n.role = 4;
    n.user_id = std::move(user_id);
    n.metadata = Json{{"transformed_path", std::move(stored)}};
    return n;
}

const std::string P(PLACEHOLDER_PREFIX);

}  // namespace

// A candidate must begin with the node name, and the one with more characters wins; a tie keeps
// content. In the case of "aé" against "abc" both take 3 bytes, so a byte count would tie and keep
// "aé", while a character count of 2 to 3 picks "abc".
TEST(FileTitle, LongerTextWinsOnlyWhenItExtendsTheName) {
    struct Case {
        const char* label;
        Node node;
        std::string want;
    };
    const Case cases[] = {
        {"cut name restored from content",
         file("Report of the annual meet", "Report of the annual meeting 2024.pdf"),
         "Report of the annual meeting 2024.pdf"},
        {"unrelated content ignored", file("Report of the annual meet", "other.pdf"),
         "Report of the annual meet"},
        {"content trimmed", file("Report", "  Report.pdf  "), "Report.pdf"},
        {"original_path longer than content",
         file("Отчёт", "Отчёт.pdf", Json{{"original_path", "Отчёт за год.pdf"}}),
         "Отчёт за год.pdf"},
        {"equal character counts keep content", file("ab", "abcd", Json{{"original_path", "abce"}}),
         "abcd"},
        {"original_path tested against the name, not the choice",
         file("ab", "abcdef", Json{{"original_path", "abX"}}), "abcdef"},
        {"characters, not bytes, are compared", file("a", "aé", Json{{"original_path", "abc"}}),
         "abc"},
        {"empty name takes the longest", file("", "x.pdf", Json{{"original_path", "longer.pdf"}}),
         "longer.pdf"},
        {"non-string original_path ignored", file("ab", std::nullopt, Json{{"original_path", 5}}),
         "ab"},
        {"metadata not an object", file("ab", std::nullopt, Json::array({"abc"})), "ab"},
        {"direction controls dropped", file("Счёт", "Счёт\u202Efdp.jar"), "Счётfdp.jar"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_title(c.node), c.want) << c.label;
}

// The extension keeps its letter case and may take at most 8 bytes, so four Cyrillic letters fit
// and five do not. A leading dot starts a hidden name rather than an extension, and whitespace
// after the dot rules the extension out.
TEST(FileExt, Table) {
    struct Case {
        const char* name;
        const char* want;
    };
    const Case cases[] = {
        {"photo.JPG", "JPG"},
        {".bashrc", ""},
        {"archive.tar.gz", "gz"},
        {"name.", ""},
        {"a.12345678", "12345678"},
        {"a.123456789", ""},
        {"my file.p df", ""},
        {"README", ""},
        {"файл.докум", ""},     // 10 bytes after the dot
        {"файл.доку", "доку"},  // 8 bytes
        {"x.p\xC2\xA0"
         "d",
         ""},  // no-break space after the dot
        {"😀.png", "png"},
        {"a.b.", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(file_ext(c.name), c.want) << c.name;
}

// The limit is in bytes, but a character is never split: "привет" at 5 keeps two letters, 4 bytes,
// since a third would need 6.
TEST(ClipName, KeepsWholeCharacters) {
    struct Case {
        const char* name;
        std::size_t limit;
        const char* want;
    };
    const Case cases[] = {
        {"abé", 3, "ab"}, {"abé", 4, "abé"},      {"abé", 0, ""},      {"😀x", 3, ""},
        {"😀x", 4, "😀"},   {"short", 50, "short"}, {"привет", 5, "пр"}, {"", 10, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clip_name(c.name, c.limit), c.want) << c.name << c.limit;
}

TEST(SafeFilename, Table) {
    struct Case {
        std::string name;
        std::string want;
    };
    const std::string long_name(200, 'x');
    // 130 two-byte letters show that the cap is 120 characters, not bytes: the expected name is
    // 240 bytes long.
    const std::string long_cyr = [] {
        std::string s;
        for (int i = 0; i < 130; ++i) s += "я";
        return s;
    }();
    const Case cases[] = {
        {"a/b:c", "a_b_c"},
        {"  ..hidden  ", "hidden"},
        {"...  ", "file"},
        {"", "file"},
        {". x", " x"},
        {long_name, std::string(120, 'x')},
        {long_cyr, long_cyr.substr(0, 240)},
        {"\tname", "_name"},
        {"  name", "name"},
        {"a\\b\x7F"
         "c\xC2\x9F"
         "d",
         "a_b_c_d"},
        {"what?*<>|\"'.txt", "what?*<>|\"'.txt"},
        {"отчёт 😀.pdf", "отчёт 😀.pdf"},
        {"\xC2\xA0..x", "x"},
        {"bad\xFF"
         "byte",
         "bad_byte"},
        // Shown as "Счётraj.pdf", it is a .jar: every direction control goes.
        {"Счёт\u202Efdp.jar", "Счётfdp.jar"},
        {"\u202A\u202B\u202C\u202D\u202Ea\u2066\u2067\u2068\u2069.txt", "a.txt"},
        {"\u2069.bashrc", "bashrc"},
        {"שלום\u200F.txt", "שלום\u200F.txt"},  // a plain mark changes no order
    };
    for (const auto& c : cases) EXPECT_EQ(safe_filename(c.name), c.want) << c.name;
}

// One node is changed step by step, so each check depends on the lines above it. A string
// transformed_path comes first even when empty, then content_compiled, then content. A value of
// another type is passed over, and empty text in the last two counts as absent.
TEST(StoredName, Precedence) {
    Node n = file("x", "content.png");
    EXPECT_EQ(stored_name(n), "content.png");
    n.content_compiled = "compiled.png";
    EXPECT_EQ(stored_name(n), "compiled.png");
    n.metadata = Json{{"transformed_path", ""}};
    EXPECT_EQ(stored_name(n), "");  // an empty transformed_path is still the answer
    n.metadata = Json{{"transformed_path", 7}};
    EXPECT_EQ(stored_name(n), "compiled.png");
    n.content_compiled = "";
    n.content = "";
    EXPECT_EQ(stored_name(n), std::nullopt);
}

// Only the part after the last dot counts, in any letter case. Unlike file_ext(), a bare ".png"
// does have a type here.
TEST(Mime, GuessTable) {
    struct Case {
        const char* name;
        const char* want;
    };
    const Case cases[] = {
        {"Photo.JPEG", "image/jpeg"},
        {"README", "application/octet-stream"},
        {"archive.", "application/octet-stream"},
        {".png", "image/png"},
        {"a.tar.GZ", "application/gzip"},
        {"book.fb2", "application/x-fictionbook+xml"},
        {"notes.md", "text/markdown"},
        {"x.pngg", "application/octet-stream"},
        {"sheet.XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"фото.Png", "image/png"},
    };
    for (const auto& c : cases) EXPECT_EQ(guess_mime(c.name), c.want) << c.name;
}

// A type known from the name beats the given one, so "scan.pdf" stays a PDF although the caller
// says image/png. Otherwise the given type is trimmed, lowercased and mapped from its aliases, and
// a blank one gives application/octet-stream.
TEST(Mime, EffectiveTable) {
    struct Case {
        const char* name;
        const char* given;
        const char* want;
    };
    const Case cases[] = {
        {"scan.pdf", "image/png", "application/pdf"},
        {"blob", " Image/JPG ", "image/jpeg"},
        {"blob", "", "application/octet-stream"},
        {"blob", " \t ", "application/octet-stream"},
        {"blob", "Text/HTML", "text/html"},
        {"blob", "AUDIO/X-WAV", "audio/wav"},
        {"data.bin", "application/x-zip-compressed", "application/zip"},
        {"book", "application/fb2+xml", "application/x-fictionbook+xml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(effective_mime(c.name, c.given), c.want) << c.name << " " << c.given;
}

TEST(Mime, AcceptsAndFallbacks) {
    EXPECT_FALSE(accepts("notes.md", "text/markdown"));
    // The answer depends on name and type together: application/octet-stream passes for .bat and
    // .cmd but not for .exe.
    EXPECT_TRUE(accepts("run.BAT", "application/octet-stream"));
    EXPECT_TRUE(accepts("run.cmd", "application/octet-stream"));
    EXPECT_FALSE(accepts("run.bat", "application/x-msdos-program"));
    EXPECT_FALSE(accepts("x.png", "IMAGE/PNG"));
    EXPECT_FALSE(accepts("x.exe", "application/octet-stream"));
    EXPECT_TRUE(accepts("anything", "audio/webm"));

    // Fallbacks are an ordered list, so positions matter as well as sizes. The sizes are asserted
    // first because indexing past the end would be undefined.
    auto fb2 = mime_fallbacks("book.FB2");
    ASSERT_EQ(fb2.size(), 4u);
    EXPECT_EQ(fb2[0], "text/xml");
    EXPECT_EQ(fb2[3], "application/x-fb2");
    EXPECT_TRUE(mime_fallbacks("photo.png").empty());
    EXPECT_TRUE(mime_fallbacks("noext").empty());
    ASSERT_EQ(mime_fallbacks("a.yml").size(), 4u);
    EXPECT_EQ(mime_fallbacks("a.yml")[3], "text/plain");
    ASSERT_EQ(mime_fallbacks("x.epub").size(), 2u);
    EXPECT_EQ(mime_fallbacks("x.Cmd")[1], "application/x-msdos-program");

    EXPECT_TRUE(is_type_refusal("File type NOT SUPPORTED"));
    EXPECT_TRUE(is_type_refusal("Unsupported media"));
    EXPECT_FALSE(is_type_refusal("file too large"));
}

// The reserved .invalid domain never resolves, so a placeholder cannot reach a real host. The id
// ends at "?" or "#", and an empty id is refused.
TEST(Placeholder, RoundTripAndRefusals) {
    EXPECT_TRUE(P.starts_with("https://"));
    EXPECT_TRUE(P.ends_with(".invalid/"));
    EXPECT_EQ(placeholder_url("local-1234"), P + "local-1234");
    EXPECT_EQ(placeholder_id(P + "local-1234"), "local-1234");
    EXPECT_EQ(placeholder_id(P + "42?w=300"), "42");
    EXPECT_EQ(placeholder_id(P + "42#top"), "42");
    EXPECT_EQ(placeholder_id(P), std::nullopt);
    EXPECT_EQ(placeholder_id(P + "#x"), std::nullopt);
    // Dropping the five characters of "https" gives the same address over http, which must not
    // pass as a placeholder.
    std::string http = "http" + P.substr(5);
    EXPECT_EQ(placeholder_id(http + "local-1234"), std::nullopt);
}

TEST(PublicUrl, NeedsOwnerAndStoredName) {
    const std::string B = "https://files.example/velmar/";
    EXPECT_EQ(public_url(B, owned("1", "7", "a1b2.png")), B + "7/a1b2.png");
    EXPECT_EQ(public_url(B, owned("1", "", "a1b2.png")), std::nullopt);
    Node no_name = owned("1", "7", "x");
    no_name.metadata.reset();
    EXPECT_EQ(public_url(B, no_name), std::nullopt);
}

TEST(NormalizeBase, Table) {
    struct Case {
        const char* text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"  https://files.example/velmar//  ", "https://files.example/velmar/"},
        {"\xE3\x80\x80https://h\t", "https://h/"},
        {"ftp://files.example/", std::nullopt},
        {"https://files example/", std::nullopt},
        {"https://files\xC2\xA0"
         "example/",
         std::nullopt},
        {"http://a", std::nullopt},
        {"https://a", "https://a/"},
        {"http://ab", "http://ab/"},
        {"HTTPS://a.b", std::nullopt},
        // Only slashes after the scheme: there is no address left to keep.
        {"https:///", std::nullopt},
        {"http:////", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_base(c.text), c.want) << c.text;
}

// The order is the order of preference: the server's own host and port, then port 9000 with the
// same scheme, then 9000 with the other one. The server path is dropped. A server already on 9000
// gives two entries, since duplicates collapse, and text without a scheme gives none. Colons
// inside IPv6 brackets are not taken for a port.
TEST(StorageCandidates, Table) {
    using V = std::vector<std::string>;
    struct Case {
        const char* server;
        V want;
    };
    const Case cases[] = {
        {"https://H/", {"https://H/velmar/", "https://H:9000/velmar/", "http://H:9000/velmar/"}},
        {"http://H:8080/api",
         {"http://H:8080/velmar/", "http://H:9000/velmar/", "https://H:9000/velmar/"}},
        {"https://H:9000", {"https://H:9000/velmar/", "http://H:9000/velmar/"}},
        {"H", {}},
        {" https://[::1]:8443/ ",
         {"https://[::1]:8443/velmar/", "https://[::1]:9000/velmar/", "http://[::1]:9000/velmar/"}},
        {"https://H:/", {"https://H:/velmar/", "https://H:9000/velmar/", "http://H:9000/velmar/"}},
    };
    for (const auto& c : cases) EXPECT_EQ(storage_candidates(c.server), c.want) << c.server;
}

TEST(UrlsAt, Table) {
    using V = std::vector<FoundUrl>;
    struct Case {
        std::string text;
        V want;
    };
    const Case cases[] = {
        {"a https://H/p.png, b", {{2, "https://H/p.png,"}}},
        {"<img src=\"https://H/p.png\">", {{10, "https://H/p.png"}}},
        {"HTTPS://H/p.png", {}},
        {"httpx http://y", {{6, "http://y"}}},
        {"(http://a)[https://b]'http://c'", {{1, "http://a"}, {11, "https://b"}, {22, "http://c"}}},
        {"http://a(b)[c]", {{0, "http://a(b"}}},
        {"http://кот.рф/путь\xE2\x80\xA8next", {{0, "http://кот.рф/путь"}}},
        {"httphttp://x", {{4, "http://x"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(urls_at(c.text), c.want) << c.text;
    EXPECT_EQ(urls_in("x http://a y https://b"),
              (std::vector<std::string>{"http://a", "https://b"}));
}

TEST(FileIndex, LookupRules) {
    std::vector<Node> files = {owned("11", "7", "a1b2.png"), owned("local-x", "", "c.png")};
    Node note;
    note.id = "99";
    note.role = 3;
    note.user_id = "7";
    note.content = "note.png";
    files.push_back(note);

    // of_files() takes every node it is given, even the note 99, so its caller must have filtered
    // them. of_nodes() keeps only files.
    const FileIndex all = FileIndex::of_files(files);
    EXPECT_TRUE(all.ids.contains("99"));
    const FileIndex idx = FileIndex::of_nodes(files);
    EXPECT_FALSE(idx.ids.contains("99"));
    // Only node 11 has both an owner and a stored name. local-x has no owner, so it can be found
    // by id but not by path.
    EXPECT_EQ(idx.by_path.size(), 1u);

    struct Case {
        std::string address;
        std::optional<std::string> want;
    };
    // For ordinary addresses the host is ignored and the last two path segments, owner and stored
    // name, form the key. Empty segments are skipped, and the query and fragment are cut. A lone
    // file name or another owner, 8 instead of 7, finds nothing.
    const Case cases[] = {
        {P + "local-x", "local-x"},
        {P + "local-x?w=1", "local-x"},
        {P + "gone", std::nullopt},
        {P + "gone/7/a1b2.png", std::nullopt},  // a placeholder never falls back to the path
        {"https://other.host/x/7/a1b2.png?v=2#top", "11"},
        {"https://h//7//a1b2.png", "11"},
        {"a1b2.png", std::nullopt},
        {"https://h/8/a1b2.png", std::nullopt},
        {P + "#frag/7/a1b2.png", std::nullopt},  // empty id: the path decides, before "#"
        {"https://h/7/note.png", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(idx.lookup(c.address), c.want) << c.address;
}

// Two nodes may share a storage path, so the order of the input decides: node 2 overwrites the
// entry of node 1.
TEST(FileIndex, LaterNodeWithSamePathWins) {
    std::vector<Node> files = {owned("1", "7", "same.png"), owned("2", "7", "same.png")};
    EXPECT_EQ(FileIndex::of_files(files).lookup("https://h/7/same.png"), "2");
}
