/*
 * Checks how attached files get renamed after the note that shows them. A note title becomes a
 * stem, plan() turns requested file ids into items and skips by reading the notes in the database,
 * and apply() or undo() writes the names and matching captions back. The tests build on each other
 * in that order: the text helpers first, then planning, then a full apply and undo on one
 * database. RenameStore supplies the files and notes, and the items from plan() are passed
 * unchanged to both apply() and undo().
 */
#include "velmar_core/rename.hpp"

#include <gtest/gtest.h>

#include "support/db_fixture.hpp"
#include "support/must.hpp"
#include "velmar_core/resource.hpp"

namespace rn = velmar_core::rename;
using velmar_core::model::Json;
using velmar_core::model::LocalNode;
using velmar_core::resource::placeholder_url;
using velmar_test::must;

// Whitespace becomes an underscore, while punctuation and control characters vanish without
// leaving one: in "a\tb\x01c" the tab gives "_" and \x01 gives nothing, hence "a_bc". Dots, dashes
// and underscores are cut only at the ends, so "-a.b-" keeps its inner dot. A title with nothing
// usable gives an empty stem, which the planner has to handle.
TEST(StemOf, JoinsWordsAndDropsWhatNamesCannotHold) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  Отчёт: итоги 2024 (v2) ", "Отчёт_итоги_2024_v2"},
        {"__черновик__", "черновик"},
        {"...", ""},
        {"(?)", ""},
        {"Отчёт за май", "Отчёт_за_май"},
        {"a\tb\x01"
         "c",
         "a_bc"},
        {"-a.b-", "a.b"},
        {"a [b] c", "a_b_c"},
    };
    for (const auto& c : cases) EXPECT_EQ(rn::stem_of(c.in), c.out) << c.in;
    EXPECT_EQ(rn::stem_of(std::string(100, 'x')), std::string(80, 'x'));
}

// A caption counts as automatic when it equals the old name, with or without the extension,
// ignoring letter case and outer spaces. Other captions give nullopt and stay as the user wrote
// them.
TEST(RenameHelpers, CaptionsAttributesAndEdits) {
    rn::Item item{"f", "IMG_0001.jpg", "Заметка_01.jpg", "n", "Заметка", 1};
    EXPECT_EQ(rn::new_alt("IMG_0001.JPG ", item), "Заметка_01.jpg");
    EXPECT_EQ(rn::new_alt("img_0001", item), "Заметка_01.jpg");
    EXPECT_EQ(rn::new_alt("мой снимок", item), std::nullopt);
    // The number is the offset of the value, not of the attribute: alt starts at 13 and its five
    // characters alt=" put the value at 18. Only closed, double-quoted values are found.
    EXPECT_EQ(rn::attr("<img src=\"a\" alt=\"b\"", "alt"),
              (std::pair<std::size_t, std::string>{18, "b"}));
    EXPECT_EQ(rn::attr("<img alt='b'", "alt"), std::nullopt);
    EXPECT_EQ(rn::attr("<img alt=\"b", "alt"), std::nullopt);
    // Edits may come in any order, and their offsets refer to the original text. {0,2} overlaps
    // {0,1} and is dropped. The next two cases return nullopt when the text would stay the same,
    // so a caller can tell that there is nothing to write.
    EXPECT_EQ(rn::apply_edits("abcdef", {{4, 5, "E"}, {0, 1, "A"}, {0, 2, "dropped"}}), "AbcdEf");
    EXPECT_EQ(rn::apply_edits("abc", {}), std::nullopt);
    EXPECT_EQ(rn::apply_edits("abc", {{0, 1, "a"}}), std::nullopt);
}

