/*
 * Exercises database files on disk, plain and encrypted: key forms, telling the two forms apart,
 * inspection, conversion, import, backup and removal. Many tests fill a database in an inner scope
 * so that it is closed at the brace, run an operation on its path, and then compare row counts,
 * file bytes or error texts. The expected counts follow from the exact rows that fill writes, so
 * the two must change together. Failure tests also check that no half-made target stays behind or
 * that existing data is unchanged.
 */
#include "velmar_core/vault.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>

#include "support/db_fixture.hpp"

namespace {

using velmar_core::db::Db;
using velmar_core::error::Kind;
using velmar_core::model::LocalNode;
using velmar_test::make_node;
using velmar_test::open_db;
using velmar_test::put_node;
using velmar_test::query_int;
using velmar_test::read_file;
using velmar_test::TempDir;
using velmar_test::write_file;
namespace fs = std::filesystem;
namespace vault = velmar_core::vault;
namespace role = velmar_core::model::role;

// Opening and inspecting must report the same text for a bad key. This one is for a key of the
// wrong form, the next for a well-formed key that does not fit the file.
constexpr char kMalformed[] = "the database key is malformed";
constexpr char kCannotOpen[] = "the database cannot be opened: wrong key or not a database";
// A marker that will not turn up by chance in encrypted bytes, so finding it in a file means plain
// text reached the disk.
constexpr char kSecret[] = "Quokka-cipher-check-7781";
// The explicit length keeps the closing NUL, which belongs to SQLite's 16-byte header; without it
// the string would stop after 15 characters.
const std::string kPlainHeader("SQLite format 3\0", 16);

std::string upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Three live notes (one holding kSecret), a tombstone, a blob, a held id, state and caches.
void fill(const Db& db) {
    LocalNode secret = make_node("n1", role::document, std::nullopt, "secret");
    secret.node.content = std::string(kSecret) + " " + std::string(3000, 'q');
    put_node(db, secret);
    put_node(db, make_node("n2", role::category));
    put_node(db, make_node("n3", role::document, std::string("n2"), "Заметка"));
    LocalNode tomb = make_node("n4", role::document);
    // The tombstone is a row in nodes but not a live note, so later checks expect 4 rows and 3
    // live notes.
    tomb.deleted = true;
    tomb.base_ts = 5;
    put_node(db, tomb);
    // ASSERT macros return from the function they stand in, so this helper has to return void. A
    // failure here ends fill but not the test that called it.
    ASSERT_TRUE(db.set_state("user_id", "42").ok());
    // One row goes into each of blobs, held and activity, which copies must keep, and one into
    // each of thumbs, file_index and file_fts, which copies must drop.
    velmar_test::exec_sql(
        db,
        "INSERT INTO blobs(id, data) VALUES('n1', x'0102');"
        "INSERT INTO held(id) VALUES('n3');"
        "INSERT INTO activity(ts, kind, node_id, role, name) VALUES(1, 'create', 'n1', 3, 's');"
        "INSERT INTO thumbs VALUES('f', 'v', 'k', 'image/png', x'00', 1, 1);"
        "INSERT INTO file_index VALUES('f', 'v', 'done', 'line', 3);"
        "INSERT INTO file_fts(file_id, loc, text) VALUES('f', 1, 'abc');");
}

// Adds up the three cache tables: 3 after fill, 0 in a converted file or a backup.
std::int64_t cache_rows(const Db& db) {
    return query_int(db,
                     "SELECT (SELECT count(*) FROM thumbs) + (SELECT count(*) FROM file_index) + "
                     "(SELECT count(*) FROM file_fts)");
}

// Packs five counts into one number, a decimal digit per table, so one comparison checks them
// together and a mismatch shows which table differs. After fill it is 41111: 4 nodes and one row
// in each other table. Each count after the first must stay below 10, or it carries into its
// neighbour's digit.
std::int64_t kept_rows(const Db& db) {
    return query_int(
        db,
        "SELECT (SELECT count(*) FROM nodes) * 10000 + (SELECT count(*) FROM blobs) * 1000 + "
        "(SELECT count(*) FROM held) * 100 + (SELECT count(*) FROM activity) * 10 + "
        "(SELECT count(*) FROM sync_state)");
}

bool no_companions(const fs::path& path) {
    // The empty suffix stands for the database file itself, so true means that neither it nor a
    // side file exists.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (fs::exists(path.string() + suffix)) return false;
    }
    return true;
}

