/*
 * Exports one prepared tree as Markdown, first as whole folders with export_markdown and then as
 * single notes with export_note_markdown, and compares the files on disk with the expected names
 * and text. ExportStore supplies the tree, with names that clash or are unfit for a file system
 * and with links of two kinds: public addresses and placeholders. File bytes reach the exporter
 * through a callback, either blob_bytes or one that fails, so the tests decide which downloads
 * work. The links written into the notes must agree with the places where the files were copied.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/blob_bytes.hpp"
#include "support/db_fixture.hpp"
#include "support/must.hpp"
#include "support/temp_dir.hpp"
#include "transfer_internal.hpp"
#include "velmar_core/resource.hpp"

namespace vt = velmar_core::transfer;
namespace fs = std::filesystem;
using velmar_core::model::Json;
using velmar_core::model::LocalNode;
using velmar_core::resource::placeholder_url;
using velmar_test::must;
using velmar_test::TempDir;

namespace {

// Every entry below `root`, folders with a final "/", sorted.
std::vector<std::string> listing(const fs::path& root) {
    // Directory iteration has no fixed order, hence the sort. It goes by byte value: "Plan.md"
    // precedes "Plan/" because "." is one below "/", and capitals come before "_" and small
    // letters.
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(entry.path(), root).string();
        out.push_back(entry.is_directory() ? relative + "/" : relative);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A fresh database per test, filled in the constructor, so that one test's extra nodes cannot
// reach another. The ids are fixed because the tests address nodes by them.
struct ExportStore {
    velmar_test::TestDb store;
    // The clock supplies the date in the export folder's name, 2024-01-02. The times inside the
    // notes come from the nodes themselves and stay at 1970.
    velmar_test::FixedClock clock{1704189600000};

    LocalNode put(std::string id, std::int64_t role, std::optional<std::string> parent,
                  std::string name, std::optional<std::string> content = std::nullopt) {
        LocalNode n =
            velmar_test::make_node(std::move(id), role, std::move(parent), std::move(name));
        n.node.content = std::move(content);
        velmar_test::put_node(store.db, n);
        return n;
    }

    ExportStore() {
        must(store.db.set_storage_base(std::string("https://h/velmar/")));
        put("100000000000001", 1, std::nullopt, "W");
        // One category and two notes under W compete for nearly the same name. The folder Plan and
        // the file Plan.md can stand together, but "plan" differs from "Plan" just by case and
        // must become "plan (2).md".
        put("100000000000002", 2, "100000000000001", "Plan");
        put("100000000000003", 3, "100000000000001", "Plan", "top");
        put("100000000000004", 3, "100000000000001", "plan", "second");
        // A name that already ends in .md still gets the extension, giving a.md.md.
        put("100000000000005", 3, std::nullopt, "a.md");
        // Nothing usable remains of a name made of dots, so it turns into "untitled", as does the
        // category ". .. ." below.
        put("100000000000006", 3, std::nullopt, "...");
        // One link uses the public address with a title, the other a placeholder for a file
        // without such an address. The trailing spaces and blank lines must shrink to one newline
        // in the export.
        put("100000000000007", 3, "100000000000002", "Deep",
            "![p](https://h/velmar/7/s.png \"title\") ![q](" + placeholder_url("local-doc") +
                ")  \n\n");
        put("100000000000008", 3, "100000000000003", "Child of a note");
        put("100000000000009", 2, std::nullopt, ". .. .");
        // Taken literally, this name would lead out of the export folder. It has to end up inside
        // as "_escape".
        put("100000000000010", 2, std::nullopt, "../escape");
        LocalNode pic = velmar_test::make_node("200000000000001", 4, std::nullopt, "My pic.png");
        pic.node.user_id = "7";
        pic.node.metadata =
            Json{{"transformed_path", "s.png"}, {"original_path", "C:\\pics\\My pic.png"}};
        velmar_test::put_node(store.db, pic);
        put("local-doc", 4, std::nullopt, "doc.pdf");
        // These bytes are what the blob_bytes callback hands to the exporter.
        must(store.db.put_blob("200000000000001", "png"));
        must(store.db.put_blob("local-doc", "pdf"));
    }
};

}  // namespace

TEST(MarkdownExport, WritesTheTreeWithUniqueNamesAndRelativeLinks) {
    ExportStore s;
    TempDir dir;
    // The destination folder "out" does not exist yet and is created by the export.
    vt::ExportReport report = must(vt::export_markdown(
        s.store.db, {dir / "out", true, std::nullopt}, velmar_test::blob_bytes(s.store.db)));
    const fs::path root = dir / "out" / "Velmar 2024-01-02";
    EXPECT_EQ(report.path, root.string());
    // The five are Plan, plan, a.md, "..." and Deep; folders do not count here.
    EXPECT_EQ(report.notes, 5u);  // not the note below a note
    EXPECT_EQ(report.files, 2u);
    // Folders without notes are still written, as _escape/ and untitled/ show, and copied files
    // share one _files folder at the top.
    EXPECT_EQ(listing(dir / "out"),
              (std::vector<std::string>{
                  "Velmar 2024-01-02/", "Velmar 2024-01-02/W/", "Velmar 2024-01-02/W/Plan.md",
                  "Velmar 2024-01-02/W/Plan/", "Velmar 2024-01-02/W/Plan/Deep.md",
                  "Velmar 2024-01-02/W/plan (2).md", "Velmar 2024-01-02/_escape/",
                  "Velmar 2024-01-02/_files/", "Velmar 2024-01-02/_files/My pic.png",
                  "Velmar 2024-01-02/_files/doc.pdf", "Velmar 2024-01-02/a.md.md",
                  "Velmar 2024-01-02/untitled.md", "Velmar 2024-01-02/untitled/"}));
    // Deep.md lies two folders below the root, so its links climb with "../../" to reach _files.
    // The space in the file name becomes %20 and the picture's title survives.
    EXPECT_EQ(
        velmar_test::read_file(root / "W" / "Plan" / "Deep.md"),
        "---\ntitle: Deep\ncreated: 1970-01-01T00:00:01Z\nupdated: 1970-01-01T00:00:01Z\n---\n\n"
        "![p](../../_files/My%20pic.png \"title\") ![q](../../_files/doc.pdf)\n");
    EXPECT_EQ(velmar_test::read_file(root / "W" / "plan (2).md"),
              "---\ntitle: plan\ncreated: 1970-01-01T00:00:01Z\nupdated: "
              "1970-01-01T00:00:01Z\n---\n\nsecond\n");
    EXPECT_EQ(velmar_test::read_file(root / "_files" / "My pic.png"), "png");
    struct stat info;
    ASSERT_EQ(::stat((root / "a.md.md").c_str(), &info), 0);
    // The file's modification time is set from the note, 1 second after the epoch as in its front
    // matter.
    EXPECT_EQ(info.st_mtim.tv_sec, 1);

    // A second export on the same date must not write into the first folder, so it gets "(2)".
    // Without files there is no _files folder and the public address stays in the text.
    vt::ExportReport second = must(vt::export_markdown(
        s.store.db, {dir / "out", false, std::nullopt}, velmar_test::blob_bytes(s.store.db)));
    EXPECT_EQ(second.path, (dir / "out" / "Velmar 2024-01-02 (2)").string());
    EXPECT_FALSE(fs::exists(dir / "out" / "Velmar 2024-01-02 (2)" / "_files"));
    EXPECT_NE(
        velmar_test::read_file(dir / "out" / "Velmar 2024-01-02 (2)" / "W" / "Plan" / "Deep.md")
            .find("](https://h/velmar/7/s.png"),
        std::string::npos);
}

TEST(MarkdownExport, SubtreesAndFailedDownloads) {
    ExportStore s;
    TempDir dir;
    // Fails every download although the blobs exist in the database, which shows that the exporter
    // gets bytes through the callback alone.
    auto failing = [](const std::string&) -> velmar_core::Result<std::string> {
        return velmar_core::error::Error::file_unavailable("file is too large");
    };
    // Failed downloads leave the export itself successful. They are listed as skipped, and _files
    // is not created when nothing was copied.
    vt::ExportReport report =
        must(vt::export_markdown(s.store.db, {dir / "all", true, std::nullopt}, failing));
    EXPECT_EQ(report.files, 0u);
    EXPECT_FALSE(fs::exists(dir / "all" / "Velmar 2024-01-02" / "_files"));
    EXPECT_EQ(report.skipped,
              (std::vector<std::string>{"My pic.png: file is not available: file is too large",
                                        "doc.pdf: file is not available: file is too large"}));
    // With a root given, the folder takes the root's name, W, directly inside the destination,
    // without the dated folder around it.
    must(vt::export_markdown(s.store.db, {dir.path(), true, "100000000000001"}, failing));
    EXPECT_EQ(listing(dir / "W"),
              (std::vector<std::string>{"Plan.md", "Plan/", "Plan/Deep.md", "plan (2).md"}));

    auto note_root =
        vt::export_markdown(s.store.db, {dir.path(), false, "100000000000003"}, failing);
    // 100000000000003 is a note, and a note cannot be exported as a tree.
    ASSERT_FALSE(note_root.ok());
    EXPECT_EQ(note_root.error().to_string(),
              "only a workspace or a category can be exported as a whole");
}

TEST(NoteExport, CopiesTheNotesFilesBesideIt) {
    ExportStore s;
    // The first 15 digits of the long id are exactly the short id, and both files are called
    // a.png, so a careless prefix match would take the wrong one.
    const std::string short_id = "300000000000001", long_id = "3000000000000012";
    s.put(short_id, 4, std::nullopt, "a.png");
    s.put(long_id, 4, std::nullopt, "a.png");
    // This file hangs below the note but no link mentions it; it must be copied all the same when
    // files are asked for.
    s.put("300000000000005", 4, "100000000000007", "unmentioned.txt");
    // Each blob contains its own id, so the content of a copied a.png tells which of the two was
    // taken.
    for (const auto& id : {short_id, long_id, std::string("300000000000005")})
        must(s.store.db.put_blob(id, id));
    must(s.store.db.rewrite_note(
        "100000000000007",
        std::string("![x](" + placeholder_url(long_id) + ") ![p](https://h/velmar/7/s.png)"),
        std::nullopt));
    TempDir dir;
    vt::ExportReport report =
        must(vt::export_note_markdown(s.store.db, {"100000000000007", dir / "My Plan.md", true},
                                      velmar_test::blob_bytes(s.store.db)));
    EXPECT_EQ(report.notes, 1u);
    // The three are the linked long-id file, the picture found by its public address and the
    // unmentioned child.
    EXPECT_EQ(report.files, 3u);
    // The placeholder of the 15-digit file begins that of the 16-digit one: only the latter is
    // used.
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{"My Plan.md", "My Plan_files/", "My Plan_files/My pic.png",
                                        "My Plan_files/a.png", "My Plan_files/unmentioned.txt"}));
    EXPECT_EQ(velmar_test::read_file(dir / "My Plan_files" / "a.png"), long_id);
    const std::string text = velmar_test::read_file(dir / "My Plan.md");
    // The links are relative to the note and encode the space in "My Plan_files" as %20.
    EXPECT_NE(text.find("![x](My%20Plan_files/a.png) ![p](My%20Plan_files/My%20pic.png)\n"),
              std::string::npos)
        << text;

    auto folder = vt::export_note_markdown(s.store.db, {"100000000000002", dir / "c.md", false},
                                           velmar_test::blob_bytes(s.store.db));
    // The id exists but belongs to a category, which this export answers with "not found".
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().to_string(), "not found: 100000000000002");

    // A pipe at the chosen path is refused at once, whether or not anyone reads it.
    const fs::path fifo = dir / "pipe.md";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (bool reading : {false, true}) {
        // O_NONBLOCK lets the reading end open without waiting for a writer. With a reader
        // present, opening the pipe for writing would succeed, so the refusal has to rest on the
        // file type, not on a failed open.
        const int reader = reading ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        auto piped = vt::export_note_markdown(s.store.db, {"100000000000007", fifo, false},
                                              velmar_test::blob_bytes(s.store.db));
        ASSERT_FALSE(piped.ok());
        EXPECT_EQ(piped.error().to_string(),
                  std::string(vt::kNotRegularFile) + ": " + fifo.string());
        if (reader >= 0) ::close(reader);
    }
}

// Without files a picture must still show outside the app: no placeholder address is left.
TEST(NoteExport, WithoutFilesPicturesKeepAnAddressThatWorks) {
    ExportStore s;
    // The attached file has a blob but the note's text does not point to it, so with the files
    // flag off it must stay behind.
    s.put("300000000000001", 4, "100000000000005", "attached.txt");
    must(s.store.db.put_blob("300000000000001", "txt"));
    must(s.store.db.rewrite_note("100000000000005",
                                 "![p](" + placeholder_url("200000000000001") + ") ![d](" +
                                     placeholder_url("local-doc") + ")",
                                 std::nullopt));
    TempDir dir;
    vt::ExportReport plain = must(vt::export_note_markdown(
        s.store.db, {"100000000000005", dir / "b.md", false}, velmar_test::blob_bytes(s.store.db)));
    // The stored picture keeps its public address; the one only this computer holds is copied.
    EXPECT_EQ(plain.files, 1u);
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{"b.md", "b_files/", "b_files/doc.pdf"}));
    const std::string text = velmar_test::read_file(dir / "b.md");
    EXPECT_NE(text.find("![p](https://h/velmar/7/s.png) ![d](b_files/doc.pdf)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(velmar_core::resource::PLACEHOLDER_PREFIX), std::string::npos) << text;
}

TEST(NoteExport, SameNamedFilesGetNumbers) {
    ExportStore s;
    s.put("400000000000001", 4, "100000000000005", "a.png");
    s.put("400000000000002", 4, "100000000000005", "a.png");
    must(s.store.db.put_blob("400000000000001", "1"));
    must(s.store.db.put_blob("400000000000002", "2"));
    TempDir dir;
    must(vt::export_note_markdown(s.store.db, {"100000000000005", dir / "n.md", true},
                                  velmar_test::blob_bytes(s.store.db)));
    // The number goes before the extension, and "a (2).png" sorts first because a space is lower
    // than a dot.
    EXPECT_EQ(listing(dir / "n_files"), (std::vector<std::string>{"a (2).png", "a.png"}));
}
