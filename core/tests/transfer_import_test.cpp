/*
 * Drives imports end to end and checks what they leave in a test database: nodes, blobs, holds,
 * activity log and search table. Some tests call import_path on an archive or folder; others build
 * a Plan, by hand or with plan_from_dir and plan_from_zip, and pass it to execute, so that files,
 * sizes or free space can change between planning and writing. Backup tests export first and alter
 * the store afterwards, since the import is judged against the ids recorded in the archive. An
 * import that returns an error must leave the earlier content unchanged, so those tests look at
 * the tables after the failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "support/blob_bytes.hpp"
#include "support/db_fixture.hpp"
#include "support/must.hpp"
#include "support/small_stack.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "transfer_internal.hpp"
#include "velmar_core/disk_space.hpp"
#include "velmar_core/resource.hpp"

namespace vt = velmar_core::transfer;
namespace fs = std::filesystem;
using velmar_core::model::Json;
using velmar_core::model::LocalNode;
using velmar_core::model::NewNode;
using velmar_test::Db;
using velmar_test::must;
using velmar_test::TempDir;

namespace {

// Returns the node as the database stored it, so that callers can use the id it was given in the
// parents and links of nodes they create next. Arguments left out stay unset rather than empty.
LocalNode create(const Db& db, std::string name, std::int64_t role,
                 std::optional<std::string> parent,
                 std::optional<std::string> content = std::nullopt,
                 std::optional<std::string> tags = std::nullopt) {
    NewNode fresh;
    fresh.name = std::move(name);
    fresh.role = role;
    fresh.parent_id = std::move(parent);
    fresh.content = std::move(content);
    fresh.tags = std::move(tags);
    return must(db.create_node(fresh));
}

// Each node's chain of names from the top, the identity that survives an import; files by name,
// since a file without a parent lands under the first note that shows it.
std::map<std::string, LocalNode> by_path(const std::vector<LocalNode>& nodes) {
    // A first pass indexes the nodes by id, because a parent may come after its child in the list.
    // The pointers lead into the caller's vector, which outlives this call.
    std::map<std::string, const LocalNode*> by_id;
    for (const auto& n : nodes) by_id[n.node.id] = &n;
    std::map<std::string, LocalNode> out;
    for (const auto& n : nodes) {
        std::string path = n.node.name;
        // The prefix keeps a file apart from a note of the same name. Two files with one name
        // would overwrite each other here, so a test that compares files through this map needs
        // distinct file names.
        if (n.node.role == 4) {
            out["file:" + path] = n;
            continue;
        }
        // Climbs until a node has no parent or its parent is not in the list, putting each name in
        // front: "Заметка один", then "Категория/Заметка один", then "Рабочее
        // пространство/Категория/Заметка один". Parents that loop would keep it climbing forever,
        // so it is fit for proper trees alone.
        for (auto parent = n.node.parent_id; parent && by_id.count(*parent);
             parent = by_id[*parent]->node.parent_id)
            path = by_id[*parent]->node.name + "/" + path;
        out[path] = n;
    }
    return out;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that itself contains `from` is
    // not replaced again. An empty `from` would match at every step and never finish.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The helpers here pass the database as const, while an import writes to it. Casting that away is
// defined as long as the Db object itself was not declared const, as with the local TestDb
// variables of these tests.
vt::ImportReport import(const Db& db, const fs::path& path, vt::ImportOptions options = {}) {
    return must(vt::import_path(const_cast<Db&>(db), path.string(), options));
}

// Imports the archive again, which must skip `skipped` nodes and bring back just one: that one.
LocalNode the_one_brought_back(const Db& db, const fs::path& archive, std::uint64_t skipped) {
    vt::ImportReport report = import(db, archive);
    EXPECT_EQ(report.skipped_existing, skipped);
    // EXPECT notes a failure and goes on, and ASSERT cannot be used in a function that returns a
    // value. The throw below therefore ends the test before held[0] could read past an empty list.
    EXPECT_EQ(report.held.size(), 1u);
    if (report.held.size() != 1) throw std::runtime_error("not one node brought back");
    auto back = must(db.get(report.held[0]));
    if (!back) throw std::runtime_error("the node brought back is not there");
    return *back;
}

}  // namespace

// Carries two folders, two notes and two files through a backup into an empty database. The ids
// differ on the two sides, so nodes are matched by path, and note texts are compared after the old
// ids in them are exchanged for the new ones.
TEST(BackupRoundTrip, AnEmptyDatabaseGetsTheSameTree) {
    velmar_test::TestDb source;
    LocalNode workspace = create(source.db, "Рабочее пространство", 1, std::nullopt);
    LocalNode category = create(source.db, "Категория", 2, workspace.node.id);
    // The length is given because the bytes include a zero: built from the literal alone, the
    // string would end after 4 of its 6 bytes. The picture has no parent, which the check on where
    // it lands relies on.
    LocalNode photo = must(source.db.create_resource(std::nullopt, "фото отпуска.png", "image/png",
                                                     std::string("\x89PNG\0\1", 6)));
    // Created before the note that links to it, since that note's text needs this id. The body
    // opens with lines that look like front matter, and the comparison below expects them back as
    // part of the text.
    LocalNode second = create(source.db, "Second", 3, workspace.node.id,
                              "---\ntitle: kept as text\n---\nbody", "x");
    // Holds both kinds of reference that have to follow the new ids, a "#id" link and a picture
    // placeholder. The wiki link must come back as typed: a backup's text changes in its ids and
    // nowhere else.
    LocalNode first = create(source.db, "Заметка один", 3, category.node.id,
                             "See #" + second.node.id + " and ![p](" +
                                 velmar_core::resource::placeholder_url(photo.node.id) +
                                 ")\n[[not a wiki link here]]",
                             "tag one,тег");
    LocalNode pdf =
        must(source.db.create_resource(first.node.id, "report.pdf", "application/pdf", "%PDF"));
    ASSERT_TRUE(
        source.db.rewrite_note(second.node.id, std::nullopt, std::string("<p>html</p>")).ok());

    TempDir dir;
    vt::ExportReport exported = must(vt::export_backup(
        source.db, {dir / "b.zip", true, std::nullopt, "u"}, velmar_test::blob_bytes(source.db)));
    EXPECT_EQ(exported.files, 2u);

    velmar_test::TestDb target;
    vt::ImportReport report = import(target.db, dir / "b.zip");
    EXPECT_EQ(report.format, "backup");
    EXPECT_EQ(report.notes, 2u);
    EXPECT_EQ(report.folders, 2u);
    EXPECT_EQ(report.files, 2u);
    EXPECT_EQ(report.skipped_existing, 0u);
    EXPECT_EQ(report.warnings, std::vector<std::string>{});

    auto before = by_path(must(source.db.list_visible()));
    auto after = by_path(must(target.db.list_visible()));
    ASSERT_EQ(before.size(), after.size());
    std::vector<std::pair<std::string, std::string>> renamed;
    // Collects the whole list of old and new ids before any text is compared, because a note can
    // refer to a node that comes later in path order. The ASSERT also makes the at() calls below
    // sure to find their path.
    for (const auto& [path, old] : before) {
        ASSERT_TRUE(after.count(path)) << path;
        renamed.emplace_back(old.node.id, after.at(path).node.id);
    }
    for (const auto& [path, old] : before) {
        const LocalNode& now = after.at(path);
        EXPECT_NE(now.node.id, old.node.id) << path;
        EXPECT_TRUE(now.node.id.starts_with("local-")) << path;
        EXPECT_EQ(now.node.role, old.node.role) << path;
        EXPECT_EQ(now.node.tags, old.node.tags) << path;
        // Files of a backup carry no times of their own: they get the time of the import.
        if (old.node.role != 4)
            EXPECT_EQ(now.node.created_timestamp, old.node.created_timestamp) << path;
        EXPECT_FALSE(now.node.content_compiled) << path;
        EXPECT_EQ(now.node.user_id, "") << path;
        if (old.node.role == 3) {
            // Rebuilds the text the note should now have: the source's content with each old id
            // replaced by the one its node got in the target. Ids that do not occur in the note
            // change nothing.
            std::string expected = old.node.content.value_or("");
            for (const auto& [from, to] : renamed) expected = replace_all(expected, from, to);
            EXPECT_EQ(now.node.content, expected) << path;
        }
        if (old.node.role == 4) {
            EXPECT_EQ(must(target.db.get_blob(now.node.id)), must(source.db.get_blob(old.node.id)))
                << path;
            EXPECT_EQ(now.node.content, old.node.content) << path;
        }
    }
    // The picture has no parent item, so it goes under the first note that shows it.
    EXPECT_EQ(after.at("file:фото отпуска.png").node.parent_id,
              after.at("Рабочее пространство/Категория/Заметка один").node.id);
    // held_ids is compared with a sorted copy of the report's list, so the order in which the
    // import reported the ids does not matter. Of the six nodes imported two are held, as many as
    // there are notes.
    std::vector<std::string> held = must(target.db.held_ids());
    std::vector<std::string> expected_held = report.held;
    std::sort(expected_held.begin(), expected_held.end());
    EXPECT_EQ(held, expected_held);
    EXPECT_EQ(held.size(), 2u);
    EXPECT_EQ(after.at("file:report.pdf").node.parent_id,
              after.at("Рабочее пространство/Категория/Заметка один").node.id);
    (void)pdf;
}

// Imports a backup into the database it came from, three times: with everything still there, with
// one note marked deleted, and with skipping turned off.
TEST(BackupImport, SkipExistingWritesNothingNewInTheSameDatabase) {
    velmar_test::TestDb store;
    velmar_test::put_node(store.db,
                          velmar_test::make_node("100000000000001", 1, std::nullopt, "W"));
    velmar_test::put_node(store.db,
                          velmar_test::make_node("100000000000002", 3, "100000000000001", "N"));
    velmar_test::put_node(store.db,
                          velmar_test::make_node("100000000000003", 3, "100000000000001", "Gone"));
    velmar_test::put_node(store.db,
                          velmar_test::make_node("100000000000004", 4, "100000000000002", "f.png"));
    ASSERT_TRUE(store.db.put_blob("100000000000004", "png").ok());
    TempDir dir;
    must(vt::export_backup(store.db, {dir / "b.zip", true, std::nullopt, std::nullopt},
                           velmar_test::blob_bytes(store.db)));
    // Rows are counted in the log as well as in the nodes, so an import that rewrites a node it
    // already has, leaving the number of nodes as it was, would still show if that were logged.
    const auto nodes_before = velmar_test::query_int(store.db, "SELECT count(*) FROM nodes");
    const auto activity_before = velmar_test::query_int(store.db, "SELECT count(*) FROM activity");

    vt::ImportReport again = import(store.db, dir / "b.zip");
    // Three for W, N and Gone. The picture is known too, but it is not part of this count; that it
    // was not added again shows in the zero sum on the next line and in the unchanged number of
    // rows.
    EXPECT_EQ(again.skipped_existing, 3u);
    EXPECT_EQ(again.notes + again.folders + again.files, 0u);
    EXPECT_TRUE(again.warnings.empty());
    EXPECT_EQ(velmar_test::query_int(store.db, "SELECT count(*) FROM nodes"), nodes_before);
    EXPECT_EQ(velmar_test::query_int(store.db, "SELECT count(*) FROM activity"), activity_before);

    // A node that is gone, or only a deletion mark, comes back as a new one under its old parent.
    velmar_test::exec_sql(store.db, "UPDATE nodes SET deleted = 1 WHERE id = '100000000000003'");
    // W and N are still live, hence 2 skipped. The deletion mark on Gone does not count as having
    // the note, so it is written anew and becomes the one held node.
    const LocalNode back = the_one_brought_back(store.db, dir / "b.zip", 2);
    EXPECT_EQ(back.node.name, "Gone");
    EXPECT_EQ(back.node.parent_id, "100000000000001");

    // With skipping off the ids already present no longer matter: both notes and the picture are
    // written as further copies beside the live ones.
    vt::ImportOptions copy;
    copy.skip_existing = false;
    vt::ImportReport copied = import(store.db, dir / "b.zip", copy);
    EXPECT_EQ(copied.skipped_existing, 0u);
    EXPECT_EQ(copied.notes, 2u);
    EXPECT_EQ(copied.files, 1u);
}

// The export renumbers local ids; the import must still know the nodes it came from.
TEST(BackupImport, SkipExistingRecognisesLocalNodesOfItsOwnBackup) {
    velmar_test::TestDb store;
    LocalNode workspace = create(store.db, "Рабочее пространство", 1, std::nullopt);
    LocalNode target = create(store.db, "Цель", 3, workspace.node.id, "text");
    LocalNode photo =
        must(store.db.create_resource(workspace.node.id, "p.png", "image/png", "png"));
    // Refers to a note and to a picture by their local ids, so that the second half of the test
    // can see whether these references find their way back to the nodes they came from.
    LocalNode linking = create(store.db, "Ссылки", 3, workspace.node.id,
                               "[к цели](#" + target.node.id + ") ![p](" +
                                   velmar_core::resource::placeholder_url(photo.node.id) + ")");
    TempDir dir;
    must(vt::export_backup(store.db, {dir / "b.zip", true, std::nullopt, std::nullopt},
                           velmar_test::blob_bytes(store.db)));
    const auto nodes_before = velmar_test::query_int(store.db, "SELECT count(*) FROM nodes");

    vt::ImportReport again = import(store.db, dir / "b.zip");
    // The workspace and the two notes; as in the test above, the picture is left out of the count
    // and is covered by the zero sum.
    EXPECT_EQ(again.skipped_existing, 3u);
    EXPECT_EQ(again.notes + again.folders + again.files, 0u);
    EXPECT_EQ(velmar_test::query_int(store.db, "SELECT count(*) FROM nodes"), nodes_before);

    // A note deleted since comes back under the workspace that is still there, and its links
    // lead to the nodes this database holds, not to copies.
    velmar_test::exec_sql(store.db,
                          "UPDATE nodes SET deleted = 1 WHERE id = '" + linking.node.id + "'");
    vt::ImportReport partly = import(store.db, dir / "b.zip");
    EXPECT_EQ(partly.skipped_existing, 2u);
    // Stops the test unless exactly one node came back, as held[0] is read next.
    ASSERT_EQ(partly.held.size(), 1u);
    auto back = must(store.db.get(partly.held[0]));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->node.parent_id, workspace.node.id);
    EXPECT_EQ(back->node.content, "[к цели](#" + target.node.id + ") ![p](" +
                                      velmar_core::resource::placeholder_url(photo.node.id) + ")");

    // Another database holds none of those ids: everything is new there.
    velmar_test::TestDb other;
    vt::ImportReport copied = import(other.db, dir / "b.zip");
    EXPECT_EQ(copied.skipped_existing, 0u);
    // One workspace, two notes and one picture. Files do count here, unlike in skipped_existing,
    // which is why the second import below reports 3 skipped for the same four nodes.
    EXPECT_EQ(copied.notes + copied.folders + copied.files, 4u);
    // Restored there, the backup is known there too: a second import adds nothing.
    const auto restored = velmar_test::query_int(other.db, "SELECT count(*) FROM nodes");
    vt::ImportReport twice = import(other.db, dir / "b.zip");
    EXPECT_EQ(twice.skipped_existing, 3u);
    EXPECT_EQ(twice.notes + twice.folders + twice.files, 0u);
    EXPECT_EQ(velmar_test::query_int(other.db, "SELECT count(*) FROM nodes"), restored);
}

// A sync replaced the local ids the backup recorded: the nodes are found under their server ids,
// and what comes back goes under those, with its links leading there.
TEST(BackupImport, SkipExistingFindsNodesUnderTheIdsASyncGaveThem) {
    velmar_test::TestDb store;
    LocalNode workspace = create(store.db, "Пространство", 1, std::nullopt);
    LocalNode target = create(store.db, "Цель", 3, workspace.node.id, "text");
    LocalNode photo =
        must(store.db.create_resource(workspace.node.id, "p.png", "image/png", "png"));
    // Builds the same picture markup for any id, used once with the local id for the note's text
    // and once with the server id for the text expected after the import.
    const auto picture = [](const std::string& id) {
        return "![p](" + velmar_core::resource::placeholder_url(id) + ")";
    };
    LocalNode linking = create(store.db, "Ссылки", 3, workspace.node.id,
                               "[к цели](#" + target.node.id + ") " + picture(photo.node.id));
    TempDir dir;
    must(vt::export_backup(store.db, {dir / "b.zip", true, std::nullopt, std::nullopt},
                           velmar_test::blob_bytes(store.db)));
    // The ids change after the export on purpose: the archive still records the old ones, and the
    // import has to get from those to the new ones. Exported after these calls, the backup would
    // name the server ids directly and the test would show nothing.
    must(store.db.replace_id(workspace.node.id, "100000000000001"));
    must(store.db.replace_id(target.node.id, "100000000000002"));
    must(store.db.replace_id(linking.node.id, "100000000000003"));
    must(store.db.replace_id(photo.node.id, "100000000000004"));
    velmar_test::exec_sql(store.db, "UPDATE nodes SET deleted = 1 WHERE id = '100000000000003'");

    const LocalNode back = the_one_brought_back(store.db, dir / "b.zip", 2);
    EXPECT_EQ(back.node.parent_id, "100000000000001");
    EXPECT_EQ(back.node.content, "[к цели](#100000000000002) " + picture("100000000000004"));
    // The returning note shows the picture, yet the picture was already stored under its server
    // id, so there must still be one file and not a second copy.
    EXPECT_EQ(velmar_test::query_int(store.db, "SELECT count(*) FROM nodes WHERE role = 4"), 1);
}

namespace {

// The key doubles as the node's name, so tests can find a node by the key they gave it; `parent`
// is the key of another item, not a database id. The compiled content, size and user are filled in
// because an import has to drop them, which ClearsServerFieldsAndFillsTimes checks. A time of 0
// stands for one that is not known.
vt::Item item(std::string key, std::int64_t role, std::optional<std::string> parent = std::nullopt,
              std::int64_t created = 0, std::int64_t updated = 0) {
    vt::Item it;
    it.key = key;
    it.node.name = key;
    it.node.role = role;
    it.node.created_timestamp = created;
    it.node.updated_timestamp = updated;
    it.node.content_compiled = "<p>x</p>";
    it.node.size = 5;
    it.node.user_id = "someone";
    it.parent = std::move(parent);
    return it;
}

// Describes a file as planning would: where it is, how large, and which device and inode it had at
// that moment. The file must exist already. Tests change the returned fields to make the plan
// disagree with the disk.
vt::FileItem disk_file(const fs::path& path, std::string mime = "") {
    vt::FileItem file;
    file.key = path.filename().string();
    file.name = path.filename().string();
    file.mime = std::move(mime);
    file.refs = {file.key};
    // Zeroed first, so that a failed lstat leaves device and inode at 0 and not at stray values.
    // lstat describes a link itself and does not follow it.
    struct stat walked {};
    ::lstat(path.c_str(), &walked);
    file.location = vt::DiskFile{path, walked.st_dev, walked.st_ino};
    std::error_code ec;
    file.size = fs::file_size(path, ec);
    return file;
}

// An empty plan for a Markdown folder. Tests add items and files to it by hand and so reach
// execute without a walk over a real folder.
vt::Plan markdown_plan() {
    vt::Plan plan;
    plan.format = "markdown-folder";
    plan.markdown = true;
    return plan;
}

}  // namespace

// An import takes what an attach to the same storage takes: the server's size and types for an
// account, the local storage's larger size and any type for the device-only storage.
TEST(Execute, FilesOverTheStoragesLimitOrOfTypesItRefusesAreLeftOut) {
    // What one kind of storage should accept: `limit` is the largest size still taken, and
    // `warnings` are compared in order, so they follow the order of the files in the plan.
    struct Case {
        bool local_storage;
        std::uint64_t limit;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {false,
         velmar_core::resource::kMaxServerFileBytes,
         {"over.png: больше 20 МБ, которые принимает сервер, не импортирован",
          "tool.exe: сервер не принимает файлы этого типа, не импортирован",
          "zipped.png: internal: file source mismatch",
          "grown.png: больше 20 МБ, которые принимает сервер, не импортирован"}},
        {true,
         velmar_core::resource::kMaxLocalFileBytes,
         {"over.png: больше 100 МБ, которые хранит локальное хранилище, не импортирован",
          "zipped.png: internal: file source mismatch",
          "grown.png: больше 100 МБ, которые хранит локальное хранилище, не импортирован"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local_storage ? "local storage" : "server");
        velmar_test::TestDb store;
        TempDir dir;
        // One file exactly at the limit, which must be taken, and one a single byte over it, which
        // must not. Resizing an empty file gives it the length without a buffer of that size in
        // memory.
        for (auto [name, size] : {std::pair{"exact.png", c.limit}, {"over.png", c.limit + 1}}) {
            velmar_test::write_file(dir / name, "");
            fs::resize_file(dir / name, size);
        }
        velmar_test::write_file(dir / "tool.exe", "MZ");
        velmar_test::write_file(dir / "run.bat", "@echo");
        vt::Plan plan = markdown_plan();
        for (const char* name : {"exact.png", "over.png", "tool.exe", "run.bat"})
            plan.files.push_back(disk_file(dir / name, "application/octet-stream"));
        // Says that its bytes are in an archive, while execute below is given none. That costs
        // this one file and a warning, not the import.
        vt::FileItem zipped = disk_file(dir / "run.bat");
        zipped.key = zipped.name = "zipped.png";
        zipped.location = vt::ZipEntry{0};
        plan.files.push_back(zipped);
        // Grown after planning: the read stops one byte past the limit.
        vt::FileItem grown = disk_file(dir / "over.png");
        // The disk holds limit + 1 bytes, but the plan says 10. A check of the planned size lets
        // it pass, so it can be refused only by counting what is read.
        grown.key = grown.name = "grown.png";
        grown.size = 10;
        plan.files.push_back(grown);

        vt::ImportOptions options;
        options.local_storage = c.local_storage;
        vt::ImportReport report = must(vt::execute(store.db, plan, std::nullopt, options));
        // Six files are planned. A server takes exact.png and run.bat and warns about the other
        // four; the local storage takes tool.exe as well, which makes 3 stored and 3 warnings.
        EXPECT_EQ(report.files, c.local_storage ? 3u : 2u);
        EXPECT_EQ(report.warnings, c.warnings);
    }
}

// Imports the same three items under a category, under a workspace and with no destination, and
// looks at where each one was attached.
TEST(Execute, TopLevelItemsGoUnderTheDestinationWhereRolesAllow) {
    velmar_test::TestDb store;
    LocalNode workspace = create(store.db, "W", 1, std::nullopt);
    LocalNode category = create(store.db, "C", 2, workspace.node.id);
    // Runs one import and tells for each imported node whether it hangs under the destination,
    // under another node or at the top.
    auto parents = [&](const std::optional<std::string>& destination) {
        vt::Plan plan = markdown_plan();
        // A top-level folder, a folder inside it and a top-level note. The destination is meant
        // for the first and the last; the inner folder must keep its own parent whatever the
        // destination is.
        plan.items = {item("dir:f", 2), item("dir:f/g", 2, "dir:f"), item("file:n.md", 3)};
        vt::ImportOptions options;
        options.parent = destination;
        must(vt::execute(store.db, plan, std::nullopt, options));
        std::map<std::string, std::string> out;
        for (const auto& n : must(store.db.list_visible()))
            if (n.node.name.find(':') != std::string::npos) {
                // Without a destination both sides of the comparison are empty and equal, so a
                // node at the top is reported as "dest". "top" therefore appears only when a
                // destination was given and not used.
                out[n.node.name] = n.node.parent_id == destination ? "dest"
                                   : n.node.parent_id              ? "item"
                                                                   : "top";
                // Imported names contain a colon and those of W and C do not, so just the imported
                // rows are removed. Otherwise the next call would find them again and report them
                // in its own result.
                velmar_test::exec_sql(store.db, "DELETE FROM nodes WHERE id = '" + n.node.id + "'");
            }
        return out;
    };
    using Parents = std::map<std::string, std::string>;
    // A category takes the note but not a folder, so dir:f goes to the top instead of failing the
    // import, and its inner folder goes along with it.
    EXPECT_EQ(parents(category.node.id),
              (Parents{{"dir:f", "top"}, {"dir:f/g", "item"}, {"file:n.md", "dest"}}));
    EXPECT_EQ(parents(workspace.node.id),
              (Parents{{"dir:f", "dest"}, {"dir:f/g", "item"}, {"file:n.md", "dest"}}));
    EXPECT_EQ(parents(std::nullopt),
              (Parents{{"dir:f", "dest"}, {"dir:f/g", "item"}, {"file:n.md", "dest"}}));
}

// Checks one by one which fields of an item reach the database, which are dropped and which get a
// default.
TEST(Execute, ClearsServerFieldsAndFillsTimes) {
    velmar_test::TestDb store;
    // A fixed clock lets a time filled in by the import, 5,000,000, be told apart from the item's
    // own 77.
    velmar_test::FixedClock clock(5'000'000);
    vt::Plan plan = markdown_plan();
    plan.warnings = {"from planning"};
    // The note lacks a creation time but has an update time, so the two must be handled
    // separately: the first is taken from the clock and the second stays 77.
    plan.items = {item("file:a.md", 3, std::nullopt, 0, 77),
                  item("dir:d", 2, std::nullopt, 10, 20)};
    // Blanks around tags and an empty tag between two commas; the stored form is "x,y".
    plan.items[0].node.tags = " x ,, y";
    vt::ImportReport report = must(vt::execute(store.db, plan, std::nullopt, {}));
    // Warnings gathered while planning go into the final report, so a caller needs to read just
    // one list.
    EXPECT_EQ(report.warnings, (std::vector<std::string>{"from planning"}));
    auto note = must(store.db.get(report.held.at(0)));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->node.created_timestamp, 5'000'000);
    EXPECT_EQ(note->node.updated_timestamp, 77);
    EXPECT_EQ(note->node.content, "");
    EXPECT_FALSE(note->node.content_compiled);
    EXPECT_FALSE(note->node.size);
    EXPECT_EQ(note->node.user_id, "");
    EXPECT_EQ(note->node.accessibility, 1);
    EXPECT_EQ(note->node.tags, "x,y");
    // Fixes the order of the keys and the spelling of the counts; the text behind the first
    // warning is left open.
    EXPECT_TRUE(report.to_json_text().starts_with(
        R"({"format":"markdown-folder","notes":1,"folders":1,"files":0,"skipped_existing":0,"warnings":["from)"));

    // The same plan again, now told not to keep times: the 77 that survived the first run gives
    // way to the clock.
    vt::ImportOptions fresh_times;
    fresh_times.preserve_timestamps = false;
    vt::ImportReport second = must(vt::execute(store.db, plan, std::nullopt, fresh_times));
    EXPECT_EQ(must(store.db.get(second.held.at(0)))->node.updated_timestamp, 5'000'000);
}

// Nodes are written in batches of one commit each: a failure leaves nothing of its own batch,
// and the batches before it are taken back, neither rows nor their log entries nor holds.
TEST(Execute, ADatabaseFailureTakesBackTheBatchesWrittenBefore) {
    velmar_test::TestDb store;
    // Lets 700 rows in and aborts the 701st insert, so with 800 items the failure comes after
    // earlier batches have been committed. Rolling back the open transaction would not be enough
    // to empty the tables; the import has to undo the finished batches too.
    velmar_test::exec_sql(
        store.db,
        "CREATE TRIGGER late_fails BEFORE INSERT ON nodes WHEN (SELECT count(*) FROM nodes) >= 700 "
        "BEGIN SELECT RAISE(ABORT, 'boom'); END;");
    vt::Plan plan = markdown_plan();
    for (int i = 0; i < 800; ++i)
        plan.items.push_back(item("file:n" + std::to_string(i) + ".md", 3));
    auto report = vt::execute(store.db, plan, std::nullopt, {});
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().to_string(), "database error: boom");
    EXPECT_EQ(velmar_test::query_int(store.db, "SELECT count(*) FROM nodes"), 0);
    EXPECT_EQ(velmar_test::query_int(store.db, "SELECT count(*) FROM activity"), 0);
    EXPECT_EQ(velmar_test::query_int(store.db, "SELECT count(*) FROM search"), 0);
    EXPECT_TRUE(must(store.db.held_ids()).empty());

    // The same database is used on, now for files, which shows that it still takes an import after
    // one was taken back.
    velmar_test::exec_sql(store.db, "DROP TRIGGER late_fails");
    vt::Plan files = markdown_plan();
    TempDir dir;
    // 150 files take more than one batch, and each has its own number in its bytes, so bytes
    // stored under the wrong node would be noticed.
    for (int i = 0; i < 150; ++i) {
        fs::path path = dir / ("p" + std::to_string(i) + ".png");
        velmar_test::write_file(path, "png " + std::to_string(i));
        files.files.push_back(disk_file(path));
    }
    vt::ImportReport stored = must(vt::execute(store.db, files, std::nullopt, {}));
    EXPECT_EQ(stored.files, 150u);
    // Counts the files whose bytes match their name. For p12.png the content is the name, 7
    // characters long; starting at the second and taking 7 - 5 = 2 gives "12", and the blob must
    // read "png 12". A swapped pair would lower the count below 150.
    EXPECT_EQ(velmar_test::query_int(store.db,
                                     "SELECT count(*) FROM nodes n JOIN blobs b ON b.id = n.id "
                                     "WHERE n.role = 4 AND CAST(b.data AS TEXT) = 'png ' || "
                                     "substr(n.content, 2, length(n.content) - 5)"),
              150);
}

// The walk saw regular files; by the read, one is a link to a secret and another a different
// file under the walked name. Neither is stored, each leaves a warning, and the rest go in.
TEST(Execute, AFileSwappedAfterTheWalkIsNotRead) {
    velmar_test::TestDb store;
    TempDir outside;
    velmar_test::write_file(outside / "id_ed25519", "PRIVATE KEY");
    TempDir dir;
    velmar_test::write_file(dir / "note.md", "![a](a.png) ![b](b.png) ![c](c.png)");
    for (const char* name : {"a.png", "b.png", "c.png"}) velmar_test::write_file(dir / name, "png");
    // The plan is made while a.png and b.png are still the original files. The changes below must
    // come after this line, or the walk would simply record the new state.
    vt::Plan plan = must(vt::plan_from_dir(dir.path(), true));

    fs::remove(dir / "a.png");
    fs::create_symlink(outside / "id_ed25519", dir / "a.png");
    // Written under another name and then moved over b.png. While the old file exists its inode is
    // taken, so the new one surely has a different inode; deleting first could have let the system
    // hand out the same number again.
    velmar_test::write_file(dir / "b.new", "other");
    fs::rename(dir / "b.new", dir / "b.png");
    vt::ImportReport report = must(vt::execute(store.db, plan, std::nullopt, {}));

    // The file stored is c.png, which was not touched.
    EXPECT_EQ(report.files, 1u);
    ASSERT_EQ(report.warnings.size(), 2u);
    EXPECT_EQ(report.warnings[0], "a.png: replaced by a link, not read");
    EXPECT_EQ(report.warnings[1], "b.png: replaced since the folder was read");
    EXPECT_EQ(velmar_test::query_int(store.db,
                                     "SELECT count(*) FROM blobs WHERE CAST(data AS "
                                     "TEXT) IN ('PRIVATE KEY', 'other')"),
              0);
}

// A hand-edited or broken backup: an id named twice, parents that loop. Every node is kept, and
// each one's parent chain reaches the top.
TEST(Execute, RepeatedIdsAndLoopingParentsLoseNoNode) {
    velmar_test::TestDb store;
    vt::Plan plan;
    plan.format = "backup";
    // Items 2 and 3 are each other's parent, 4 is its own, and the id 1 appears twice. Items 1 and
    // 5 hang from the loop without being part of it, and 6 names a parent that comes later in the
    // plan, which is no fault and must be kept.
    plan.items = {item("1", 3, "2"), item("1", 3),      item("2", 2, "3"), item("3", 2, "2"),
                  item("4", 2, "4"), item("5", 3, "3"), item("6", 2, "7"), item("7", 2)};
    // Both items with the key 1 would otherwise have the same name, and the map from names to ids
    // below would hold one of them.
    plan.items[1].node.name = "second 1";
    must(vt::execute(store.db, plan, std::nullopt, {}));

    auto nodes = must(store.db.list_visible());
    std::map<std::string, std::optional<std::string>> parent;
    std::map<std::string, std::string> id_of;
    for (const auto& n : nodes) {
        parent[n.node.id] = n.node.parent_id;
        id_of[n.node.name] = n.node.id;
    }
    ASSERT_EQ(nodes.size(), 8u);
    EXPECT_TRUE(id_of.count("1") && id_of.count("second 1"));
    for (const auto& n : nodes) {
        std::optional<std::string> at = n.node.parent_id;
        // Climbs from the node towards the top. A chain without a loop cannot have more steps than
        // there are nodes, so if `at` is still set when the bound is reached the parents go round.
        // A parent missing from the list makes at() throw.
        for (std::size_t steps = 0; at && steps <= nodes.size(); ++steps) at = parent.at(*at);
        EXPECT_FALSE(at) << n.node.name << " is not reachable from the top";
    }
    // Only the loops are cut: the rest of the tree stays as the archive has it.
    EXPECT_EQ(parent[id_of["1"]], id_of["2"]);
    EXPECT_EQ(parent[id_of["5"]], id_of["3"]);
    EXPECT_EQ(parent[id_of["6"]], id_of["7"]);
    // The loop of 2 and 3 is opened in one place: 2, which comes first in the plan, goes to the
    // top and 3 stays below it. Sending both to the top would also end the loop but lose more of
    // the tree than needed.
    EXPECT_EQ(parent[id_of["3"]], id_of["2"]);
    EXPECT_FALSE(parent[id_of["2"]]);
    EXPECT_FALSE(parent[id_of["4"]]);
}

// Imports a small folder whose note uses wiki links and Markdown links side by side, and checks
// the rewritten text as a whole.
TEST(Execute, MarkdownFolderLinksBecomeIdsAndPlaceholders) {
    velmar_test::TestDb store;
    TempDir dir;
    const fs::path root = dir / "vault";
    fs::create_directories(root / "sub");
    fs::create_directories(root / "img");
    velmar_test::write_file(root / "img" / "My Pic.png", "png");
    velmar_test::write_file(root / "sub" / "b.md", "# B");
    // Covers a wiki link by bare name to a note in another folder, an embedded picture with a
    // width, a name that does not exist, a relative path, a path with an encoded blank and an
    // outside address.
    velmar_test::write_file(
        root / "a.md",
        "[[b]] ![[My Pic.png|300]] [[missing|Label]] [b](sub/b.md) ![x](img/My%20Pic.png) "
        "[ext](https://e.org/b.md)");
    vt::ImportReport report = import(store.db, root);
    EXPECT_EQ(report.notes, 2u);
    // The folder counted is `sub`. `img` holds just a picture and gets no node of its own.
    EXPECT_EQ(report.folders, 1u);
    EXPECT_EQ(report.files, 1u);
    EXPECT_EQ(report.links_converted, 3u);
    EXPECT_EQ(report.links_unresolved, 1u);
    std::map<std::string, LocalNode> nodes = by_path(must(store.db.list_visible()));
    // The keys are "sub/b" and "a": a note's name drops the extension, and the imported folder
    // itself is not a node above them.
    const std::string b = nodes.at("sub/b").node.id;
    const std::string pic =
        velmar_core::resource::placeholder_url(nodes.at("file:My Pic.png").node.id);
    // Both ways of writing a link end in the same id. The width 300 is dropped, the missing target
    // leaves its label as plain text, and the outside link stays as it was although it too ends in
    // b.md.
    EXPECT_EQ(nodes.at("a").node.content, "[b](#" + b + ") ![My Pic.png](" + pic + ") Label [b](#" +
                                              b + ") ![x](" + pic + ") [ext](https://e.org/b.md)");
}

// A parser that calls itself once per level could use up the stack on these documents and end the
// whole process, which no error handling would catch. The import has to stop at a depth limit and
// return an error.
TEST(BackupImport, DeeplyNestedDocumentsAreRefusedOnASmallStack) {
    TempDir dir;
    const std::string deep = std::string(70000, '[') + std::string(70000, ']');
    // The nesting is once the document itself and once a field inside a node that otherwise looks
    // usual, so that a limit applied to the outer level alone would not pass.
    const std::string documents[] = {
        deep,
        R"([{"id":"1","name":"n","role":3,"metadata":)" + deep + "}]",
    };
    for (const std::string& text : documents) {
        velmar_test::TestDb target;
        const fs::path zip = dir / "deep.zip";
        velmar_test::write_zip(zip, {{"documents.json", text}});
        std::string outcome;
        // Runs with a stack of 1 MiB for 70,000 levels, about 15 bytes for each, far less than a
        // call needs. The outcome is kept as text and checked outside, after the run has returned.
        velmar_test::run_on_small_stack(1 << 20, [&] {
            auto report = vt::import_path(target.db, zip.string(), {});
            outcome = report.ok() ? "(imported)" : report.error().to_string();
        });
        EXPECT_NE(outcome.find("documents.json is not valid: nested too deeply"), std::string::npos)
            << outcome;
        EXPECT_TRUE(must(target.db.list_visible()).empty());
    }
}

// A few KB of deflated zeros that claim some 80 MB: refused whole, before a node or a byte of
// it is stored.
TEST(ImportPath, AnArchiveBombIsRefusedAndLeavesNothing) {
    velmar_test::TestDb store;
    TempDir dir;
    const fs::path zip = dir / "bomb.zip";
    // Each picture claims 19,000,000 bytes, which is below the 20 MB limit for one file, so none
    // would be refused alone. Together the four make 76,000,000, and it is the archive as a whole
    // that has to be judged.
    std::vector<velmar_test::ZipMember> members{{"note.md", "![z](z0.png)"}};
    for (int i = 0; i < 4; ++i) members.push_back({"z" + std::to_string(i) + ".png", ""});
    velmar_test::write_file(zip, velmar_test::make_zip(members, std::string(19'000'000, '\0')));
    // Makes sure that the fixture really is small: 76,000,000 bytes out of less than 1 MiB is a
    // ratio above 70 to 1.
    ASSERT_LT(fs::file_size(zip), 1u << 20);

    auto report = vt::import_path(store.db, zip.string(), {});
    ASSERT_FALSE(report.ok());
    EXPECT_NE(report.error().to_string().find("архив-бомба"), std::string::npos) << report.error();
    EXPECT_EQ(velmar_test::query_int(store.db, "SELECT count(*) FROM nodes"), 0);
    EXPECT_EQ(velmar_test::query_int(store.db, "SELECT count(*) FROM blobs"), 0);
}

// One stored megabyte listed 120 times by the directory: each entry tells its size truly and the
// archive packs 1:1, yet it would become 120 files. Refused before a node or a byte is stored.
TEST(ImportPath, EntriesSharingOneStreamAreRefusedAndLeaveNothing) {
    velmar_test::TestDb store;
    TempDir dir;
    const fs::path zip = dir / "overlap.zip";
    std::string block(1u << 20, '\0');
    // Fills the block with a pattern of values from 0 to 250 that repeats every 251 bytes, in
    // place of plain zeros.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
    velmar_test::write_file(zip, velmar_test::overlapping_zip(block, false, 120));
    // A file below 2 MiB can hold the 1 MiB block only once, so the 120 entries must share it.
    // Unpacked they would come to 120 MiB.
    ASSERT_LT(fs::file_size(zip), 2u << 20);

    auto report = vt::import_path(store.db, zip.string(), {});
    ASSERT_FALSE(report.ok());
    // The text differs from that of the archive bomb above: neither the ratio nor a false size
    // gives this archive away, only the fact that its entries point to the same data.
    EXPECT_EQ(report.error().to_string(),
              "Записи архива указывают на одни и те же сжатые данные, как в архиве-бомбе: импорт "
              "остановлен, ничего не добавлено");
    EXPECT_EQ(velmar_test::query_int(store.db, "SELECT count(*) FROM nodes"), 0);
    EXPECT_EQ(velmar_test::query_int(store.db, "SELECT count(*) FROM blobs"), 0);
}

namespace {

// What a stopped import must leave exactly as it found it.
struct StoreCounts {
    // `live` leaves out rows marked as deleted. An import taken back may have to keep such a mark
    // for a node the server already knows, and the counts must still come out equal.
    std::int64_t live, blobs, held, activity, search;
    bool operator==(const StoreCounts&) const = default;
};

// Taken once before and once after an import; the defaulted comparison then covers all five
// numbers together.
StoreCounts counts(const Db& db) {
    auto count = [&](const char* sql) { return velmar_test::query_int(db, sql); };
    return {count("SELECT count(*) FROM nodes WHERE deleted = 0"),
            count("SELECT count(*) FROM blobs"), count("SELECT count(*) FROM held"),
            count("SELECT count(*) FROM activity"), count("SELECT count(*) FROM search")};
}

// Refers to f0.png, f1.png and so on without folders, so the tests must name their pictures that
// way and put them beside the note.
std::string markdown_with_pictures(int pictures) {
    std::string text = "# Снимки\n";
    for (int i = 0; i < pictures; ++i) text += "![](f" + std::to_string(i) + ".png)\n";
    return text;
}

}  // namespace

// Some thousands of tiny entries that claim more than the disk holds, each under the file limit:
// refused from the sizes alone, against the real free space of the database's disk.
TEST(ImportRoom, AnArchiveClaimingMoreThanTheDiskHoldsIsRefusedBeforeAnyWrite) {
    velmar_test::TestDb store;
    // A node that was there before the import. With it the counts are not all zero, and undoing
    // too much would be noticed as well as undoing too little.
    create(store.db, "Своя", 3, std::nullopt, "текст");
    const StoreCounts before = counts(store.db);
    const std::uint64_t free = must(velmar_core::disk_space::free_bytes(store.dir.path()));
    constexpr std::uint32_t kClaim = 19'000'000;
    // A gigabyte above the free space, so that a disk freed meanwhile still cannot hold it.
    const std::uint64_t entries = (free + (std::uint64_t{1} << 30)) / kClaim + 1;
    // With 100 GB free the sum is 101,073,741,824 / 19,000,000 = 5319, plus 1 to round up: 5320
    // entries. 60,000 of them claim 1.14 TB, so on a disk with more room than that the test is
    // skipped. A plain zip counts its entries in 16 bits, which allows 65,535 at most.
    if (entries > 60'000) GTEST_SKIP() << "the disk is too large to outclaim in one archive";
    std::vector<velmar_test::ZipMember> members;
    for (std::uint64_t i = 0; i < entries; ++i)
        members.push_back({"f" + std::to_string(i) + ".png", "x"});
    // Each entry really holds one byte; the claimed size is written in afterwards. The archive
    // therefore stays small enough to build in memory while its sizes add up to more than the disk
    // has.
    const std::string zip =
        velmar_test::with_declared_sizes(velmar_test::make_zip(members), kClaim);
    // The total and ratio limits would refuse it first; here the disk alone is judged.
    const vt::UnpackBudget unbounded{UINT64_MAX, UINT64_MAX, UINT64_MAX};
    vt::Source source(must(vt::Archive::open_view(zip)));
    vt::Plan plan = must(vt::plan_from_zip(*source, true, vt::kMaxTreeEntries, unbounded));

    // No source of free space is passed, so the import asks the real disk, unlike in the two tests
    // that follow.
    auto report = vt::execute(store.db, std::move(plan), source, {});
    ASSERT_FALSE(report.ok());
    const std::string text = report.error().to_string();
    // This message belongs to the check made before any write. Running out while writing gives
    // another one, which the next tests look for, so the wording shows where the import stopped.
    EXPECT_NE(text.find("Для импорта не хватает места на диске"), std::string::npos) << text;
    EXPECT_NE(text.find("ничего не добавлено"), std::string::npos) << text;
    EXPECT_EQ(counts(store.db), before);
}

// The walked sizes lie when the files grow before they are read: the batch that finds the bytes
// is stopped, and the notes already written are taken back.
TEST(ImportRoom, FilesGrownSinceTheWalkAreStoppedWhileWritingAndTakenBack) {
    velmar_test::TestDb store;
    create(store.db, "Своя", 3, std::nullopt, "текст");
    const StoreCounts before = counts(store.db);
    TempDir source;
    constexpr int kFiles = 80;
    velmar_test::write_file(source / "снимки.md", markdown_with_pictures(kFiles));
    for (int i = 0; i < kFiles; ++i)
        velmar_test::write_file(source / ("f" + std::to_string(i) + ".png"), "tiny");
    // The plan records 4 bytes per picture, 320 for all 80, so the check before the writes passes.
    // The files are then rewritten with 1 MiB each, which makes 80 MiB the plan knows nothing
    // about.
    vt::Plan plan = must(vt::plan_from_dir(source.path(), true));
    for (int i = 0; i < kFiles; ++i)
        velmar_test::write_file(source / ("f" + std::to_string(i) + ".png"),
                                std::string(1 << 20, 'g'));

    // Room for what the walk saw and 10 MB more; one batch of the grown files is 16 MB.
    const vt::FreeSpace room = [](const fs::path&) -> velmar_core::Result<std::uint64_t> {
        // The answer is the same at every call: what the import keeps free plus 10 MiB. It does
        // not shrink as notes are written, so what stops the import is the size of the batch
        // itself, 16 MB against 10.
        return vt::kImportKeepFree + (std::uint64_t{10} << 20);
    };
    auto report = vt::execute(store.db, std::move(plan), std::nullopt, {}, room);
    ASSERT_FALSE(report.ok());
    const std::string text = report.error().to_string();
    EXPECT_NE(text.find("На диске кончается место"), std::string::npos) << text;
    EXPECT_EQ(counts(store.db), before);
}

// The disk fills after some files are in, and the sync has meanwhile sent a folder of the import
// up: everything is taken back, and the folder the server has becomes a deletion to send.
TEST(ImportRoom, ADiskFillingMidwayTakesBackWhatTheImportWroteAndSentUp) {
    velmar_test::TestDb store;
    const LocalNode own = create(store.db, "Своя", 3, std::nullopt, "текст");
    const StoreCounts before = counts(store.db);
    constexpr int kFiles = 150;  // three batches of files
    std::vector<velmar_test::ZipMember> members{
        {"Папка/снимки.md", markdown_with_pictures(kFiles)}};
    // The pictures and the note are in the same folder of the archive, so the import has to create
    // that folder as a node first. It is the node that the sync sends up below.
    for (int i = 0; i < kFiles; ++i)
        members.push_back({"Папка/f" + std::to_string(i) + ".png", std::string(1000, 'p')});
    const std::string zip = velmar_test::make_zip(members);
    vt::Source source(must(vt::Archive::open_view(zip)));
    vt::Plan plan = must(vt::plan_from_zip(*source, true));

    // Counts the questions about free space. This is how the test knows how far the import has
    // come, and so when to act as the sync or to fill the disk.
    int asked = 0;
    std::string sent_up;
    const vt::FreeSpace room = [&](const fs::path&) -> velmar_core::Result<std::uint64_t> {
        // Asked before the writes, before the nodes, then before each batch of files.
        if (++asked == 3) {
            // At the third question the folder and the note are written and the first batch of
            // files is not. The test's own note and any files are passed over; the first node left
            // must be the folder, which waits ahead of the note inside it.
            for (const LocalNode& waiting : must(store.db.pending_creates())) {
                if (waiting.node.id == own.node.id || waiting.node.role == 4) continue;
                EXPECT_EQ(waiting.node.name, "Папка");
                // Plays the server's answer: the same node under a server id, with the time and
                // content it had when it was sent. Settling it makes the folder one that the
                // server has too, so erasing the local row alone would leave it behind there.
                velmar_core::model::Node server = waiting.node;
                server.id = "900000000000000777";
                const velmar_core::db::AnsweredCreate created{
                    waiting.node.id, server, waiting.node.updated_timestamp, waiting.node.content,
                    waiting.node.content_compiled};
                EXPECT_EQ(must(store.db.settle_creates({created}, {})), std::vector<bool>{true});
                sent_up = server.id;
                break;
            }
        }
        // A tebibyte for the first three questions and nothing from the fourth on. The first batch
        // of files is therefore written and the second is refused.
        return asked <= 3 ? std::uint64_t{1} << 40 : std::uint64_t{0};
    };
    auto report = vt::execute(store.db, std::move(plan), source, {}, room);
    ASSERT_FALSE(report.ok());
    EXPECT_NE(report.error().to_string().find("На диске кончается место"), std::string::npos)
        << report.error();
    // Exactly four: the import stopped at the first refusal and did not go on to ask about the
    // third batch.
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(counts(store.db), before);
    // If the folder was never sent up, the comparison of deletions below would have nothing to go
    // by, so the test ends here.
    ASSERT_FALSE(sent_up.empty());
    std::vector<std::string> deletions;
    for (const LocalNode& gone : must(store.db.pending_deletes()))
        deletions.push_back(gone.node.id);
    // The folder is the one deletion to send. The note and the files never reached the server and
    // leave no mark, and the test's own note is not among them.
    EXPECT_EQ(deletions, std::vector<std::string>{sent_up});
}
