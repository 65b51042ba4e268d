/*
 * Exports small databases as zip backups and reads the archives back, through vt::Archive and also
 * through the zipinfo program, so that a second reader judges the layout. Each test fills a
 * TestDb, calls export_backup with a destination, a flag for files, an optional subtree root and
 * an optional user id, and then compares the report, the entry order and the JSON. The exporter
 * gets file bytes through the blob_bytes callback. Lookups by entry name throw when the name is
 * absent, which ends the test that asked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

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
using velmar_test::must;
using velmar_test::TempDir;

namespace {

// Returns what the command writes to standard output. The exit status is dropped, so an empty
// string is the sign that the command could not run or printed nothing there.
std::string run_command(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    // fread may return less than a full buffer, so just the n bytes read are appended; zero ends
    // the loop at end of output or on an error.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

vt::Archive open_archive(const fs::path& path) { return must(vt::Archive::open_file(path)); }

// Names come in the archive's own order and are not sorted, so comparing them with a vector also
// fixes the order of the entries.
std::vector<std::string> entry_names(const vt::Archive& archive) {
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < archive.entry_count(); ++i) names.push_back(*archive.name(i));
    return names;
}

// Parsing drops indentation and key order, so this suits checks of values; entry_text serves
// checks of the exact layout.
Json entry_json(const vt::Archive& archive, const std::string& name) {
    for (std::uint64_t i = 0; i < archive.entry_count(); ++i)
        if (*archive.name(i) == name) return Json::parse(*vt::read_zip_entry(archive, i, 1 << 26));
    throw std::runtime_error("no entry " + name);
}

// Gives the unpacked text as stored, for checks such as the indentation or a missing final
// newline.
std::string entry_text(const vt::Archive& archive, const std::string& name) {
    for (std::uint64_t i = 0; i < archive.entry_count(); ++i)
        if (*archive.name(i) == name) return *vt::read_zip_entry(archive, i, 1 << 26);
    throw std::runtime_error("no entry " + name);
}

LocalNode node(std::string id, std::int64_t role, std::optional<std::string> parent,
               std::string name) {
    return velmar_test::make_node(std::move(id), role, std::move(parent), std::move(name));
}

}  // namespace

TEST(BackupArchive, ZipinfoShowsOrderMethodsDatesAndModes) {
    velmar_test::TestDb store;
    velmar_test::put_node(store.db, node("100000000000001", 1, std::nullopt, "W"));
    // The name carries a Windows folder and a character that Windows forbids in names. The entry
    // below shows the result: the folder part is gone and "a?.pdf" has become "a_.pdf", behind the
    // file's number and an underscore.
    auto file =
        store.db.create_resource(std::nullopt, "C:\\scans\\a?.pdf", "application/pdf", "%PDF-1.4");
    ASSERT_TRUE(file.ok());
    TempDir dir;
    const fs::path path = dir / "backup.zip";
    auto report = vt::export_backup(store.db, {path, true, std::nullopt, "u1"},
                                    velmar_test::blob_bytes(store.db));
    ASSERT_TRUE(report.ok()) << report.error().to_string();
    // Here notes counts every node that is not a file, so the lone workspace W makes it 1.
    EXPECT_EQ(report->notes, 1u);
    EXPECT_EQ(report->files, 1u);
    EXPECT_EQ(entry_names(open_archive(path)),
              (std::vector<std::string>{"documents.json", "files/900000000000000001_a_.pdf",
                                        "files_index.json", "manifest.json"}));

    // The single quotes keep the shell from splitting the path or expanding characters in it.
    const std::string info = run_command("zipinfo -v '" + path.string() + "'");
    ASSERT_FALSE(info.empty()) << "zipinfo (Debian package unzip) is missing";
    // Counts the places where the needle occurs in the zipinfo report. One hit per entry is
    // expected, so 4 means that all four entries share the attribute.
    auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (std::size_t at = info.find(needle); at != std::string::npos;
             at = info.find(needle, at + 1))
            ++n;
        return n;
    };
    // The runs of spaces are zipinfo's column padding and must match exactly. 3 deflated and 1
    // stored add up to the four entries.
    EXPECT_EQ(count("compression method:                             deflated"), 3u) << info;
    EXPECT_EQ(count("compression method:                             none (stored)"), 1u) << info;
    // 1980 Jan 1 is the earliest date the DOS format can hold. With it on every entry, the time of
    // the export leaves no trace in the entry headers.
    EXPECT_EQ(count("file last modified on (DOS date/time):          1980 Jan 1 00:00:00"), 4u)
        << info;
    EXPECT_EQ(count("Unix file attributes (100644 octal):            -rw-r--r--"), 4u) << info;
    EXPECT_EQ(count("file system or operating system of origin:      Unix"), 4u) << info;
    EXPECT_LT(info.find("documents.json"), info.find("files/900000000000000001_a_.pdf"));
    EXPECT_LT(info.find("files_index.json"), info.find("manifest.json"));
}

TEST(BackupArchive, JsonEntriesArePrettySortedAndComplete) {
    velmar_test::TestDb store;
    // 1704189600000 ms is 2024-01-02T10:00:00Z, the created_at expected in the manifest.
    velmar_test::FixedClock clock(1704189600000);
    // Three ids start with "local-" and one is plain digits. The export replaces the first kind
    // with numbers from 900000000000000001 upwards and keeps the digits, so the mix exercises both
    // ways.
    LocalNode workspace = node("local-w", 1, std::nullopt, "W");
    LocalNode category = node("200000000000002", 2, "local-w", "C");
    LocalNode note = node("local-n", 3, "200000000000002", "N");
    // The id stands once behind "#" and once as a bare word, because both forms must be rewritten
    // in the text.
    note.node.content = "see #local-w and local-n";
    note.node.content_compiled = "<a href=\"#local-w\">w</a>";
    // Metadata is left out of the rewriting: the "local-w" in it must come back unchanged.
    note.node.metadata = Json{{"z", 1}, {"a", "local-w"}};
    LocalNode file = node("local-f", 4, "local-n", "f.png");
    for (const auto& n : {workspace, category, note, file}) velmar_test::put_node(store.db, n);
    TempDir dir;
    const fs::path path = dir / "b.zip";
    auto report = vt::export_backup(store.db, {path, false, std::nullopt, std::nullopt},
                                    velmar_test::blob_bytes(store.db));
    ASSERT_TRUE(report.ok()) << report.error().to_string();
    auto archive = open_archive(path);
    // With the files flag off there is neither a files/ entry nor files_index.json.
    EXPECT_EQ(entry_names(archive), (std::vector<std::string>{"documents.json", "manifest.json"}));

    Json documents = entry_json(archive, "documents.json");
    // The file node is not listed among the documents, which leaves workspace, category and note,
    // parents before children.
    ASSERT_EQ(documents.size(), 3u);
    EXPECT_EQ(documents[0]["id"], "900000000000000001");
    // The category's own id was numeric and stays, but its parent link must follow the new number
    // of local-w or the tree would break on import.
    EXPECT_EQ(documents[1]["parent_id"], "900000000000000001");
    EXPECT_EQ(documents[2]["id"], "900000000000000002");
    EXPECT_EQ(documents[2]["content"], "see #900000000000000001 and 900000000000000002");
    EXPECT_EQ(documents[2]["content_compiled"], "<a href=\"#900000000000000001\">w</a>");
    EXPECT_EQ(documents[2]["metadata"], (Json{{"a", "local-w"}, {"z", 1}}));
    // Each document carries its full set of keys, empty ones as null, as "accessibility" shows
    // below; a field added to the export changes this count.
    EXPECT_EQ(documents[2].size(), 21u);
    // The raw text is needed here: two spaces of indentation, keys in alphabetical order and no
    // newline after the closing bracket.
    const std::string text = entry_text(archive, "documents.json");
    EXPECT_TRUE(text.starts_with("[\n  {\n    \"access\": 0,\n    \"accessibility\": null,\n"))
        << text;
    EXPECT_FALSE(text.ends_with("\n"));

    Json manifest = entry_json(archive, "manifest.json");
    // local_ids leads from each new number back to the id it replaced. It includes local-f
    // although files are not exported, and total_nodes is likewise 3 documents + 1 file = 4. The
    // user id is empty because neither the options nor the database holds one.
    EXPECT_EQ(manifest, (Json{{"created_at", "2024-01-02T10:00:00Z"},
                              {"generator", "velmar"},
                              {"local_ids",
                               {{"900000000000000001", "local-w"},
                                {"900000000000000002", "local-n"},
                                {"900000000000000003", "local-f"}}},
                              {"options",
                               {{"include_documents", true},
                                {"include_files", false},
                                {"include_metadata", true},
                                {"include_settings", false}}},
                              {"statistics",
                               {{"skipped_files", Json::array()},
                                {"total_documents", 3},
                                {"total_files", 0},
                                {"total_nodes", 4},
                                {"total_size_bytes", 0}}},
                              {"user_id", ""},
                              {"version", "1.1.0"}}));
}

TEST(BackupArchive, EmptyTreesSubtreesAndSkippedFiles) {
    velmar_test::TestDb store;
    TempDir dir;
    // An empty database is no error: the archive still has its three JSON entries, with "[]" for
    // both lists.
    auto empty = vt::export_backup(store.db, {dir / "e.zip", true, std::nullopt, std::nullopt},
                                   velmar_test::blob_bytes(store.db));
    ASSERT_TRUE(empty.ok());
    auto archive = open_archive(dir / "e.zip");
    EXPECT_EQ(entry_names(archive),
              (std::vector<std::string>{"documents.json", "files_index.json", "manifest.json"}));
    EXPECT_EQ(entry_text(archive, "documents.json"), "[]");
    EXPECT_EQ(entry_text(archive, "files_index.json"), "[]");

    velmar_test::put_node(store.db, node("100000000000001", 1, std::nullopt, "W"));
    velmar_test::put_node(store.db, node("100000000000002", 2, "100000000000001", "C"));
    velmar_test::put_node(store.db, node("100000000000003", 3, "100000000000002", "N"));
    velmar_test::put_node(store.db, node("100000000000004", 4, "100000000000003", "no blob.png"));
    // The options of the next export carry no user id, so the manifest has to fall back on this
    // stored one.
    velmar_test::exec_sql(store.db,
                          "INSERT INTO sync_state(key, value) VALUES('user_id', 'stored-user')");
    // Starting at the category leaves out the workspace. C and N count as 2 notes, and the file
    // below N brings total_nodes to 3.
    auto sub = vt::export_backup(store.db, {dir / "s.zip", true, "100000000000002", std::nullopt},
                                 velmar_test::blob_bytes(store.db));
    ASSERT_TRUE(sub.ok()) << sub.error().to_string();
    EXPECT_EQ(sub->notes, 2u);
    // A file whose bytes cannot be had does not fail the backup; it is reported as its name, a
    // colon and the reason.
    EXPECT_EQ(
        sub->skipped,
        (std::vector<std::string>{"no blob.png: the address of the file storage is not set"}));
    auto sub_archive = open_archive(dir / "s.zip");
    Json documents = entry_json(sub_archive, "documents.json");
    // The workspace is not in the archive, so the root of the subtree loses its parent link, while
    // the note below keeps its own.
    EXPECT_TRUE(documents[0]["parent_id"].is_null());
    EXPECT_EQ(documents[1]["parent_id"], "100000000000002");
    Json manifest = entry_json(sub_archive, "manifest.json");
    EXPECT_EQ(manifest["user_id"], "stored-user");
    // The whole report line goes into "name" and "id" stays empty.
    EXPECT_EQ(manifest["statistics"]["skipped_files"],
              Json::array({{{"id", ""},
                            {"name", "no blob.png: the address of the file storage is not set"},
                            {"reason", "not available"}}}));
    EXPECT_EQ(manifest["statistics"]["total_nodes"], 3);

    auto note_root =
        vt::export_backup(store.db, {dir / "n.zip", false, "100000000000003", std::nullopt},
                          velmar_test::blob_bytes(store.db));
    // A note cannot be the root of a backup, and the refusal must come before anything is created
    // at the destination.
    ASSERT_FALSE(note_root.ok());
    EXPECT_FALSE(fs::exists(dir / "n.zip"));
    // Missing parent folders are not created; the system's own error text is passed on.
    auto unwritable = vt::export_backup(
        store.db, {dir / "no" / "such" / "x.zip", false, std::nullopt, std::nullopt},
        velmar_test::blob_bytes(store.db));
    ASSERT_FALSE(unwritable.ok());
    EXPECT_EQ(unwritable.error().to_string(), "No such file or directory");
    // A pipe at the chosen path is refused at once, as the Markdown exports refuse it.
    const fs::path fifo = dir / "pipe.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for writing normally waits for a reader, so an export that tried it would
    // hang here instead of failing.
    auto piped = vt::export_backup(store.db, {fifo, false, std::nullopt, std::nullopt},
                                   velmar_test::blob_bytes(store.db));
    ASSERT_FALSE(piped.ok());
    EXPECT_EQ(piped.error().to_string(), std::string(vt::kNotRegularFile) + ": " + fifo.string());
}
