/*
 * Checks the planning step of an import, which turns a folder, a Markdown archive or a backup into
 * a Plan of items, files and warnings, and then import_path, which carries a source through to a
 * test database. Sources are built on the spot, as temporary folders or as zip bytes in memory,
 * some of them patched so that a name or size lies. A single bad note becomes a warning and the
 * plan goes on, whereas broken backup documents and exceeded limits fail the whole plan. The
 * limits are parameters, so their edges can be tested with small inputs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/db_fixture.hpp"
#include "support/must.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "transfer_internal.hpp"
#include "velmar_core/resource.hpp"

namespace vt = velmar_core::transfer;
namespace fs = std::filesystem;
using velmar_core::model::Json;
using velmar_test::must;
using velmar_test::TempDir;
using velmar_test::write_file;

namespace {

// Keeps the order of the plan, so the comparisons check the order of the items as well as their
// presence.
std::vector<std::string> item_keys(const vt::Plan& plan) {
    std::vector<std::string> out;
    for (const auto& item : plan.items) out.push_back(item.key);
    return out;
}

std::vector<std::string> file_keys(const vt::Plan& plan) {
    std::vector<std::string> out;
    for (const auto& file : plan.files) out.push_back(file.key);
    return out;
}

vt::Plan plan_dir(const fs::path& dir) { return must(vt::plan_from_dir(dir, true)); }

// The archive ends with this call, and the tests then read just what the plan itself holds.
vt::Plan plan_zip(const std::string& bytes) {
    vt::Archive archive = must(vt::Archive::open_memory(bytes));
    return must(vt::plan_from_zip(archive, true));
}

// Gives the error text of whichever step failed, opening or planning, so a test need not know
// which one refuses. "(planned)" marks success.
std::string plan_zip_error(const std::string& bytes,
                           std::uint64_t max_entries = vt::kMaxTreeEntries) {
    auto archive = vt::Archive::open_memory(bytes);
    if (!archive.ok()) return archive.error().to_string();
    auto plan = vt::plan_from_zip(*archive, true, max_entries);
    return plan.ok() ? "(planned)" : plan.error().to_string();
}

}  // namespace

TEST(FolderWalk, SkipsHiddenSystemAndSpecialEntries) {
    TempDir dir;
    const fs::path root = dir / "vault";
    fs::create_directories(root / "a" / ".b");
    fs::create_directories(root / ".git");
    fs::create_directories(root / "__MACOSX");
    fs::create_directories(root / "pics");
    write_file(root / "a" / "n.md", "note");
    write_file(root / "a" / ".b" / "c.md", "never");
    write_file(root / ".git" / "x.md", "never");
    write_file(root / "__MACOSX" / "y.md", "never");
    write_file(root / ".hidden.md", "never");
    write_file(root / "desktop.ini", "never");
    write_file(root / "Thumbs.db", "never");
    // The system names are matched with their exact letter case, so this one is an ordinary file.
    // It sits beside desktop.ini, which needs a file system that tells the two apart.
    write_file(root / "Desktop.ini", "kept");
    write_file(root / "pics" / "p.png", "png");
    write_file(root / "z.md", "top");
    // The link points at a real note, so following it would show up as a second item.
    fs::create_symlink(root / "z.md", root / "link.md");
    // FIFOs with a note and an image extension cover both branches: neither may be opened or
    // listed by name alone.
    ASSERT_EQ(::mkfifo((root / "pipe.md").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((root / "pipe.png").c_str(), 0600), 0);

    vt::Plan plan = plan_dir(root);  // a FIFO read would block here for ever
    EXPECT_EQ(plan.format, "markdown-folder");
    EXPECT_TRUE(plan.markdown);
    EXPECT_FALSE(plan.obsidian);
    // A folder item comes before the notes in it. The folder pics holds no note and gets no item,
    // although its picture is listed as a file.
    EXPECT_EQ(item_keys(plan), (std::vector<std::string>{"dir:a", "file:a/n.md", "file:z.md"}));
    // Directories come off a stack: the last one found is walked first.
    EXPECT_EQ(file_keys(plan), (std::vector<std::string>{"Desktop.ini", "pics/p.png"}));
    EXPECT_TRUE(plan.warnings.empty());
    const auto& png = plan.files[1];
    EXPECT_EQ(png.name, "p.png");
    EXPECT_EQ(png.refs, (std::vector<std::string>{"pics/p.png"}));
    EXPECT_EQ(png.size, 3u);
    // The location is a variant, and std::get throws if a file from a folder is not held as a
    // DiskFile.
    EXPECT_EQ(std::get<vt::DiskFile>(png.location).path, root / "pics" / "p.png");
    EXPECT_GT(png.created, 0);
}

TEST(FolderWalk, NotesOverTheLimitBecomeWarnings) {
    TempDir dir;
    // The hidden .obsidian folder is skipped as content, yet its presence sets the obsidian flag.
    fs::create_directories(dir / "v" / ".obsidian");
    // The limit is inclusive: a note of exactly kMaxNoteBytes is imported, and one byte more gives
    // a warning without stopping the walk.
    write_file(dir / "v" / "ok.md", std::string(vt::kMaxNoteBytes, 'a'));
    write_file(dir / "v" / "big.md", std::string(vt::kMaxNoteBytes + 1, 'a'));
    vt::Plan plan = plan_dir(dir / "v");
    EXPECT_TRUE(plan.obsidian);
    EXPECT_EQ(item_keys(plan), (std::vector<std::string>{"file:ok.md"}));
    EXPECT_EQ(plan.warnings, (std::vector<std::string>{"big.md: too large"}));
}

TEST(FolderWalk, EmptyFolderGivesAnEmptyPlan) {
    TempDir dir;
    vt::Plan plan = plan_dir(dir.path());
    EXPECT_TRUE(plan.items.empty() && plan.files.empty() && plan.warnings.empty());
}

TEST(ZipPlan, MarkdownArchiveNormalisesBackslashesAndSkips) {
    // Once backslashes become slashes the first two entries share one key, and the later one wins.
    // The third value of a member turns compression off. A documents.json below the top level does
    // not make the archive a backup, so it is listed as a plain file.
    vt::Plan plan = plan_zip(velmar_test::zip_bytes({
        {"notes\\a.md", "first"},
        {"notes/a.md", "second"},
        {"notes\\", ""},
        {"__MACOSX/x.md", "no"},
        {"notes\\pic.png", "png", false},
        {"backup/documents.json", "[]"},
        {"vault/.obsidian/app.json", "{}"},
    }));
    EXPECT_EQ(plan.format, "markdown-zip");
    // The flag is set by a nested .obsidian folder too, and its app.json does not appear among the
    // files.
    EXPECT_TRUE(plan.obsidian);
    EXPECT_EQ(item_keys(plan), (std::vector<std::string>{"dir:notes", "file:notes/a.md"}));
    EXPECT_EQ(plan.items[1].node.content, "second");
    // The files do not follow the order of the archive, where pic.png comes first.
    EXPECT_EQ(file_keys(plan),
              (std::vector<std::string>{"backup/documents.json", "notes/pic.png"}));
    EXPECT_EQ(plan.files[1].name, "pic.png");
    EXPECT_EQ(plan.files[1].size, 3u);
}

// Entry names are only keys and node names: nothing here or in execution opens a path by them.
// A ".." piece begins with a dot, so the skip rule drops such entries altogether.
TEST(ZipPlan, HostileEntryNamesStayNames) {
    // The "#" is exchanged for a NUL byte in the finished archive bytes, which puts a NUL inside
    // an entry name.
    std::string bytes =
        velmar_test::with_name_byte(velmar_test::zip_bytes({{"../../evil.md", "up"},
                                                            {"/etc/passwd.md", "abs"},
                                                            {"C:\\x\\..\\y.png", "p"},
                                                            {"C:\\x\\y.png", "p"},
                                                            {"nul#byte.md", "n"}}),
                                    '#', '\0');
    vt::Plan plan = plan_zip(bytes);
    std::vector<std::string> names;
    for (const auto& item : plan.items) names.push_back(item.key + "=" + item.node.name);
    ASSERT_EQ(names.size(), 4u);
    // "/etc/passwd.md" starts with an empty piece before the first slash. It becomes a folder with
    // an empty path and a default name, and etc is the next folder.
    EXPECT_EQ(names[0], "dir:=Без названия");
    EXPECT_EQ(names[1], "dir:/etc=etc");
    EXPECT_EQ(names[2], "file:/etc/passwd.md=passwd");
    // Only the start is compared, which leaves the treatment of the NUL and the rest of the name
    // open.
    EXPECT_TRUE(names[3].starts_with("file:nul")) << names[3];
    EXPECT_EQ(file_keys(plan), (std::vector<std::string>{"C:/x/y.png"}));
    EXPECT_EQ(plan.files[0].name, "y.png");
}

TEST(ZipPlan, UnreadableNoteEntriesBecomeWarnings) {
    // The first entry holds 500 bytes but declares 3. The unpacked data must not outgrow the
    // declared size, and the breach costs just this note, not the import.
    std::string lying = velmar_test::with_declared_size(
        velmar_test::zip_bytes({{"a.md", std::string(500, 'x')}}), 0, 3);
    vt::Plan plan = plan_zip(lying);
    EXPECT_TRUE(plan.items.empty());
    EXPECT_EQ(plan.warnings,
              (std::vector<std::string>{"a.md: an entry in the archive is larger than it claims"}));
}

TEST(BackupPlan, ReadsDocumentsAndTheFileIndex) {
    // Numeric ids are turned into text, and an empty parent_id means no parent. The last three
    // entries are dropped without a warning: role 4 is a file, which comes from the index, one id
    // is empty, and role 7 is not accepted.
    Json documents = Json::array({
        {{"id", 123},
         {"parent_id", 45},
         {"name", std::string(60, 'n')},
         {"role", 3},
         {"user_id", 7}},
        {{"id", "45"}, {"parent_id", ""}, {"name", "w"}, {"role", 1}},
        {{"id", "f"}, {"name", "file"}, {"role", 4}},
        {{"id", ""}, {"name", "no id"}, {"role", 2}},
        {{"id", "9"}, {"name", "odd"}, {"role", 7}},
    });
    // The first entry is complete. The second names a path that the archive lacks and gives a
    // warning. The third has no path and the fourth has no id, and both are dropped silently.
    Json index = Json::array({
        {{"id", 77},
         {"archive_path", "files/77_a.png"},
         {"name", "listed"},
         {"parent_id", 123},
         {"metadata",
          {{"original_path", "C:\\dir\\a.png"},
           {"filetype", "image/png"},
           {"transformed_path", "s.png"}}}},
        {{"id", "78"}, {"archive_path", "files/gone.pdf"}, {"name", "gone.pdf"}},
        {{"id", "79"}, {"name", "no path"}},
        {{"archive_path", "files/77_a.png"}},
    });
    // A documents.json at the top level makes the archive a backup, so notes/x.md is not planned.
    vt::Plan plan = plan_zip(velmar_test::zip_bytes({{"documents.json", documents.dump()},
                                                     {"files/77_a.png", "png", false},
                                                     {"files_index.json", index.dump()},
                                                     {"notes/x.md", "ignored"}}));
    EXPECT_EQ(plan.format, "backup");
    EXPECT_FALSE(plan.markdown);
    // The order of the documents is kept even though the child 123 comes before its parent 45, so
    // whoever carries out the plan cannot rely on parents coming first.
    ASSERT_EQ(item_keys(plan), (std::vector<std::string>{"123", "45"}));
    EXPECT_EQ(plan.items[0].parent, "45");
    EXPECT_EQ(plan.items[0].node.user_id, "7");
    // The name of 60 letters is cut to 50.
    EXPECT_EQ(plan.items[0].node.name, std::string(50, 'n'));
    EXPECT_EQ(plan.items[1].parent, std::nullopt);
    ASSERT_EQ(file_keys(plan), (std::vector<std::string>{"77"}));
    const auto& file = plan.files[0];
    // The last component of original_path wins over the name "listed".
    EXPECT_EQ(file.name, "a.png");
    EXPECT_EQ(file.mime, "image/png");
    // The text of a backup may point at the file in two ways, by the placeholder of its old id or
    // by its stored path, so both are kept as references.
    EXPECT_EQ(file.refs,
              (std::vector<std::string>{velmar_core::resource::placeholder_url("77"), "s.png"}));
    EXPECT_EQ(file.parent, "123");
    EXPECT_EQ(file.size, 3u);
    EXPECT_EQ(plan.warnings,
              (std::vector<std::string>{"gone.pdf: the file is missing from the archive"}));
}

TEST(BackupPlan, RefusesBrokenDocuments) {
    EXPECT_TRUE(plan_zip_error(velmar_test::zip_bytes({{"documents.json", "[1,"}}))
                    .starts_with("documents.json is not valid: "));
    EXPECT_EQ(plan_zip_error(velmar_test::zip_bytes({{"documents.json", "{}"}})),
              "documents.json must be a list");
    // The explicit length 9 keeps the NUL and what follows it. The part before the NUL is valid
    // JSON on its own, so the byte needs its own check.
    EXPECT_EQ(
        plan_zip_error(velmar_test::zip_bytes({{"documents.json", std::string("[]\0<html>", 9)}})),
        "documents.json is not valid: it holds a NUL byte");
    // A numeric name is refused although numeric ids are accepted.
    EXPECT_TRUE(
        plan_zip_error(velmar_test::zip_bytes({{"documents.json", R"([{"id":"1","name":5}])"}}))
            .starts_with("a note in documents.json is not valid: invalid type"));
    EXPECT_TRUE(plan_zip_error(velmar_test::zip_bytes(
                                   {{"documents.json", "[]"}, {"files_index.json", "nope"}}))
                    .starts_with("files_index.json is not valid: "));
    // An index that does not parse is an error, but one that parses to something other than a list
    // counts as holding no files.
    vt::Plan plan =
        plan_zip(velmar_test::zip_bytes({{"documents.json", "[]"}, {"files_index.json", "{}"}}));
    EXPECT_TRUE(plan.files.empty());
    // A folder entry without notes below it yields no item.
    vt::Plan empty = plan_zip(velmar_test::zip_bytes({{"only/", ""}}));
    EXPECT_EQ(empty.format, "markdown-zip");
    EXPECT_TRUE(empty.items.empty() && empty.files.empty());
}

TEST(ImportPath, RecognisesSourcesAndRefusesTheRest) {
    velmar_test::TestDb store;
    TempDir dir;
    // A folder whose name ends in .zip must be taken as a folder, so the kind of the entry is
    // decided before its extension.
    fs::create_directories(dir / "x.zip");
    write_file(dir / "x.zip" / "n.md", "in a folder");
    write_file(dir / "Readme.MD", "---\ntitle: Read me\n---\nhello");
    write_file(dir / "old.zip", "not an archive");
    write_file(dir / "a.pdf", "%PDF");
    write_file(dir / "big.md", std::string(vt::kMaxNoteBytes + 1, 'b'));
    // The extension says note, but a FIFO is no regular file; it has to be refused before a read,
    // which would block.
    ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
    velmar_test::write_zip(dir / "Notes.ZIP", {{"z.md", "zipped"}});

    // Runs the whole import into the shared database and returns the format, or the error text
    // when it is refused.
    auto run = [&](const std::string& name) {
        auto report = vt::import_path(store.db, (dir / name).string(), {});
        return report.ok() ? report->format : report.error().to_string();
    };
    EXPECT_EQ(run("x.zip"), "markdown-folder");
    EXPECT_EQ(run("Readme.MD"), "markdown-file");
    EXPECT_EQ(run("Notes.ZIP"), "markdown-zip");
    EXPECT_EQ(run("old.zip"), "zip: Not a zip archive");
    EXPECT_EQ(run("a.pdf"), "unsupported file: choose a .zip archive, a folder or a .md file");
    EXPECT_EQ(run("pipe.md"), "unsupported file: choose a .zip archive, a folder or a .md file");
    EXPECT_EQ(run("big.md"), "the file is too large");
    EXPECT_EQ(run("missing"), "No such file or directory");

    // The three imports that succeed leave one note each and the refused ones leave nothing. "Read
    // me" comes from the front matter title, not from the file name.
    auto notes = store.db.list_visible();
    ASSERT_TRUE(notes.ok());
    std::vector<std::string> names;
    for (const auto& n : *notes) names.push_back(n.node.name);
    // Sorted because the listing order is not under test; in byte order the capital R comes first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Read me", "n", "z"}));
}

TEST(ImportPath, ChecksTheDestinationFirst) {
    velmar_test::TestDb store;
    TempDir dir;
    write_file(dir / "n.md", "x");
    auto file = store.db.create_resource(std::nullopt, "f.png", "image/png", "png");
    ASSERT_TRUE(file.ok());
    vt::ImportOptions options;
    // The first id does not exist; the second does but belongs to a file, which cannot hold notes.
    // Both must give the same error.
    for (std::string parent : {std::string("nope"), file->node.id}) {
        options.parent = parent;
        auto report = vt::import_path(store.db, (dir / "n.md").string(), options);
        ASSERT_FALSE(report.ok());
        EXPECT_EQ(report.error().to_string(), "the chosen destination no longer exists");
    }
}

TEST(ImportOptions, ReadsObjectsAndArrays) {
    // The unknown key x is ignored, and a field that is not given keeps its default, as
    // preserve_timestamps shows.
    auto object =
        vt::ImportOptions::deserialize(Json{{"parent", "p"}, {"skip_existing", false}, {"x", 1}});
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(object->parent, "p");
    EXPECT_FALSE(object->skip_existing);
    EXPECT_TRUE(object->preserve_timestamps);
    // In array form the fields go by position: the third is preserve_timestamps, and what is left
    // out at the end keeps its default. An array of five is refused below.
    auto array = vt::ImportOptions::deserialize(Json::array({nullptr, true, false}));
    ASSERT_TRUE(array.ok());
    EXPECT_FALSE(array->preserve_timestamps);
    EXPECT_TRUE(array->extract_front_matter);
    EXPECT_FALSE(
        vt::ImportOptions::deserialize(Json::array({nullptr, true, true, true, true})).ok());
    EXPECT_FALSE(vt::ImportOptions::deserialize(Json{{"parent", 5}}).ok());
    EXPECT_FALSE(vt::ImportOptions::deserialize(Json{{"skip_existing", "yes"}}).ok());
    EXPECT_FALSE(vt::ImportOptions::deserialize(Json("x")).ok());
}

// The entry limits at their edge, on small trees: folders count, and what is skipped, a link or
// a FIFO does not.
TEST(EntryLimits, AFolderHoldsTheLimitAndNotOneEntryMore) {
    TempDir dir;
    const fs::path root = dir / "notes";
    fs::create_directories(root / ".git" / "objects");
    write_file(root / ".git" / "HEAD", "ref");
    write_file(root / "__MACOSX" / "._a.md", "x");
    fs::create_directories(root / "pics");
    fs::create_symlink(root / "pics", root / "link");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    write_file(root / "a.md", "a");
    write_file(root / "pics" / "p.png", "png");
    write_file(root / "pics" / "q.png", "png");
    constexpr std::uint64_t kLimit = 4;  // pics, a.md, p.png, q.png
    auto at_limit = vt::plan_from_dir(root, true, kLimit);
    ASSERT_TRUE(at_limit.ok()) << at_limit.error().to_string();
    // a.md is a note and becomes an item, so two files remain, although four entries were counted.
    EXPECT_EQ(at_limit->files.size(), 2u);

    // The fifth counted entry fails the whole plan instead of being left out.
    write_file(root / "pics" / "r.png", "png");
    auto over = vt::plan_from_dir(root, true, kLimit);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().to_string(), "the folder has too many files");
}

TEST(EntryLimits, AnArchiveHoldsTheLimitAndNotOneEntryMore) {
    std::vector<velmar_test::ZipMember> members{{"d/", ""}, {"d/a.md", "a"}, {"__MACOSX/x", "x"}};
    // Every entry counts here, folders and skipped names included.
    EXPECT_EQ(plan_zip_error(velmar_test::zip_bytes(members), 3), "(planned)");
    // An empty folder is enough to pass the limit of three.
    members.push_back({"e/", ""});
    EXPECT_EQ(plan_zip_error(velmar_test::zip_bytes(members), 3),
              "the archive has too many entries");
}

// The budget is judged from the sizes the entries declare, before any entry is read.
TEST(UnpackBudget, RefusesArchivesThatUnpackBeyondTheTotalOrTheRatio) {
    // A total of 10 MiB, a floor of 1 MiB below which the ratio is not judged, and a highest ratio
    // of 200 to 1.
    const vt::UnpackBudget budget{10u << 20, 1u << 20, 200};
    struct Case {
        const char* what;
        std::size_t bytes;
        bool deflate;
        const char* expected;
    };
    // Stored data has a ratio of about one, so only the total can stop it. Zeros deflate at
    // roughly a thousand to one: 512 KiB of them pass because they are under the floor, while 2
    // MiB are refused for the ratio although they are far below the total.
    const Case cases[] = {
        {"stored, within the total", 9u << 20, false, "(planned)"},
        {"stored, over the total", 11u << 20, false,
         "Архив распаковывается в слишком большой объём (11 МБ): импорт остановлен, ничего не "
         "добавлено"},
        {"zeros under the ratio floor", 1u << 19, true, "(planned)"},
        {"zeros over the ratio floor", 2u << 20, true,
         "Архив сжат подозрительно сильно, как архив-бомба: импорт остановлен, ничего не "
         "добавлено"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The small note stands beside the large entry, so the sums over the archive are judged,
        // and a refusal stops the note as well.
        std::string zip = velmar_test::zip_bytes(
            {{"a.md", "a"}, {"z.bin", std::string(c.bytes, '\0'), c.deflate}});
        vt::Archive archive = must(vt::Archive::open_memory(zip));
        auto plan = vt::plan_from_zip(archive, true, vt::kMaxTreeEntries, budget);
        EXPECT_EQ(plan.ok() ? "(planned)" : plan.error().to_string(), c.expected);
    }
}
