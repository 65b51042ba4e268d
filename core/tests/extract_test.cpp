#include "velmar_core/extract.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/zip_fixture.hpp"

namespace ex = velmar_core::extract;
using velmar_test::make_zip;
using velmar_test::ZipMember;

namespace {

// All chunk texts joined with "|", to compare whole results in one line.
std::string joined(const std::optional<ex::Extracted>& result) {
    if (!result) return "<none>";
    std::string out;
    for (const auto& chunk : result->chunks) {
        if (!out.empty()) out += "|";
        out += chunk.text;
    }
    return out;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

}  // namespace

TEST(ExtractSource, KindComesFromTheLowerCasedLastExtension) {
    struct Case {
        const char* name;
        std::optional<ex::Source> kind;
    };
    const Case cases[] = {
        {"notes.TXT", ex::Source::Text},    {"archive.tar.gz", std::nullopt},
        {"README", std::nullopt},           {"report.PDF", ex::Source::Pdf},
        {"page.Html", ex::Source::Markup},  {"icon.svg", ex::Source::Markup},
        {"Info.plist", ex::Source::Markup}, {"book.fb2", ex::Source::Fb2},
        {"a.docx", ex::Source::Office},     {"a.ODP", ex::Source::Office},
        {"book.epub", ex::Source::Epub},    {"main.vue", ex::Source::Text},
        {"x.r", ex::Source::Text},          {"trailing.", std::nullopt},
        {"archive.zip", std::nullopt},      {"v1.2.service", ex::Source::Text},
    };
    for (const auto& c : cases) EXPECT_EQ(ex::source_of(c.name), c.kind) << c.name;
}

TEST(ExtractSource, PdfAndUnknownKindsGiveNoResult) {
    EXPECT_FALSE(ex::extract("report.PDF", "%PDF-1.4 text"));
    EXPECT_FALSE(ex::extract("README", "text"));
    EXPECT_TRUE(ex::extract("notes.TXT", "text"));
}

TEST(ExtractSource, FilesOverFiftyMebibytesAreNotRead) {
    std::string bytes(ex::kMaxFileBytes, 'a');
    bytes[0] = 'b';
    auto at_limit = ex::extract("big.txt", bytes);
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->chunks.at(0).text[0], 'b');
    bytes.push_back('a');
    EXPECT_FALSE(ex::extract("big.txt", bytes));
}

TEST(ExtractDecode, Utf8CutTailAndWindows1251) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBFplain", "plain"},
        {"\xD1\x8F ok", "\xD1\x8F ok"},
        // a cut two-byte letter at the end: the last three bytes go
        {"abcd\xD1", "ab"},
        // Windows-1251: "Привет Ёё", then the dash and the numero sign become "?"
        {"\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8 \x97\xB9",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\x81\xD1\x91 ??"},
        // a valid prefix full of control characters is no text: read as Windows-1251
        {std::string("\x01\x02\x03\x04x\xC0\xC0\xC0", 8),
         std::string("\x01\x02\x03\x04x", 5) + "\xD0\x90\xD0\x90\xD0\x90"},
        // too short to drop a tail
        {"ab\xD1", "ab\xD0\xA1"},
    };
    for (const auto& c : cases) EXPECT_EQ(ex::decode(c.bytes), c.text) << c.bytes;
}

TEST(ExtractLines, ChunksOfWholeLinesLocatedByTheirFirstLine) {
    std::string text = repeat("0123456789\n", 3000);
    auto result = ex::extract("data.csv", text);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, ex::ChunkKind::Line);
    ASSERT_EQ(result->chunks.size(), 23u);  // 22 full chunks of 136 lines and one of 8
    for (std::size_t i = 0; i < 22; ++i) {
        EXPECT_EQ(result->chunks[i].loc, static_cast<std::int64_t>(1 + 136 * i));
        EXPECT_EQ(result->chunks[i].text, repeat("0123456789\n", 136));
    }
    EXPECT_EQ(result->chunks[22].loc, 2993);
}

TEST(ExtractLines, BlankChunksGoButBlankLinesCount) {
    std::string text = repeat("\n", 200) + repeat(" ", 1600) + "\r\nlast\r\nend\r";
    auto result = ex::by_lines(text);
    ASSERT_EQ(result.chunks.size(), 1u);
    EXPECT_EQ(result.chunks[0].loc, 202);
    EXPECT_EQ(result.chunks[0].text, "last\nend\r\n");
}