// Reading tolerates the extra key "x" but refuses a missing or negative count. The plan text keeps
// old before new, unlike the alphabetical key order of to_json().dump(), so the two outputs are
// not interchangeable byte for byte.
TEST(RenameItem, JsonNeedsAllSixKeys) {
    rn::Item item{"f", "o", "n", "note", "Note", 2};
    EXPECT_EQ(
        item.to_json().dump(),
        R"({"file_id":"f","new":"n","note_id":"note","note_name":"Note","notes":2,"old":"o"})");
    EXPECT_EQ(
        must(rn::Item::from_json(Json::parse(
            R"({"file_id":"f","old":"o","new":"n","note_id":"note","note_name":"Note","notes":2,"x":1})"))),
        item);
    EXPECT_FALSE(
        rn::Item::from_json(
            Json::parse(
                R"({"file_id":"f","old":"o","new":"n","note_id":"note","note_name":"Note"})"))
            .ok());
    EXPECT_FALSE(
        rn::Item::from_json(
            Json::parse(
                R"({"file_id":"f","old":"o","new":"n","note_id":"note","note_name":"Note","notes":-1})"))
            .ok());
    rn::Plan plan{{item}, {{"g", "x", "имя уже такое"}}};
    EXPECT_EQ(
        plan.to_json_text(),
        R"({"items":[{"file_id":"f","old":"o","new":"n","note_id":"note","note_name":"Note","notes":2}],)"
        R"("skipped":[{"file_id":"g","old":"x","reason":"имя уже такое"}]})");
}

namespace {

struct RenameStore {
    velmar_test::TestDb store;
    int created = 0;

    std::string file(const std::string& id, const std::string& name) {
        LocalNode n = velmar_test::make_node(id, 4, std::nullopt, name);
        velmar_test::put_node(store.db, n);
        return id;
    }
    std::string note(const std::string& id, const std::string& name, const std::string& content,
                     std::optional<std::string> html = std::nullopt) {
        LocalNode n = velmar_test::make_node(id, 3, std::nullopt, name);
        n.node.content = content;
        n.node.content_compiled = std::move(html);
        // Each note gets a later timestamp than the one before, 1001 then 1002, so the order of
        // calls in a test decides which note is the first to show a file.
        n.node.created_timestamp = 1000 + ++created;
        velmar_test::put_node(store.db, n);
        return id;
    }
    std::string text_of(const std::string& id) {
        return must(store.db.get(id))->node.content.value_or("");
    }
    std::string html_of(const std::string& id) {
        return must(store.db.get(id))->node.content_compiled.value_or("");
    }
    std::string name_of(const std::string& id) { return must(store.db.get(id))->node.name; }
};

// Lists items before skips whatever the order of the request, with "=" marking a new name and ":"
// a reason.
std::vector<std::string> planned(const rn::Plan& plan) {
    std::vector<std::string> out;
    for (const auto& item : plan.items) out.push_back(item.file_id + "=" + item.new_name);
    for (const auto& skip : plan.skipped) out.push_back(skip.file_id + ":" + skip.reason);
    return out;
}

}  // namespace

TEST(RenamePlan, NamesFilesAfterTheirFirstNote) {
    RenameStore s;
    s.file("a", "a.png");
    s.file("b", "IMG.JPG");
    s.file("c", "c.png");
    s.file("d", "Заметка_01.png");
    s.file("e", "README");
    s.file("g", "loose.pdf");
    s.file("h", "ЗАМЕТКА_02.png");  // outside the request: its name is taken, in any letter case
    s.file("i", "Заметка_03.jpg");  // another extension blocks nothing
    s.note("n1", "Заметка",
           "![](" + placeholder_url("b") + ") ![](" + placeholder_url("a") + ") " +
               placeholder_url("b") + " " + placeholder_url("d") + " " + placeholder_url("e"));
    s.note("n2", "Другая", "![](" + placeholder_url("a") + ") " + placeholder_url("c"));
    s.note("n3", "(?)", "", "<img src=\"" + placeholder_url("x") + "\">");

    // Items follow the notes and the order of links inside them, not the request. One counter runs
    // per note across extensions: b takes 01, a finds 02.png held by h and moves to 03, then d and
    // e get 04 and 05. The repeated "a" yields one item, while "nope" and the note id "n1" yield
    // neither an item nor a skip.
    rn::Plan plan = must(rn::plan(s.store.db, {"g", "c", "a", "b", "a", "d", "e", "nope", "n1"}));
    EXPECT_EQ(planned(plan),
              (std::vector<std::string>{"b=Заметка_01.jpg", "a=Заметка_03.png", "d=Заметка_04.png",
                                        "e=Заметка_05", "c=Другая_01.png",
                                        "g:не вставлен ни в одну заметку"}));
    // Both notes show a, so the count is 2, but the name comes from n1, which was created first.
    EXPECT_EQ(plan.items[1].notes, 2u);
    EXPECT_EQ(plan.items[1].note_id, "n1");
}