TEST(VaultKey, GeneratedKeysHaveTheFormAndDiffer) {
    const std::string a = vault::generate_key();
    const std::string b = vault::generate_key();
    ASSERT_EQ(a.size(), 64u);
    for (char c : a)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << a;
    // The fixed digits match two version 4 UUIDs written without dashes, one after the other. In
    // each half of 32 digits, index 12 is the version and index 16 the variant; the second half
    // gives 32 + 12 = 44 and 32 + 16 = 48.
    EXPECT_EQ(a[12], '4');
    EXPECT_EQ(a[44], '4');
    EXPECT_NE(std::string("89ab").find(a[16]), std::string::npos);
    EXPECT_NE(std::string("89ab").find(a[48]), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(VaultKey, KeyFormsAndWrongKeys) {
    TempDir dir;
    const auto path = dir / "enc.db";
    const std::string key = vault::generate_key();
    {
        // The inner scope closes the database, so the cases below open a finished file from
        // scratch.
        Db db = open_db(path, key);
        put_node(db, make_node("n", role::document));
    }
    std::string mixed = key;
    // Raising every second character gives a key of mixed case; digits stay as they are.
    for (std::size_t i = 0; i < mixed.size(); i += 2)
        mixed[i] = static_cast<char>(std::toupper(mixed[i]));
    struct Case {
        std::string key;
        const char* expected;  // nullptr: opens
    };
    // Letter case does not matter, but length and alphabet do: the malformed keys are empty, 63
    // digits, 65 digits, and 64 characters ending in a "g" that is not hexadecimal. The last key
    // has the right form and is simply another key, so it gets the other text.
    const Case cases[] = {
        {key, nullptr},
        {upper(key), nullptr},
        {mixed, nullptr},
        {"", kMalformed},
        {key.substr(1), kMalformed},
        {key + "0", kMalformed},
        {key.substr(1) + "g", kMalformed},
        {vault::generate_key(), kCannotOpen},
    };
    for (const Case& c : cases) {
        auto opened = Db::open_with(path, c.key);
        if (!c.expected) {
            ASSERT_TRUE(opened.ok()) << opened.error();
            // Reading the row back shows that the key really decrypts the file and that no new,
            // empty database was made.
            EXPECT_EQ(query_int(opened.value(), "SELECT count(*) FROM nodes"), 1);
            continue;
        }
        ASSERT_FALSE(opened.ok()) << c.key;
        EXPECT_EQ(opened.error().kind(), Kind::Message);
        EXPECT_EQ(opened.error().to_string(), c.expected) << c.key;
        auto looked = vault::inspect(path, c.key);
        ASSERT_FALSE(looked.ok());
        EXPECT_EQ(looked.error().to_string(), c.expected);
    }
    // No key at all: the open's first read fails; the inspection names the cause.
    auto unkeyed = Db::open_with(path, std::nullopt);
    ASSERT_FALSE(unkeyed.ok());
    EXPECT_EQ(unkeyed.error().kind(), Kind::Database);
    EXPECT_EQ(vault::inspect(path, std::nullopt).error().to_string(), kCannotOpen);
}

TEST(VaultKey, KeyOnAPlainFileIsRefused) {
    velmar_test::TestDb t;
    // The generated key is well formed, so the refusal comes from the file and not from the check
    // of the key.
    auto opened = Db::open_with(t.path, vault::generate_key());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().to_string(), kCannotOpen);
}

TEST(VaultKey, EncryptedFileAndItsWalHoldNoPlainText) {
    TempDir dir;
    const auto plain_path = dir / "plain.db";
    const auto enc_path = dir / "enc.db";
    // Both databases stay open while their files are read: SQLite deletes the WAL when the last
    // connection closes, and the WAL is half of what is checked here.
    Db plain = open_db(plain_path);
    Db enc = open_db(enc_path, vault::generate_key());
    fill(plain);
    fill(enc);
    // The same check finds the text in a plain file, so its silence below means something.
    EXPECT_NE((read_file(plain_path) + read_file(plain_path.string() + "-wal")).find(kSecret),
              std::string::npos);
    for (const std::string& file : {enc_path.string(), enc_path.string() + "-wal"}) {
        const std::string bytes = read_file(file);
        // An empty or tiny file would pass the searches below without proving anything.
        ASSERT_GT(bytes.size(), 16u) << file;
        EXPECT_NE(bytes.substr(0, 16), kPlainHeader) << file;
        EXPECT_EQ(bytes.find(kSecret), std::string::npos) << file;
        // SQLite stores the schema as SQL text inside the file, so this catches an unencrypted
        // schema even when the notes are hidden.
        EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos) << file;
    }
    // The checkpoint moves the pages from the WAL into the main file, so the second search covers
    // the notes in their final place.
    velmar_test::exec_sql(enc, "PRAGMA wal_checkpoint(TRUNCATE);");
    EXPECT_EQ(read_file(enc_path).find(kSecret), std::string::npos);
}