TEST(ExtractLines, LongLineKeepsFourThousandCharacters) {
    auto result = ex::by_lines(repeat("\xD1\x8F", 10000));
    ASSERT_EQ(result.chunks.size(), 1u);
    EXPECT_EQ(result.chunks[0].text, repeat("\xD1\x8F", 4000) + "\n");
}

TEST(ExtractLines, ReadingStopsAfterTheLinePassingTwoMillionCharacters) {
    // 1,999,999 characters in 1,000 lines, then the line that passes the limit and one more
    std::string text = repeat(repeat("a", 2000) + "\n", 999) + repeat("b", 999) + "\n";
    auto result = ex::by_lines(text + "after\n" + "gone\n");
    ASSERT_EQ(result.chunks.size(), 1000u);
    EXPECT_EQ(result.chunks.back().loc, 1000);
    EXPECT_EQ(result.chunks.back().text, repeat("b", 999) + "\nafter\n");
}

TEST(ExtractMarkup, TagScannerRules) {
    struct Case {
        const char* markup;
        const char* text;
    };
    const Case cases[] = {
        {"<p>\xD0\x9E\xD0\xB4\xD0\xB8\xD0\xBD</p><p>\xD0\x94\xD0\xB2\xD0\xB0</p>",
         "\xD0\x9E\xD0\xB4\xD0\xB8\xD0\xBD\n\xD0\x94\xD0\xB2\xD0\xB0\n"},
        {"<td>a</td><td>b</td>", " a  b "},
        {"a<br>b<BR/>c", "a\nb\nc"},
        {"<c>1</c><w:tab/>2", " 1  2"},
        {"<a title=\"x>y\">z</a>", "y\">z"},
        {"x<script>if (a) {}</script>y<style>p{}</style>z", "xyz"},
        {"x<script/>shown", "xshown"},
        {"a<!-- <p>gone</p> -->b", "ab"},
        {"a<!-->b", "ab"},
        {"a<!-- unclosed > still", "a still"},
        {"a<script><!-- </script> -->b</script>c", "ac"},
        {"a < b", "a < b"},
        {"<P>one</P ><//Div>", "one\n\n"},
        {"text:<text:p>odt</text:p>", "text:odt\n"},
        {"&lt;b&gt; &amp;amp;", "<b> &amp;"},
        {"unclosed <b", "unclosed <b"},
        {"<script>never closed", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ex::markup_text(c.markup), c.text) << c.markup;
}

TEST(ExtractMarkup, CharacterReferences) {
    struct Case {
        const char* piece;
        const char* text;
    };
    const Case cases[] = {
        {"&amp;lt;", "&lt;"},
        {"&#1071;", "\xD0\xAF"},
        {"&#x42;&#x6a;&#+65;&#x+41;", "BjAA"},
        {"&#X41;", "&#X41;"},
        {"&copy;", "&copy;"},
        {"AT&T", "AT&T"},
        {"&nbsp;&quot;&apos;", " \"'"},
        {"&#xD800;&#1114112;&#;", "&#xD800;&#1114112;&#;"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&verylongname;", "&verylongname;"},
        {"&a&lt;", "&a&lt;"},
        {"tail&", "tail&"},
    };
    for (const auto& c : cases) {
        std::string out;
        ex::push_decoded(out, c.piece);
        EXPECT_EQ(out, c.text) << c.piece;
    }
}

TEST(ExtractWhole, SquashCollapsesWhiteSpace) {
    struct Case {
        const char* text;
        const char* squashed;
    };
    const Case cases[] = {
        {"\r\n\n  a \t b\r\r\nc  ", "a b\nc"},
        {"a\xC2\xA0\xC2\xA0"
         "b",
         "a b"},
        {"a \n b", "a \nb"},
        {"a\n \nb", "a\n\nb"},
        {" \t\n ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ex::squash(c.text), c.squashed) << c.text;
}

TEST(ExtractWhole, ChunksCutAtASpaceInTheSecondHalf) {
    std::string words = repeat("abcd ", 400);  // 2,000 characters
    auto chunks = ex::split_at_spaces(ex::squash(words));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], repeat("abcd ", 299) + "abcd");
    EXPECT_EQ(chunks[1], repeat("abcd ", 99) + "abcd");

    // no space past the middle of the window: the window is cut as it is
    std::string late = std::string(100, 'x') + " " + std::string(2000, 'y');
    chunks = ex::split_at_spaces(late);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 1500u);
    EXPECT_EQ(chunks[1], std::string(601, 'y'));
}

TEST(ExtractWhole, KeepsTwoMillionCharacters) {
    auto result = ex::whole(repeat("\xD1\x8F\xD1\x8F\xD1\x8F\xD1\x8F ", 500'000) + "lost");
    std::size_t chars = 0;
    for (const auto& chunk : result.chunks) {
        EXPECT_EQ(chunk.loc, 0);
        for (char ch : chunk.text) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }
    EXPECT_LE(chars, ex::kMaxTextChars);
    EXPECT_GT(chars, ex::kMaxTextChars - 2000);
    EXPECT_EQ(joined(result).find("lost"), std::string::npos);
}

TEST(ExtractMarkup, HtmlFileGivesOneWholeDocument) {
    auto result = ex::extract("page.html",
                              "<html><head><title>T</title><style>x</style></head>"
                              "<body><p>One &amp; two</p>\n\n<p>three</p></body></html>");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, ex::ChunkKind::None);
    EXPECT_EQ(joined(result), "T\nOne & two\nthree");
    auto empty = ex::extract("empty.xml", "<a><b/></a>");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->chunks.empty());
}

TEST(ExtractOffice, DocxDocumentThenHeadersAndFootersThenFootnotes) {
    auto docx = make_zip({
        {"word/footer1.xml", "<w:p><w:t>foot1</w:t></w:p>"},
        {"word/footnotes.xml", "<w:p><w:t>note</w:t></w:p>"},
        {"word/document.xml", "<w:p><w:r><w:t>body</w:t></w:r><w:tab/><w:t>x</w:t></w:p>"},
        {"word/header1.xml", "<w:p><w:t>head1</w:t></w:p>"},
        {"word/styles.xml", "<w:p><w:t>styles</w:t></w:p>"},
    });
    EXPECT_EQ(joined(ex::extract("a.docx", docx)), "body x\nfoot1\nhead1\nnote");
    auto headless = make_zip({{"word/header2.xml", "<w:p><w:t>only header</w:t></w:p>"}});
    EXPECT_EQ(joined(ex::extract("a.DOCX", headless)), "only header");
}

TEST(ExtractOffice, XlsxSharedStringsAndInlineStringsOnly) {
    auto xlsx = make_zip({
        {"xl/worksheets/sheet1.xml",
         "<row><c><v>42</v></c><c t=\"inlineStr\"><is><t>inline</t></is></c>"
         "<c><is><t>second</t></is></c></row>"},
        {"xl/sharedStrings.xml", "<sst><si><t>alpha</t></si><si><t>beta</t></si></sst>"},
        {"xl/worksheets/_rels/sheet1.xml.rels", "<is>rel</is>"},
    });
    EXPECT_EQ(joined(ex::extract("t.xlsx", xlsx)), "alpha\nbeta\ninline\nsecond");
}

TEST(ExtractOffice, PptxSlidesInNumberOrder) {
    auto pptx = make_zip({
        {"ppt/slides/slide10.xml", "<a:p><a:t>ten</a:t></a:p>"},
        {"ppt/slides/slide2.xml", "<a:p><a:t>two</a:t></a:p>"},
        {"ppt/slides/slideX.xml", "<a:p><a:t>zero</a:t></a:p>"},
        {"ppt/slides/_rels/slide1.xml.rels", "<a:p><a:t>rels</a:t></a:p>"},
        {"ppt/slides/slide1.xml", "<a:p><a:t>one</a:t></a:p>"},
    });
    EXPECT_EQ(joined(ex::extract("s.pptx", pptx)), "zero\none\ntwo\nten");
}

TEST(ExtractOffice, OpenDocumentContent) {
    auto odt = make_zip({{"content.xml",
                          "<text:h>Title</text:h><text:p>a<text:tab/>b</text:p>"
                          "<table:table-row><table:table-cell>c1</table:table-cell>"
                          "<table:table-cell>c2</table:table-cell></table:table-row>"}});
    EXPECT_EQ(joined(ex::extract("d.odt", odt)), "Title\na b\nc1 c2");
    EXPECT_EQ(joined(ex::extract("d.ods", odt)), "Title\na b\nc1 c2");
}

TEST(ExtractOffice, UnreadableContainerGivesNoneAndEmptyOneNoChunks) {
    EXPECT_FALSE(ex::extract("a.docx", "not a zip at all"));
    EXPECT_FALSE(ex::extract("a.epub", ""));
    auto empty = ex::extract("a.docx", make_zip({{"other.xml", "<p>x</p>"}}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->chunks.empty());
    EXPECT_EQ(empty->kind, ex::ChunkKind::None);
}

TEST(ExtractEpub, ChaptersInNameOrder) {
    auto book = make_zip({
        {"OEBPS/c2.xhtml", "<html><body><p>second</p></body></html>"},
        {"OEBPS/C3.HTM", "<p>capital</p>"},
        {"OEBPS/c1.html", "<head><title>first</title></head>"},
        {"OEBPS/content.opf", "<p>opf</p>"},
        {"mimetype", "application/epub+zip", false},
    });
    EXPECT_EQ(joined(ex::extract("b.epub", book)), "capital\nfirst\nsecond");
}

TEST(ExtractZip, MemberIsReadUpToFortyMebibytes) {
    std::string document = "<w:p><w:t>start</w:t></w:p><w:t><!--" +
                           std::string(ex::kMaxMemberBytes, 'x') +
                           "--></w:t><w:p><w:t>past the cap</w:t></w:p>";
    auto result = ex::extract("big.docx", make_zip({{"word/document.xml", document}}));
    ASSERT_TRUE(result);
    std::string text = joined(result);
    EXPECT_TRUE(text.starts_with("start\n<!--")) << text.substr(0, 20);
    EXPECT_EQ(text.find("past the cap"), std::string::npos);
}

TEST(ExtractZip, WholeFileStopsAtTheInflateBudget) {
    // Many small, highly compressed members: each is far below the member cap, together they
    // pass the file's budget, and what comes after is not read.
    auto sheets = [](std::size_t count) {
        std::vector<ZipMember> members = {{"xl/sharedStrings.xml", "<si><t>shared</t></si>"}};
        for (std::size_t i = 1; i <= count; ++i)
            members.push_back({"xl/worksheets/sheet" + std::to_string(i) + ".xml", ""});
        members.push_back({"xl/worksheets/sheetz.xml", "<is><t>tail</t></is>"});
        return make_zip(members, std::string(1 << 20, 'x'));
    };
    EXPECT_EQ(joined(ex::extract("a.xlsx", sheets(20))), "shared\ntail");
    EXPECT_EQ(joined(ex::extract("a.xlsx", sheets(260))), "shared");
}

TEST(ExtractZip, DamagedContainersNeverCrash) {
    auto docx = make_zip({
        {"word/document.xml", "<w:p>" + repeat("body text ", 2000) + "</w:p>"},
        {"word/header1.xml", "<w:p>header</w:p>", false},
    });
    // every cut of the file: a truncated container gives none or part of the text
    for (std::size_t cut = 0; cut < docx.size(); cut += 7)
        (void)ex::extract("a.docx", std::string_view(docx).substr(0, cut));

    // the declared sizes of every entry (local and central headers) set to lies: first the
    // inflated size, then the compressed one
    for (std::size_t field : {0u, 4u}) {
        for (std::uint32_t lie : {0u, 5u, 0x7FFFFFFFu, 0xFFFFFFFEu}) {
            std::string patched = docx;
            for (std::size_t at = 0; (at = patched.find("PK\x03\x04", at)) != std::string::npos;
                 ++at)
                std::memcpy(&patched[at + 22 - field], &lie, 4);
            for (std::size_t at = 0; (at = patched.find("PK\x01\x02", at)) != std::string::npos;
                 ++at)
                std::memcpy(&patched[at + 24 - field], &lie, 4);
            auto result = ex::extract("a.docx", patched);
            if (result) EXPECT_LE(joined(result).size(), 30'000u);
        }
    }
}

TEST(ExtractPages, OnePageNumberPerPageEmptyPagesIncluded) {
    auto result = ex::from_pages({"", "text", "  \n ", repeat("word ", 400)});
    EXPECT_EQ(result.kind, ex::ChunkKind::Page);
    ASSERT_EQ(result.chunks.size(), 3u);
    EXPECT_EQ(result.chunks[0], (ex::Chunk{2, "text"}));
    EXPECT_EQ(result.chunks[1].loc, 4);
    EXPECT_EQ(result.chunks[2].loc, 4);
    EXPECT_TRUE(ex::from_pages({}).chunks.empty());
}

TEST(ExtractMarkup, CdataCellsOptionsAndBinariesOfRealFiles) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* text;
    };
    const Case cases[] = {
        {"feed.xml",
         "<rss><item><title>Launch</title><description><![CDATA[<p>The <b>rocket</b> flew "
         "&amp; landed]]></description></item>\n<item><title><![CDATA[x > y]]></title></item>"
         "</rss>",
         "Launch\nThe rocket flew & landed\nx > y"},
        {"open.xml", "a<![CDATA[never closed <i>b</i>", "anever closed b"},
        {"table.html", "<table><tr><th>Name</th><th>Age</th></tr><tr><td>Ann<td>42</tr></table>",
         "Name Age \nAnn 42"},
        {"form.html", "<select><option>red<option>green</option></select>", "red green"},
        {"book.fb2",
         "<FictionBook><body><p>Chapter one</p></body><binary id=\"c.jpg\" "
         "content-type=\"image/jpeg\">/9j/4AAQSkZJRgABAQ==</binary></FictionBook>",
         "Chapter one"},
    };
    for (const Case& c : cases) EXPECT_EQ(joined(ex::extract(c.name, c.bytes)), c.text) << c.name;
}

TEST(ExtractOffice, OnlyTextElementsGiveTextAndProtectedOpenDocumentsNone) {
    auto docx = make_zip({{"word/document.xml",
                           "<w:p><w:r><w:drawing><wp:anchor><wp:positionH><wp:posOffset>647700"
                           "</wp:posOffset></wp:positionH><wp:positionV><wp:posOffset>-209550"
                           "</wp:posOffset></wp:positionV></wp:anchor></w:drawing></w:r>"
                           "<w:r><w:instrText> PAGE </w:instrText><w:t>Picture:</w:t></w:r>"
                           "<w:r><w:t xml:space=\"preserve\"> a cat</w:t></w:r></w:p>"}});
    EXPECT_EQ(joined(ex::extract("d.docx", docx)), "Picture: a cat");
    auto pptx = make_zip({{"ppt/slides/slide1.xml",
                           "<p:sp><a:off x=\"1\"/><a:p><a:r><a:t>Slide</a:t></a:r></a:p>"
                           "<a:p><a:fld><a:t>7</a:t></a:fld></a:p></p:sp>"}});
    EXPECT_EQ(joined(ex::extract("s.pptx", pptx)), "Slide\n7");

    const std::string content =
        "<office:body><text:p>Seen<draw:frame><draw:image><office:binary-data>iVBORw0KGgo="
        "</office:binary-data></draw:image></draw:frame></text:p></office:body>";
    auto odt =
        make_zip({{"content.xml", content}, {"META-INF/manifest.xml", "<manifest:file-entry/>"}});
    EXPECT_EQ(joined(ex::extract("d.odt", odt)), "Seen");
    auto locked = make_zip(
        {{"content.xml", "\x8f\x12garbage\x01\x02 words"},
         {"META-INF/manifest.xml",
          "<manifest:file-entry manifest:full-path=\"content.xml\"><manifest:encryption-data "
          "manifest:checksum-type=\"SHA1/1K\"/></manifest:file-entry>"}});
    for (const char* name : {"d.odt", "d.ods", "d.odp"}) {
        auto result = ex::extract(name, locked);
        ASSERT_TRUE(result) << name;
        EXPECT_TRUE(result->chunks.empty()) << name << ": " << joined(result);
    }
}

TEST(ExtractOffice, TextElementsAreKnownByTheirNamespaceWhateverThePrefix) {
    const std::string wml = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    const std::string sml = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string dml = "http://schemas.openxmlformats.org/drawingml/2006/main";
    const std::string pml = "http://schemas.openxmlformats.org/presentationml/2006/main";
    const std::string odf_text = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
    const std::string odf_table = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
    const std::string odf_office = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
    struct Case {
        const char* what;
        const char* name;
        std::string member;
        std::string xml;
        const char* text;
    };
    const Case cases[] = {
        {"usual prefix", "d.docx", "word/document.xml",
         "<w:document xmlns:w=\"" + wml +
             "\"><w:body><w:p><w:r><w:t>one</w:t></w:r></w:p><w:p><w:t>two</w:t></w:p>"
             "<w:p><w:instrText>PAGE</w:instrText></w:p></w:body></w:document>",
         "one\ntwo"},
        {"default namespace", "d.docx", "word/document.xml",
         "<?xml version=\"1.0\"?><document xmlns=\"" + wml +
             "\"><body><p><r><t>one</t></r><tab/><r><t>more</t></r></p><p><t>two</t></p>"
             "</body></document>",
         "one more\ntwo"},
        {"odd prefix, single quotes", "d.docx", "word/document.xml",
         "<ns0:document xmlns:ns0 = '" + wml +
             "'><ns0:p><ns0:t>one</ns0:t></ns0:p><ns0:p><ns0:t>two</ns0:t></ns0:p>"
             "</ns0:document>",
         "one\ntwo"},
        {"strict namespace", "d.docx", "word/document.xml",
         "<q:document xmlns:q=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><q:p>"
         "<q:t>strict</q:t></q:p></q:document>",
         "strict"},
        {"w bound elsewhere", "d.docx", "word/document.xml",
         "<w:document xmlns:w=\"urn:example:notes\"><w:p><w:t>hidden</w:t></w:p></w:document>", ""},
        {"binding ends with its element", "d.docx", "word/document.xml",
         "<w:document xmlns:w=\"" + wml +
             "\"><w:p xmlns:w=\"urn:example:notes\"><w:t>hidden</w:t></w:p>"
             "<w:p><w:t>seen</w:t></w:p></w:document>",
         "seen"},
        {"shared strings, x prefix", "t.xlsx", "xl/sharedStrings.xml",
         "<x:sst xmlns:x=\"" + sml +
             "\"><x:si><x:t>alpha</x:t></x:si><x:si><x:r><x:t>be</x:t></x:r><x:r><x:t>ta</x:t>"
             "</x:r></x:si></x:sst>",
         "alpha\nbeta"},
        {"shared strings, default namespace", "t.xlsx", "xl/sharedStrings.xml",
         "<sst xmlns=\"" + sml + "\"><si><t>alpha</t></si><si><t>beta</t></si></sst>",
         "alpha\nbeta"},
        {"shared strings elsewhere", "t.xlsx", "xl/sharedStrings.xml",
         "<sst xmlns=\"urn:example:notes\"><si><t>alpha</t></si></sst>", ""},
        {"inline strings, x prefix", "t.xlsx", "xl/worksheets/sheet1.xml",
         "<x:worksheet xmlns:x=\"" + sml +
             "\"><x:sheetData><x:row><x:c><x:v>42</x:v></x:c><x:c t=\"inlineStr\"><x:is><x:t>"
             "inline</x:t></x:is></x:c><x:c><x:is><x:t>second</x:t></x:is></x:c></x:row>"
             "</x:sheetData></x:worksheet>",
         "inline\nsecond"},
        {"slide, odd DrawingML prefix", "s.pptx", "ppt/slides/slide1.xml",
         "<p:sld xmlns:p=\"" + pml + "\" xmlns:d=\"" + dml +
             "\"><p:sp><d:off x=\"1\"/><d:p><d:r><d:t>Slide</d:t></d:r></d:p><d:p><d:t>7</d:t>"
             "</d:p></p:sp></p:sld>",
         "Slide\n7"},
        {"slide, a bound elsewhere", "s.pptx", "ppt/slides/slide1.xml",
         "<p:sld xmlns:p=\"" + pml +
             "\" xmlns:a=\"urn:example:notes\"><a:p><a:t>hidden</a:t></a:p></p:sld>",
         ""},
        {"OpenDocument, odd prefixes", "d.odt", "content.xml",
         "<o:document-content xmlns:o=\"" + odf_office + "\" xmlns:t=\"" + odf_text +
             "\" xmlns:tb=\"" + odf_table +
             "\"><o:body><t:h>Title</t:h><t:p>a<t:tab/>b</t:p><tb:table-row><tb:table-cell>c1"
             "</tb:table-cell><tb:table-cell>c2</tb:table-cell></"
             "tb:table-row><t:p>pic<o:binary-data>iVBORw0KGgo=</o:binary-data></t:p></o:body>"
             "</o:document-content>",
         "Title\na b\nc1 c2 \npic"},
    };
    for (const Case& c : cases) {
        auto result = ex::extract(c.name, make_zip({{c.member, c.xml}}));
        ASSERT_TRUE(result) << c.what;
        std::string text;
        for (const auto& chunk : result->chunks) text += chunk.text;
        EXPECT_EQ(text, c.text) << c.what;
    }
}