TEST(RenamePlan, SameNameAndNamelessNotesAreSkipped) {
    RenameStore s;
    s.file("a", "Заметка_01.png");
    s.file("b", "b.png");
    s.file("c", "c.png");
    s.note("n1", "Заметка", placeholder_url("a") + " " + placeholder_url("b"));
    s.note("n2", "...", "", "<img src=\"" + placeholder_url("c") + "\">");
    rn::Plan plan = must(rn::plan(s.store.db, {"a", "b", "c"}));
    // File a is given 01, which it already has, so it is skipped but still uses up the number and
    // b gets 02. File c is found through the HTML alone, and its note title "..." leaves an empty
    // stem.
    EXPECT_EQ(planned(plan), (std::vector<std::string>{"b=Заметка_02.png", "a:имя уже такое",
                                                       "c:у заметки нет названия"}));
    EXPECT_TRUE(must(rn::plan(s.store.db, {})).items.empty());
}

TEST(RenameApply, RenamesFilesAndCaptionsAndUndoes) {
    RenameStore s;
    s.file("a", "IMG_0001.jpg");
    const std::string url = placeholder_url("a");
    s.note("n1", "Заметка",
           "![IMG_0001.JPG ](" + url + ") ![img_0001](<" + url + ">) ![мой снимок](" + url + ")",
           "<img src=\"" + url + "\" alt=\"img_0001\"><img alt='img_0001' src=\"" + url + "\">");
    rn::Plan plan = must(rn::plan(s.store.db, {"a"}));
    ASSERT_EQ(plan.items.size(), 1u);
    plan.items[0].new_name = "A&B.jpg";  // the caption pass escapes what HTML needs
    // The report counts one file and one note, though two captions changed in the Markdown and one
    // in the HTML. The single-quoted alt stays, because attr() does not read that form.
    EXPECT_EQ(must(rn::apply(s.store.db, plan.items, true)), (rn::Report{1, 1}));
    EXPECT_EQ(s.name_of("a"), "A&B.jpg");
    EXPECT_EQ(must(s.store.db.get("a"))->node.metadata, (Json{{"original_path", "A&B.jpg"}}));
    EXPECT_EQ(s.text_of("n1"),
              "![A&B.jpg](" + url + ") ![A&B.jpg](<" + url + ">) ![мой снимок](" + url + ")");
    EXPECT_EQ(
        s.html_of("n1"),
        "<img src=\"" + url + "\" alt=\"A&amp;B.jpg\"><img alt='img_0001' src=\"" + url + "\">");

    // Undo recognises captions by the new name in the same items and writes the old file name. The
    // user's spellings "IMG_0001.JPG " and "img_0001" therefore both come back as "IMG_0001.jpg".
    EXPECT_EQ(must(rn::undo(s.store.db, plan.items, true)), (rn::Report{1, 1}));
    EXPECT_EQ(s.name_of("a"), "IMG_0001.jpg");
    EXPECT_EQ(s.text_of("n1"), "![IMG_0001.jpg](" + url + ") ![IMG_0001.jpg](<" + url +
                                   ">) ![мой снимок](" + url + ")");
    EXPECT_EQ(must(rn::apply(s.store.db, {}, true)), (rn::Report{0, 0}));

    auto missing = rn::apply(s.store.db, {{"gone", "x", "y", "n", "N", 0}}, false);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().to_string(), "not found: gone");
}