TEST(VaultForm, FirstBytesTellTheForm) {
    TempDir dir;
    {
        Db plain = open_db(dir / "plain.db");
        Db enc = open_db(dir / "enc.db", vault::generate_key());
    }
    write_file(dir / "empty", "");
    write_file(dir / "short", "0123456789");
    write_file(dir / "header-only", kPlainHeader);
    struct Case {
        const char* name;
        std::optional<bool> expected;
    };
    // A missing or empty file has no form yet, hence no value. Ten bytes are too few for the
    // header and count as not plain, while the 16 header bytes alone are enough for plain: the
    // answer comes from the start of the file, not from a valid database behind it.
    const Case cases[] = {{"missing", std::nullopt}, {"empty", std::nullopt},
                          {"plain.db", true},        {"enc.db", false},
                          {"short", false},          {"header-only", true}};
    for (const Case& c : cases) {
        auto form = vault::is_plain(dir / c.name);
        ASSERT_TRUE(form.ok()) << form.error();
        EXPECT_EQ(form.value(), c.expected) << c.name;
    }
    // A folder is an error, unlike a missing file, which only gives no value.
    auto folder = vault::is_plain(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().kind(), Kind::Message);
}

// A FIFO chosen as a database would block a plain open until a writer came; here it is refused
// at once.
TEST(VaultForm, AFifoIsRefusedWithoutWaiting) {
    TempDir dir;
    const fs::path fifo = dir / "pipe.db";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto form = vault::is_plain(fifo);
    ASSERT_FALSE(form.ok());
    EXPECT_EQ(form.error().to_string(), "the file is not a regular file");
    auto looked = vault::inspect(fifo, std::nullopt);
    ASSERT_FALSE(looked.ok());
    EXPECT_EQ(looked.error().to_string(), "the file is not a regular file");
    auto converted = vault::convert(fifo, std::nullopt, dir / "target.db", std::nullopt);
    ASSERT_FALSE(converted.ok());
    // The refusal must also leave no target file behind.
    EXPECT_FALSE(fs::exists(dir / "target.db"));
}

TEST(VaultInspect, CountsLiveNodesAndNamesTheOwner) {
    TempDir dir;
    const std::string key = vault::generate_key();
    {
        Db db = open_db(dir / "enc.db", key);
        fill(db);
        Db other = open_db(dir / "anon.db");
        put_node(other, make_node("a", role::document));
    }
    // The three live notes are counted without the tombstone, and the owner is the "user_id" state
    // that fill sets. The second database has no such state, so its owner is empty.
    EXPECT_EQ(vault::inspect(dir / "enc.db", key).value(),
              (vault::Inspection{3, std::string("42")}));
    EXPECT_EQ(vault::inspect(dir / "anon.db", std::nullopt).value(),
              (vault::Inspection{1, std::nullopt}));

    // A readable SQLite file with other tables must be told apart from a wrong key, so it is made
    // with the raw API and not with open_db.
    sqlite3* foreign = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "foreign.db").c_str(), &foreign), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(foreign, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(foreign);
    EXPECT_EQ(vault::inspect(dir / "foreign.db", std::nullopt).error().to_string(),
              "this file is not an Velmar database");
    auto missing = vault::inspect(dir / "missing.db", std::nullopt);
    EXPECT_EQ(missing.error().kind(), Kind::Database);
    // An ordinary SQLite open may create the file it is given; inspecting a mistyped path must
    // not.
    EXPECT_FALSE(fs::exists(dir / "missing.db"));
}

