/*
 * Runs backup, Markdown export, import and bulk renaming as commands, against a small tree in a
 * local storage and real files in a temporary folder. SetUp builds the tree, and its ids serve as
 * arguments in the tests. Arguments go in as JSON; json_of reads an answer and failure_of an error
 * text, after which the tests look at the disk or the database for what really changed. Renaming
 * is a chain: the items of a plan are handed back unchanged to apply, and then to undo. The backup
 * test moves to a second, fresh storage before importing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/command_fixture.hpp"
#include "support/must.hpp"
#include "support/temp_dir.hpp"
#include "velmar_core/resource.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using velmar_test::must;
using velmar_test::read_file;
using velmar_test::write_file;

namespace {

// A workspace with a category holding a note that shows an attached file.
class TransferCommands : public velmar_lib::testing::CommandFixture {
protected:
    // The order matters: each node needs the id of its parent, and the note comes last because its
    // text holds the placeholder address built from the file's id.
    void SetUp() override {
        sign_in();
        workspace = make("Работа", std::nullopt, velmar_core::model::role::workspace);
        category = make("Проекты", workspace, velmar_core::model::role::category);
        file = must(db().create_resource(category, "IMG_0001.png", "image/png", "\x89PNG picture"))
                   .node.id;
        // The alt text equals the file name, which lets the rename test see it change together
        // with the file.
        note =
            make("План", category, velmar_core::model::role::document,
                 "Снимок: ![IMG_0001.png](" + velmar_core::resource::placeholder_url(file) + ")");
    }
    // Creates the node directly in the database, past the commands. Empty content leaves the field
    // unset instead of storing an empty text.
    std::string make(const std::string& name, const std::optional<std::string>& parent,
                     velmar_core::model::NodeRole role, const std::string& content = "") {
        velmar_core::model::NewNode fresh;
        fresh.name = name;
        fresh.parent_id = parent;
        fresh.role = role;
        if (!content.empty()) fresh.content = content;
        return must(db().create_node(fresh)).node.id;
    }
    // The folder's entries, to see that nothing was left behind.
    static std::vector<std::string> entries(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives its entries in no fixed order, so they are sorted to compare
        // with a written list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Makes a fresh local storage the current session.
    void switch_to_fresh_storage() {
        auto opened = velmar_core::session::Session::open_local(dir_ / "fresh.db", std::nullopt);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(opened.ok());
        session_ = opened.value();
        must(session_->create_local_user("Другой"));
        // Both the fixture's session_ and the current session in the state have to be replaced, or
        // helpers and commands could work on different storages.
        state_.session.set(velmar_lib::CurrentSession{session_, "local"});
    }

    std::string workspace, category, file, note;
};

}  // namespace

TEST_F(TransferCommands, EveryCommandNeedsASessionAndWritesNothing) {
    const fs::path out = dir_ / "out";
    fs::create_directory(out);
    const json no_items = json::array();
    const std::pair<const char*, json> calls[] = {
        {"export_backup", {{"path", (out / "b.zip").string()}, {"includeFiles", true}}},
        {"export_markdown", {{"dir", out.string()}, {"includeFiles", true}, {"root", nullptr}}},
        {"export_note_markdown",
         {{"id", note}, {"path", (out / "n.md").string()}, {"includeFiles", false}}},
        {"import_archive", {{"path", out.string()}, {"options", json::object()}}},
        {"rename_plan", {{"ids", {file}}}},
        {"rename_apply", {{"items", no_items}, {"alts", true}}},
        {"rename_undo", {{"items", no_items}, {"alts", true}}},
    };
    // The session is dropped only now, since the calls above use ids that needed one. The paths
    // and ids are real, so the missing session is what stops them.
    state_.session.set({});
    for (const auto& [name, body] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failure_of(call(name, body)), "not signed in");
    }
    EXPECT_TRUE(entries(out).empty());
}

TEST_F(TransferCommands, BackupArchiveComesBackByImport) {
    const fs::path out = dir_ / "out";
    fs::create_directory(out);
    const fs::path zip = out / "копия с пробелом.zip";
    // An existing file at the target shows that a successful backup replaces it.
    write_file(zip, "earlier archive");
    const json report =
        json_of(call("export_backup", {{"path", zip.string()}, {"includeFiles", true}}));
    EXPECT_EQ(report["path"], zip.string());
    // Five is the workspace, the category and the note made in SetUp plus the two starter nodes.
    // The attached picture isn't among them but is counted under files.
    EXPECT_EQ(report["notes"], 5) << "the starter workspace and category too: " << report;
    EXPECT_EQ(report["files"], 1) << report;
    // Zip archives begin with the letters PK, while the earlier content began with "ea".
    EXPECT_EQ(read_file(zip).substr(0, 2), "PK");
    EXPECT_EQ(entries(out), (std::vector<std::string>{"копия с пробелом.zip"}));

    switch_to_fresh_storage();
    const json imported = json_of(
        call("import_archive", {{"path", zip.string()}, {"options", {{"parent", nullptr}}}}));
    EXPECT_EQ(imported["format"], "backup") << imported;
    // The import counts differently from the export: of the five exported nodes one is reported as
    // a note. The same number is held, and held_notes must agree with the report.
    EXPECT_EQ(imported["notes"], 1) << imported;
    EXPECT_EQ(imported["files"], 1) << imported;
    EXPECT_EQ(imported["held"].size(), 1u);
    const json held = json_of(call("held_notes"));
    EXPECT_EQ(held.size(), 1u) << held;
}

TEST_F(TransferCommands, FailedBackupKeepsTheEarlierFileAndLeavesNoTemporary) {
    const fs::path out = dir_ / "out";
    fs::create_directory(out);
    const fs::path zip = out / "b.zip";
    write_file(zip, "earlier archive");
    // An unknown root and a root that is a plain note are both refused, and the archive already at
    // the target must survive both.
    EXPECT_EQ(failure_of(call("export_backup",
                              {{"path", zip.string()}, {"includeFiles", true}, {"root", "nope"}})),
              "not found: nope");
    EXPECT_EQ(failure_of(call("export_backup",
                              {{"path", zip.string()}, {"includeFiles", true}, {"root", note}})),
              "only a workspace or a category can be exported as a whole");
    EXPECT_EQ(read_file(zip), "earlier archive");

    // The rename at the end fails over a folder that holds something.
    const fs::path folder = out / "folder.zip";
    // The entry inside matters: an empty folder could be replaced on some systems, one with
    // content can't.
    fs::create_directories(folder / "inside");
    EXPECT_NE(
        failure_of(call("export_backup", {{"path", folder.string()}, {"includeFiles", true}})), "");
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    // The parent folder doesn't exist. It isn't created either, as the list of entries below
    // shows.
    EXPECT_NE(failure_of(call("export_backup", {{"path", (out / "missing" / "b.zip").string()},
                                                {"includeFiles", false}})),
              "");
    EXPECT_EQ(entries(out), (std::vector<std::string>{"b.zip", "folder.zip"}));
}

TEST_F(TransferCommands, MarkdownExportsAnswerWhatTheyWrote) {
    const fs::path out = dir_ / "out";
    fs::create_directory(out);
    const json tree = json_of(call(
        "export_markdown", {{"dir", out.string()}, {"includeFiles", true}, {"root", category}}));
    // The command picks the folder's name itself and reports it, so the test checks only that it
    // lies directly in the chosen folder.
    const fs::path made = tree["path"].get<std::string>();
    EXPECT_EQ(made.parent_path(), out);
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(tree["files"], 1);

    const fs::path one = out / "план.md";
    const json single = json_of(call(
        "export_note_markdown", {{"id", note}, {"path", one.string()}, {"includeFiles", false}}));
    EXPECT_EQ(single["notes"], 1);
    EXPECT_NE(read_file(one).find("Снимок"), std::string::npos);
    // The category exists, but this command exports notes only and reports other nodes as not
    // found. No file may appear at the path.
    EXPECT_EQ(failure_of(call(
                  "export_note_markdown",
                  {{"id", category}, {"path", (out / "c.md").string()}, {"includeFiles", false}})),
              "not found: " + category);
    EXPECT_FALSE(fs::exists(out / "c.md"));
}

TEST_F(TransferCommands, ImportAnswersItsReportOrItsRefusal) {
    const fs::path empty = dir_ / "empty";
    fs::create_directory(empty);
    // A folder with nothing in it is a valid import with zero counts, not an error.
    const json report =
        json_of(call("import_archive", {{"path", empty.string()}, {"options", json::object()}}));
    EXPECT_EQ(report["format"], "markdown-folder");
    EXPECT_EQ(report["notes"], 0);
    EXPECT_EQ(report["files"], 0);

    const fs::path pdf = dir_ / "paper.pdf";
    write_file(pdf, "%PDF-1.4");
    EXPECT_EQ(
        failure_of(call("import_archive", {{"path", pdf.string()}, {"options", json::object()}})),
        "unsupported file: choose a .zip archive, a folder or a .md file");

    const fs::path md = dir_ / "Заметка.md";
    write_file(md, "# Заголовок\n\nтекст");
    // A single note file goes under the category given as parent; the format needs no archive or
    // folder.
    const json one = json_of(
        call("import_archive", {{"path", md.string()}, {"options", {{"parent", category}}}}));
    EXPECT_EQ(one["notes"], 1);
    // An empty options object is accepted above, but the key itself must be there.
    EXPECT_EQ(failure_of(call("import_archive", {{"path", md.string()}})),
              "invalid args `options` for command `import_archive`: command import_archive "
              "missing required key options");
}

TEST_F(TransferCommands, RenamePlanApplyAndUndo) {
    EXPECT_EQ(json_of(call("rename_plan", {{"ids", json::array()}})),
              json({{"items", json::array()}, {"skipped", json::array()}}));
    // Of the three ids only the file gives an item. The note and the category are not reported as
    // skipped either.
    const json plan = json_of(call("rename_plan", {{"ids", {file, note, category}}}));
    ASSERT_EQ(plan["items"].size(), 1u) << plan;
    EXPECT_TRUE(plan["skipped"].empty());
    // The new name is built from the title of the note that shows the file, a two-digit number and
    // the old extension: "План", 01 and ".png".
    EXPECT_EQ(plan["items"][0]["new"], "План_01.png");

    EXPECT_EQ(failure_of(call("rename_apply", {{"items", plan["items"]}})),
              "invalid args `alts` for command `rename_apply`: command rename_apply missing "
              "required key alts");
    // The call refused for its missing key must not have renamed anything.
    EXPECT_EQ(must(db().get(file))->node.name, "IMG_0001.png");
    json six_keys_short = plan["items"];
    // Items must come back as the plan gave them: one without its "notes" key is refused.
    six_keys_short[0].erase("notes");
    EXPECT_NE(failure_of(call("rename_apply", {{"items", six_keys_short}, {"alts", true}})), "");

    // One file is renamed and one note rewritten, because alts is true and the note's alt text
    // held the old name.
    EXPECT_EQ(json_of(call("rename_apply", {{"items", plan["items"]}, {"alts", true}})),
              json({{"files", 1}, {"notes", 1}}));
    EXPECT_EQ(must(db().get(file))->node.name, "План_01.png");
    EXPECT_NE(must(db().get(note))->node.content->find("![План_01.png]"), std::string::npos);
    // Undo takes the same items as apply, with old and new not swapped by the caller.
    EXPECT_EQ(json_of(call("rename_undo", {{"items", plan["items"]}, {"alts", true}}))["files"], 1);
    EXPECT_EQ(must(db().get(file))->node.name, "IMG_0001.png");
    EXPECT_EQ(json_of(call("rename_apply", {{"items", json::array()}, {"alts", false}})),
              json({{"files", 0}, {"notes", 0}}));
}