// Debian's own sqlite3 reads a converted plain file: the copy is a real SQLite database.
std::optional<std::int64_t> live_nodes_by_sqlite3_cli(const fs::path& path) {
    // Without the command line tool there is no result, and the caller skips this check instead of
    // failing.
    if (!fs::exists("/usr/bin/sqlite3")) return std::nullopt;
    const std::string command = "/usr/bin/sqlite3 -readonly '" + path.string() +
                                "' 'SELECT count(*) FROM nodes WHERE deleted = 0' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    char buffer[256] = {};
    std::string out;
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    // Error output shares the pipe, so a message in place of a number makes stoll throw and the
    // test fail.
    return std::stoll(out);
}

TEST(VaultConvert, PlainToEncryptedAndBackKeepsTheNotes) {
    TempDir dir;
    const std::string key = vault::generate_key();
    const auto source = dir / "source.db";
    {
        Db db = open_db(source);
        fill(db);
    }
    // Taken after the database is closed, so the later comparison shows that converting changed
    // not a single byte of its source.
    const std::string source_bytes = read_file(source);
    ASSERT_TRUE(vault::convert(source, std::nullopt, dir / "enc.db", key).ok());
    EXPECT_EQ(vault::is_plain(dir / "enc.db").value(), false);
    ASSERT_TRUE(vault::convert(dir / "enc.db", key, dir / "back.db", std::nullopt).ok());
    EXPECT_EQ(vault::is_plain(dir / "back.db").value(), true);
    EXPECT_EQ(read_file(source), source_bytes);

    // The encrypted copy needs the key and the one converted back needs none; both must hold the
    // same rows, so a loss in either direction shows.
    for (const auto& [name, file_key] : {std::pair{"enc.db", std::optional<std::string>(key)},
                                         std::pair{"back.db", std::optional<std::string>()}}) {
        Db copy = open_db(dir / name, file_key);
        EXPECT_EQ(kept_rows(copy), 40000 + 1000 + 100 + 10 + 1) << name;
        EXPECT_EQ(cache_rows(copy), 0) << name;
        // The search index holds the three live notes and leaves out the tombstone, though its row
        // was copied.
        EXPECT_EQ(query_int(copy, "SELECT count(*) FROM search"), 3) << name;
        // The note is named with a capital letter and searched in lower case, so the index must
        // fold case for Cyrillic too.
        EXPECT_EQ(query_int(copy, "SELECT count(*) FROM search WHERE search MATCH 'заметка'"), 1)
            << name;
    }
    if (auto counted = live_nodes_by_sqlite3_cli(dir / "back.db")) EXPECT_EQ(*counted, 3);
}

TEST(VaultConvert, ExistingTargetIsLeftAlone) {
    TempDir dir;
    { Db db = open_db(dir / "source.db"); }
    // Recognisable content shows whether the target was written to, which its mere existence would
    // not.
    write_file(dir / "target.db", "mine");
    auto converted =
        vault::convert(dir / "source.db", std::nullopt, dir / "target.db", std::nullopt);
    ASSERT_FALSE(converted.ok());
    EXPECT_EQ(converted.error().to_string(), "the target file already exists");
    EXPECT_EQ(read_file(dir / "target.db"), "mine");
}

TEST(VaultConvert, FailureLeavesNoTargetBehind) {
    TempDir dir;
    // A source of another make whose rows the current schema refuses (a note without a name).
    sqlite3* raw = nullptr;
    // The raw API is needed because this nodes table must accept a NULL name.
    ASSERT_EQ(sqlite3_open((dir / "odd.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(raw,
                     "CREATE TABLE nodes(id TEXT, name TEXT, deleted INTEGER, created_ts INTEGER,"
                     " updated_ts INTEGER); INSERT INTO nodes VALUES('a', NULL, 0, 1, 1);",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(raw);
    { Db good = open_db(dir / "good.db"); }
    struct Case {
        const char* source;
        std::optional<std::string> source_key;
        std::optional<std::string> target_key;
        Kind kind;
    };
    // The cases fail for different reasons: a row that the target schema refuses, a malformed
    // target key, a key given for a plain source, and a source that does not exist. Whatever the
    // reason, the cleanup must be the same.
    const Case cases[] = {
        {"odd.db", std::nullopt, std::nullopt, Kind::Database},
        {"good.db", std::nullopt, std::string("short"), Kind::Message},
        {"good.db", vault::generate_key(), std::nullopt, Kind::Message},
        {"missing.db", std::nullopt, std::nullopt, Kind::Database},
    };
    for (const Case& c : cases) {
        // The cases share one target path, so a file left by one would also get in the way of the
        // next.
        const auto target = dir / "target.db";
        auto converted = vault::convert(dir / c.source, c.source_key, target, c.target_key);
        ASSERT_FALSE(converted.ok()) << c.source;
        EXPECT_EQ(converted.error().kind(), c.kind) << converted.error();
        EXPECT_TRUE(no_companions(target)) << c.source;
    }
}

TEST(VaultImport, ColumnsAndTablesTheSourceLacks) {
    TempDir dir;
    // The apostrophe would end an SQL string early if the path were put into a statement
    // unescaped.
    const auto source = dir / "it's old.db";
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(source.c_str(), &raw), SQLITE_OK);
    // The old nodes table has one column too many and lacks others, such as user_id and access.
    // The import has to match columns by name, drop "extra" and let the target's defaults fill the
    // gaps.
    ASSERT_EQ(
        sqlite3_exec(raw,
                     "CREATE TABLE nodes(id TEXT PRIMARY KEY, name TEXT NOT NULL, role INTEGER,"
                     " created_ts INTEGER, updated_ts INTEGER, deleted INTEGER, extra TEXT);"
                     "INSERT INTO nodes VALUES('a', 'A', 3, 1, 2, 0, 'dropped');"
                     "CREATE TABLE sync_state(key TEXT PRIMARY KEY, value TEXT NOT NULL);",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(raw);

    velmar_test::TestDb t;
    // The target starts with its own note, state and activity row, so the checks can tell replaced
    // tables from untouched ones.
    put_node(t.db, make_node("mine", role::document));
    ASSERT_TRUE(t.db.set_state("user_id", "7").ok());
    velmar_test::exec_sql(
        t.db, "INSERT INTO activity(ts, kind, node_id, role, name) VALUES(1, 'edit', 'x', 3, 'x')");
    ASSERT_TRUE(t.db.import_from(source, std::nullopt).ok());

    auto nodes = t.db.list_visible();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    // Only the source's note is left: the import replaces the notes and does not merge them, so
    // "mine" is gone.
    ASSERT_EQ(nodes->size(), 1u);
    const LocalNode& a = nodes->front();
    EXPECT_EQ(a.node.id, "a");
    EXPECT_EQ(a.node.user_id, "");  // the target's default
    EXPECT_EQ(a.node.access, 0);
    EXPECT_FALSE(a.dirty);
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM activity"), 1);    // no such source table
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM sync_state"), 0);  // emptied, not merged
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM search"), 1);
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM pragma_database_list"), 1);  // detached again
}

TEST(VaultImport, RefusedSourcesChangeNothing) {
    velmar_test::TestDb t;
    put_node(t.db, make_node("mine", role::document));
    const auto missing = t.dir / "missing.db";
    EXPECT_EQ(t.db.import_from(missing, std::nullopt).error().kind(), Kind::Database);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(t.db.import_from(t.dir / "x.db", std::string("zz")).error().to_string(), kMalformed);
    // The byte 0xff cannot occur in UTF-8, so the path is refused as text before the question of
    // whether the file exists.
    EXPECT_EQ(t.db.import_from(t.dir / std::string("bad\xff.db"), std::nullopt).error().to_string(),
              "path is not valid text");
    // The target's own note survives all three refusals, although a successful import would have
    // removed it.
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM nodes"), 1);
}

TEST(VaultBackup, CopyReopensWithTheSameKeyWithoutCaches) {
    TempDir dir;
    const std::string key = vault::generate_key();
    Db db = open_db(dir / "enc.db", key);
    fill(db);
    // Here too the quote in the name tests how the path is passed into SQL.
    const auto target = dir / "back'up.db";
    auto copied = db.copy_to(target);
    ASSERT_TRUE(copied.ok()) << copied.error();
    // No key is handed to copy_to, yet the copy is encrypted and opens with the source's key.
    EXPECT_EQ(vault::is_plain(target).value(), false);
    EXPECT_EQ(read_file(target).find(kSecret), std::string::npos);
    Db copy = open_db(target, key);
    EXPECT_EQ(kept_rows(copy), kept_rows(db));
    EXPECT_EQ(cache_rows(copy), 0);
    // The caches are dropped from the copy only; the source must keep its three rows.
    EXPECT_EQ(cache_rows(db), 3);
    EXPECT_EQ(query_int(db, "PRAGMA temp_store"), 0);  // the shrink's setting does not stay
    EXPECT_EQ(copy.list_visible().value(), db.list_visible().value());
}

TEST(VaultBackup, CopyKeepsTheSchemaTheSearchIndexAndTheActivityCounter) {
    velmar_test::TestDb t;
    fill(t.db);
    // Deleting the newest row leaves the counter ahead of the table: activity is now empty but its
    // sequence still stands at 1. A copy that worked the counter out again from the rows would
    // lose that and hand out a used id.
    velmar_test::exec_sql(t.db, "DELETE FROM activity WHERE id = (SELECT max(id) FROM activity)");
    ASSERT_TRUE(t.db.copy_to(t.dir / "copy.db").ok());
    Db copy = open_db(t.dir / "copy.db");
    for (const char* sql :
         {"SELECT count(*) FROM sqlite_schema", "SELECT sum(length(sql)) FROM sqlite_schema",
          "SELECT seq FROM sqlite_sequence WHERE name = 'activity'"})
        EXPECT_EQ(query_int(copy, sql), query_int(t.db, sql)) << sql;
    EXPECT_EQ(query_int(copy,
                        "SELECT count(*) FROM pragma_integrity_check WHERE "
                        "integrity_check = 'ok'"),
              1);
    // This is a command to the full-text index, not a new row; the statement fails when the index
    // does not agree with its content.
    velmar_test::exec_sql(copy, "INSERT INTO search(search) VALUES('integrity-check')");
    EXPECT_EQ(copy.search(kSecret, 10).value().size(), 1u);
    velmar_test::put_node(copy, make_node("n5", role::document, std::nullopt, "later"));
    EXPECT_EQ(copy.search("later", 10).value().size(), 1u);  // the triggers came along
}

TEST(VaultBackup, FailedCopyLeavesNoFile) {
    velmar_test::TestDb t;
    fill(t.db);
    // The parent folder does not exist, so the target cannot be created.
    const auto target = t.dir / "missing" / "copy.db";
    EXPECT_EQ(t.db.copy_to(target).error().kind(), Kind::Database);
    EXPECT_TRUE(no_companions(target));
    // Only the main database may remain in the list; a target left attached would make this 2.
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM pragma_database_list"), 1);
}

// A full disk, as a limit on the size of the files the copying process may write: the copy fails
// part-way, and the empty file it was asked to fill (a save dialog makes one) stays empty.
TEST(VaultBackup, CopyThatRunsOutOfRoomLeavesTheTargetAsItWas) {
    velmar_test::TestDb t;
    fill(t.db);
    LocalNode big = make_node("big", role::document, std::nullopt, "big");
    // A note of 512 KiB cannot fit under the 64 KiB file limit set below, so the copy has to fail
    // while writing.
    big.node.content = std::string(512 * 1024, 'b');
    put_node(t.db, big);
    const auto target = t.dir / "chosen.db";
    write_file(target, "");
    // A lowered limit would also bind the rest of the test run, so it is set in a child process;
    // the parent still has room for the second copy.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ kills the process. When it is ignored, the write fails with an error
        // instead and copy_to can clean up and report it.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit room{64 * 1024, 64 * 1024};
        // _exit skips destructors, so the child does not run the parent's cleanup of the shared
        // temporary folder. Code 2 means the limit could not be set, 1 that the copy failed as
        // wanted, 0 that it succeeded.
        if (::setrlimit(RLIMIT_FSIZE, &room) != 0) ::_exit(2);
        ::_exit(t.db.copy_to(target).ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 1) << "the copy did not fail";
    EXPECT_EQ(fs::file_size(target), 0u);
    // Apart from the source database with its side files and the chosen target, nothing may
    // remain, so a leftover working file is caught here.
    for (const auto& entry : fs::directory_iterator(t.dir.path()))
        EXPECT_TRUE(entry.path().filename().string().starts_with("notes.db") ||
                    entry.path() == target)
            << entry.path();

    // With room again, the same empty file is accepted and filled, so the failed attempt did not
    // spoil it.
    ASSERT_TRUE(t.db.copy_to(target).ok());
    EXPECT_EQ(kept_rows(open_db(target)), kept_rows(t.db));
}

TEST(VaultBackup, PlainDatabaseGivesAPlainCopy) {
    velmar_test::TestDb t;
    fill(t.db);
    ASSERT_TRUE(t.db.copy_to(t.dir / "copy.db").ok());
    EXPECT_EQ(vault::is_plain(t.dir / "copy.db").value(), true);
    EXPECT_EQ(vault::inspect(t.dir / "copy.db", std::nullopt).value().live_nodes, 3);
}

TEST(VaultBackup, ExistingCopyIsNotOverwritten) {
    velmar_test::TestDb t;
    fill(t.db);
    // An empty target may be filled, as the test above shows; one with content must be refused and
    // kept.
    write_file(t.dir / "taken.db", "not empty");
    auto copied = t.db.copy_to(t.dir / "taken.db");
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().kind(), Kind::Database);
    EXPECT_EQ(read_file(t.dir / "taken.db"), "not empty");
    // The source must remain usable after the refused copy.
    EXPECT_TRUE(t.db.get("n1").ok());
}

TEST(VaultRemove, RemovesEveryCompanionAndNeverFails) {
    TempDir dir;
    const auto path = dir / "gone.db";
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        write_file(path.string() + suffix, "x");
    vault::remove_database(path);
    EXPECT_TRUE(no_companions(path));
    // Removing files that are already gone must pass quietly; an exception here would fail the
    // test.
    vault::remove_database(path);
}

TEST(VaultInspect, ReadingAClosedDatabaseCreatesNoFileBesideIt) {
    TempDir dir;
    const std::string key = vault::generate_key();
    // The characters %, # and ? have a meaning in SQLite's URI file names, so a path passed on
    // unescaped would point to another file.
    const auto source = dir / "100% #notes?.db";
    {
        Db db = open_db(source, key);
        fill(db);
    }
    // Closing the last connection removed the WAL, so a side file found later was made by the
    // inspection or the conversion.
    ASSERT_FALSE(fs::exists(source.string() + "-wal"));
    const std::string source_bytes = read_file(source);
    EXPECT_EQ(vault::inspect(source, key).value().live_nodes, 3);
    ASSERT_TRUE(vault::convert(source, key, dir / "copy.db", std::nullopt).ok());
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == source.filename().string() || name == "copy.db") << name;
    }
    EXPECT_EQ(read_file(source), source_bytes);

    // A database in use keeps its companions, and its newest rows are read from the WAL.
    Db open = open_db(source, key);
    put_node(open, make_node("n9", role::document));
    ASSERT_TRUE(fs::exists(source.string() + "-wal"));
    // The three live notes from fill plus n9 make 4; a reader that looked only at the main file
    // could miss the new one.
    EXPECT_EQ(vault::inspect(source, key).value().live_nodes, 4);
    // The open connection still uses these files, so the inspection must not tidy them away.
    EXPECT_TRUE(fs::exists(source.string() + "-wal"));
    EXPECT_TRUE(fs::exists(source.string() + "-shm"));
}

}  // namespace
