/*
 * Runs the note store against real SQLite files and checks the results through the Db handle,
 * through SQL on its connection, or by looking at the file on disk. The tests move from opening
 * (schema, backfill, locking, cache size) to the key-value state, to rows written and read back,
 * and end with the handle shared between copies and threads. Most tests build a fresh store, seed
 * it with put_node, which fills the search index but writes no activity, and compare whole
 * LocalNode values. BusySleepProbe must exist before the handle it watches is opened and must
 * outlive it.
 */
#include "velmar_core/db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "db_internal.hpp"
#include "support/db_fixture.hpp"
#include "support/must.hpp"
#include "velmar_core/vault.hpp"

namespace {

using velmar_core::db::Db;
using velmar_core::error::Kind;
using velmar_core::model::Json;
using velmar_core::model::LocalNode;
using velmar_test::make_node;
using velmar_test::open_db;
using velmar_test::query_int;
using velmar_test::TempDir;
using velmar_test::TestDb;

namespace role = velmar_core::model::role;

std::int64_t activity_rows(const Db& db) { return query_int(db, "SELECT count(*) FROM activity"); }
std::int64_t search_rows(const Db& db) { return query_int(db, "SELECT count(*) FROM search"); }

TEST(DbOpen, NewFileGetsTheWholeSchemaAndNoEntries) {
    TestDb t;
    // sqlite_master lists tables, indexes and triggers together, so one lookup by name covers the
    // three kinds.
    for (const char* name : {"nodes", "idx_nodes_parent", "idx_nodes_pending", "idx_nodes_files",
                             "blobs", "held", "activity", "idx_activity_ts", "idx_activity_node",
                             "sync_state", "thumbs", "idx_thumbs_used", "file_index", "file_fts",
                             "search", "search_ai", "search_ad", "search_au"}) {
        EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM sqlite_master WHERE name = '" +
                                      std::string(name) + "'"),
                  1)
            << name;
    }
    EXPECT_EQ(activity_rows(t.db), 0);
    EXPECT_EQ(search_rows(t.db), 0);
    EXPECT_EQ(
        query_int(t.db, "SELECT count(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"), 1);
    // The WAL file exists while a connection is open, so this check depends on t still holding its
    // handle.
    EXPECT_TRUE(std::filesystem::exists(t.dir / "notes.db-wal"));
}

TEST(DbOpen, SecondOpenAddsNothing) {
    TestDb t;
    velmar_test::put_node(t.db, make_node("n1", role::document));
    const std::int64_t objects = query_int(t.db, "SELECT count(*) FROM sqlite_master");
    Db again = open_db(t.path);
    EXPECT_EQ(query_int(again, "SELECT count(*) FROM sqlite_master"), objects);
    // put_node logs nothing, so a second backfill would show up here as a "create" entry for n1.
    // The single search row was there before the second open, written by the trigger on insert.
    EXPECT_EQ(activity_rows(again), 0);
    EXPECT_EQ(search_rows(again), 1);
}

// A file from before the activity log and the search index: both are filled once from its nodes.
TEST(DbOpen, OldFileIsBackfilledOnce) {
    TempDir dir;
    const auto path = dir / "old.db";
    {
        // The inner scope closes this handle, so the open after it meets a file that lacks the log
        // and the index and has to fill them itself.
        Db db = open_db(path);
        LocalNode early = make_node("early", role::document, std::nullopt, "Ранняя");
        early.node.created_timestamp = 5000;
        // One millisecond past a minute: 65,001 - 5,000 = 60,001, which the backfill counts as an
        // edit besides the create. The node "exact" sits at 60,000 and gets a create alone, which
        // gives three entries in total.
        early.node.updated_timestamp = 5000 + 60'001;
        LocalNode exact = make_node("exact", role::category, std::nullopt, "exact");
        exact.node.created_timestamp = 2000;
        exact.node.updated_timestamp = 2000 + 60'000;
        // A deleted node must leave no trace in either backfill: no history entry, and no row in
        // the search index.
        LocalNode gone = make_node("gone", role::document);
        gone.deleted = true;
        gone.base_ts = 1;
        for (const LocalNode& n : {early, exact, gone}) velmar_test::put_node(db, n);
        // The search triggers fire on changes to nodes, so dropping the search table would not
        // remove them. They are dropped by name to leave the file as it was before the index
        // existed.
        velmar_test::exec_sql(
            db,
            "DROP TRIGGER search_ai; DROP TRIGGER search_ad; DROP TRIGGER search_au;"
            "DROP TABLE search; DROP TABLE activity;");
    }
    Db db = open_db(path);
    auto entries = db.activity(std::nullopt, 100);
    ASSERT_TRUE(entries.ok()) << entries.error();
    ASSERT_EQ(entries->size(), 3u);
    // Newest first: the edit of "early", its create, then the create of "exact".
    EXPECT_EQ((*entries)[0].kind, "edit");
    EXPECT_EQ((*entries)[0].ts, 65'001);
    EXPECT_EQ((*entries)[1].node_id, "early");
    EXPECT_EQ((*entries)[1].ts, 5000);
    EXPECT_EQ((*entries)[2].node_id, "exact");
    EXPECT_EQ((*entries)[2].kind, "create");
    for (const auto& e : *entries) EXPECT_EQ(e.src, "history");
    // Oldest first in id order too: "exact" was created before "early".
    EXPECT_LT((*entries)[2].id, (*entries)[1].id);

    EXPECT_EQ(search_rows(db), 2);
    // The name was stored as "Ранняя" with a capital letter, so this match also shows that the
    // index folds case outside ASCII.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM search WHERE search MATCH 'ранняя'"), 1);
    Db third = open_db(path);
    // A third open finds both tables present and must not fill them again; a repeated backfill
    // would give 6 and 4 rows.
    EXPECT_EQ(activity_rows(third), 3);
    EXPECT_EQ(search_rows(third), 2);
}

// Writing a node again under the same id has to replace its search row, not add a second one.
// Setting the deleted flag takes the row out of the index and clearing it puts the row back,
// though the node's own row stays in the table throughout.
TEST(DbOpen, SearchFollowsReplaceAndDeletion) {
    TestDb t;
    LocalNode n = make_node("n", role::document, std::nullopt, "alpha");
    velmar_test::put_node(t.db, n);
    n.node.name = "beta";
    velmar_test::put_node(t.db, n);
    EXPECT_EQ(search_rows(t.db), 1);
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM search WHERE search MATCH 'beta'"), 1);
    velmar_test::exec_sql(t.db, "UPDATE nodes SET deleted = 1 WHERE id = 'n'");
    EXPECT_EQ(search_rows(t.db), 0);
    velmar_test::exec_sql(t.db, "UPDATE nodes SET deleted = 0 WHERE id = 'n'");
    EXPECT_EQ(search_rows(t.db), 1);
}

TEST(DbOpen, PathsAreNeverReadAsUris) {
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    // A path counts as a URI only if it starts with "file:", so it cannot carry the directory in
    // front and the test has to move into the directory instead. Read as a URI, this name would
    // open a database in memory and leave no file behind.
    std::filesystem::current_path(dir.path());
    auto opened = Db::open_with("file:notes.db?mode=memory", std::nullopt);
    // The working directory belongs to the whole process, so it is restored before the ASSERT,
    // which may leave the test early.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(std::filesystem::exists(dir / "file:notes.db?mode=memory"));
}

TEST(DbOpen, PathWithZeroByteIsADatabaseError) {
    // The length is given because a plain literal would end at the zero byte: 3 + 1 + 7 = 11
    // characters. SQLite takes paths as zero-terminated strings, so the name passed on unchecked
    // would open a file called "bad".
    auto opened = Db::open_with(std::string("bad\0name.db", 11), std::nullopt);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind(), Kind::Database);
}

TEST(DbOpen, FileThatIsNotADatabaseFails) {
    TempDir dir;
    velmar_test::write_file(dir / "text.db", std::string(4096, 'x'));
    // SQLite itself does not look at the content of a file until it first reads from it. The error
    // has to come from open_with already, not from a later query.
    auto opened = Db::open_with(dir / "text.db", std::nullopt);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind(), Kind::Database);
    EXPECT_EQ(opened.error().database_error()->code, SQLITE_NOTADB);
}

// A trigger planted in the file may not call a function of the program, and no statement of ours
// can rewrite the schema by hand.
TEST(DbOpen, AFilesOwnTriggersRunNothingUnsafeAndTheSchemaIsNoTable) {
    TempDir dir;
    const auto path = dir.path() / "notes.db";
    { open_db(path); }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // SQLite does not check the functions in a trigger's body when the trigger is created, so
    // planting it succeeds. The refusal appears when an insert into nodes would fire it, which
    // here is create_node.
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TRIGGER planted AFTER INSERT ON nodes BEGIN "
                           "SELECT sqlcipher_export('main'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);

    Db db = open_db(path);
    auto written = db.create_node(
        velmar_core::model::NewNode{.name = "n", .role = velmar_core::model::role::document});
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().to_string().find("unsafe use of sqlcipher_export()"),
              std::string::npos)
        << written.error().to_string();
    auto rewritten = velmar_core::db::with_conn(db, [](sqlite3* conn) {
        return velmar_core::db::exec(
            conn, "PRAGMA writable_schema = ON; DELETE FROM sqlite_schema WHERE name = 'nodes';");
    });
    EXPECT_FALSE(rewritten.ok());
    // Counted separately, because a script that fails may already have run some of its statements.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'nodes'"), 1);
}

// The default VFS with a sleep that tells: SQLite's busy handler sleeps through the VFS of the
// connection between its tries for a lock, so a first sleep shows a writer waiting.
class BusySleepProbe {
public:
    // The probe is a copy of the default VFS with one function swapped. Registering it with 1
    // makes it the default, so connections opened from then on without naming a VFS use it, while
    // earlier ones keep theirs. It needs a name of its own because SQLite does not allow two
    // different VFS objects under one name.
    BusySleepProbe() : vfs_(*sqlite3_vfs_find(nullptr)), real_sleep_(vfs_.xSleep) {
        active_ = this;
        vfs_.zName = "busy-sleep-probe";
        // SQLite wants a plain function pointer, so the lambda cannot capture anything and reaches
        // the probe through active_. This allows one probe at a time.
        vfs_.xSleep = [](sqlite3_vfs* vfs, int micros) {
            {
                std::lock_guard lock(active_->mutex_);
                active_->slept_ = true;
            }
            active_->changed_.notify_all();
            // The real sleep runs after the mutex is released; otherwise the waiting test could
            // not wake up until the writer had finished sleeping.
            return active_->real_sleep_(vfs, micros);
        };
        sqlite3_vfs_register(&vfs_, 1);
    }
    // An open connection keeps a pointer to vfs_, so connections opened through the probe must be
    // closed before it is destroyed.
    ~BusySleepProbe() {
        sqlite3_vfs_unregister(&vfs_);
        active_ = nullptr;
    }
    BusySleepProbe(const BusySleepProbe&) = delete;
    BusySleepProbe& operator=(const BusySleepProbe&) = delete;

    // Called when the write has returned, so that a write that never had to wait ends
    // wait_for_sleep at once instead of after the 60 second limit.
    void finished() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }
    // True once a connection slept, false when finished() came first.
    bool wait_for_sleep() {
        std::unique_lock lock(mutex_);
        // The predicate is checked before waiting, so a sleep or a finish that came earlier is not
        // missed. Running out of time also returns false, unless a sleep was recorded.
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return slept_ || finished_; });
        return slept_;
    }

private:
    static inline BusySleepProbe* active_ = nullptr;
    // Must stay declared above real_sleep_: members are initialised in the order of declaration,
    // and real_sleep_ is read from vfs_.xSleep.
    sqlite3_vfs vfs_;
    int (*real_sleep_)(sqlite3_vfs*, int);
    std::mutex mutex_;
    std::condition_variable changed_;
    bool slept_ = false;
    bool finished_ = false;
};

TEST(DbOpen, WaitsForAnotherConnectionsWriteInsteadOfFailing) {
    TempDir dir;
    const auto path = dir.path() / "notes.db";
    // Declared before db for two reasons: open_db then picks up the probe's VFS, and db is
    // destroyed first, while the probe still exists.
    BusySleepProbe probe;
    Db db = open_db(path);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock right away. A plain BEGIN would take none before its first
    // write, and set_state would have nothing to wait for.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    // The write blocks until the other connection commits, so it needs its own thread. The order
    // below matters: see the writer sleep, commit to release the lock, then collect the result.
    // Calling get() before the commit would leave the writer waiting for a lock that nobody
    // releases.
    auto writing = std::async(std::launch::async, [&] {
        auto written = db.set_state("web_base", "https://a/");
        probe.finished();
        return written;
    });
    const bool waited = probe.wait_for_sleep();
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    auto written = writing.get();
    sqlite3_close(other);
    EXPECT_TRUE(waited) << "the write ended without waiting for the lock";
    ASSERT_TRUE(written.ok()) << written.error().to_string();
    EXPECT_EQ(db.get_state("web_base").value(), "https://a/");
}

// The cache grows with the store, opened again or not: a full scan then finds every page of a
// grown store in memory instead of decrypting it again.
TEST(DbOpen, PageCacheHoldsTheWholeStoreAsItGrows) {
    TempDir dir;
    // SQLCipher answers some pragmas as text.
    auto pragma = [](const Db& db, const char* sql) {
        return velmar_test::must(
            velmar_core::db::with_conn(db, [&](sqlite3* conn) -> velmar_core::Result<std::int64_t> {
                sqlite3_stmt* stmt = nullptr;
                sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr);
                sqlite3_step(stmt);
                // sqlite3_column_int64 converts a text answer such as "4096" to the number.
                const std::int64_t value = sqlite3_column_int64(stmt, 0);
                sqlite3_finalize(stmt);
                return value;
            }));
    };
    auto cache_bytes = [&](const Db& db) {
        // A negative cache_size is an amount in KiB and a positive one is a number of pages. So
        // -2048 gives 2048 * 1024 = 2,097,152 bytes, the 2 << 20 expected below.
        const std::int64_t kib = -pragma(db, "PRAGMA cache_size");
        EXPECT_GT(kib, 0) << "set in KiB";
        return kib * 1024;
    };
    auto file_bytes = [&](const Db& db) {
        return pragma(db, "PRAGMA page_count") * pragma(db, "PRAGMA page_size");
    };
    const std::string key = velmar_core::vault::generate_key();
    // Held in an optional so that the test can close the store halfway; db refers into it and must
    // not be used after the reset.
    std::optional<Db> db_handle = open_db(dir / "notes.db", key);
    Db& db = *db_handle;
    EXPECT_EQ(cache_bytes(db), 2 << 20);  // SQLite's default, for a store smaller than that
    // One transaction around the 400 writes, so that they do not commit one by one.
    velmar_test::exec_sql(db, "BEGIN");
    for (int i = 0; i < 400; ++i) {
        LocalNode note = make_node("n" + std::to_string(i), role::document);
        // 400 notes of 16,000 bytes make 6,400,000 bytes of text, well above both the starting
        // cache and the 4 MiB (4,194,304 bytes) required below.
        note.node.content = std::string(16'000, static_cast<char>('a' + i % 26));
        velmar_test::put_node(db, note);
    }
    velmar_test::exec_sql(db, "COMMIT");
    ASSERT_GT(file_bytes(db), 4 << 20);
    // The cache is measured after one more call on the handle; the test does not ask that it grew
    // while the transaction was still open.
    velmar_test::must(db.stats());
    EXPECT_GE(cache_bytes(db), file_bytes(db));
    // The cache may exceed the file by a quarter at most: a file of 8 MiB allows a cache of 8 to
    // 10 MiB.
    EXPECT_LE(cache_bytes(db), file_bytes(db) * 5 / 4);
    db_handle.reset();
    Db again = open_db(dir / "notes.db", key);
    // The cache size belongs to a connection, so a new handle has to set it from the size of the
    // file it finds.
    EXPECT_GE(cache_bytes(again), file_bytes(again));
}

// A missing key is a successful result holding no value, and a stored empty string is a value, so
// callers can tell the two apart. Setting a key again overwrites its single row.
TEST(DbState, MissingSetTwiceAndEmpty) {
    TestDb t;
    EXPECT_EQ(t.db.get_state("web_base").value(), std::nullopt);
    ASSERT_TRUE(t.db.set_state("web_base", "https://a/").ok());
    ASSERT_TRUE(t.db.set_state("web_base", "https://b/").ok());
    EXPECT_EQ(t.db.get_state("web_base").value(), "https://b/");
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM sync_state"), 1);
    ASSERT_TRUE(t.db.set_state("web_base", "").ok());
    EXPECT_EQ(t.db.get_state("web_base").value(), std::optional<std::string>(""));
}

TEST(DbStmt, EmptyViewsBindAsEmptyValuesNotNull) {
    TestDb t;
    auto types = with_conn(t.db, [](sqlite3* conn) -> velmar_core::Result<std::string> {
        using velmar_core::db::Stmt;
        VTRY_ASSIGN(Stmt stmt, Stmt::prepare(conn, "SELECT typeof(?1) || ',' || typeof(?2)"));
        // A default string_view has a null data pointer, and SQLite binds NULL when given one.
        // Passed on as it is, the query would answer "null,null".
        stmt.bind_text(1, std::string_view{}).bind_blob(2, std::string_view{});
        VTRY_ASSIGN(bool row, stmt.step());
        if (!row) return std::string();
        return stmt.text(0);
    });
    ASSERT_TRUE(types.ok()) << types.error();
    EXPECT_EQ(types.value(), "text,blob");
}

// A time before 1970 gives 0 instead of a negative number, and fractions are cut, not rounded:
// 1,234,999,999 ns is 1234 ms. The fixed clock lasts until the end of its scope, after which
// now_ms() follows the system time again.
TEST(DbClock, MillisecondsSince1970) {
    using namespace std::chrono;
    const system_clock::time_point before{duration_cast<system_clock::duration>(milliseconds(-1))};
    EXPECT_EQ(velmar_core::db::unix_ms(before), 0);
    const system_clock::time_point t{
        duration_cast<system_clock::duration>(nanoseconds(1'234'999'999))};
    EXPECT_EQ(velmar_core::db::unix_ms(t), 1234);
    {
        velmar_test::FixedClock clock(42);
        EXPECT_EQ(velmar_core::db::now_ms(), 42);
    }
    EXPECT_GT(velmar_core::db::now_ms(), 1'600'000'000'000);
}

// Puts values next to each other that a careless column mapping would mix up: empty strings beside
// absent ones, both ends of the 64-bit range, a negative time, and flags that differ. The id is
// always local-x, so two of these nodes written to one store replace each other.
LocalNode full_node(std::string name, std::optional<Json> metadata) {
    LocalNode n = make_node("local-x", role::document, std::string("parent"), std::move(name));
    n.node.user_id = "7";
    n.node.description = "";
    n.node.tags = "a,b";
    n.node.color = -3;
    n.node.icon = std::nullopt;
    n.node.thumbnail = "";
    n.node.theme = "dark";
    n.node.accessibility = 1;
    n.node.access = 2;
    n.node.display = 0;
    n.node.order = INT64_MIN;
    n.node.size = INT64_MAX;
    n.node.metadata = std::move(metadata);
    n.node.content = "# Заметка 😀\n";
    n.node.content_compiled = std::nullopt;
    n.node.created_timestamp = -5;
    n.node.updated_timestamp = 1'700'000'000'000;
    n.base_ts = 99;
    n.dirty = true;
    n.deleted = false;
    n.content_loaded = false;
    return n;
}

TEST(DbRows, WrittenNodeReadsBackEqual) {
    const std::vector<LocalNode> cases = {
        full_node("Кириллица", Json::parse(R"({"b":[1,{"z":null,"a":"é"}],"a":true})")),
        full_node("emoji 🎉", Json("a JSON string")),
        full_node("", std::nullopt),
        make_node("plain", role::team),
    };
    for (const LocalNode& n : cases) {
        // A fresh store for each case, as three of the four share an id and would otherwise test
        // replacement too.
        TestDb t;
        velmar_test::put_node(t.db, n);
        auto back = t.db.get(n.node.id);
        ASSERT_TRUE(back.ok()) << back.error();
        ASSERT_TRUE(back->has_value());
        EXPECT_EQ(**back, n) << n.to_json_text();
    }
    TestDb t;
    velmar_test::put_node(t.db, cases[1]);
    // A JSON string is stored with its quotes, so it cannot be confused with an object or a number
    // when parsed again.
    EXPECT_EQ(query_int(t.db, "SELECT metadata = '\"a JSON string\"' FROM nodes"), 1);
    velmar_test::put_node(t.db, cases[0]);
    // The metadata is stored as compact JSON with sorted keys at both levels and é unescaped,
    // although the input had b before a and z before a. The query needs no WHERE, since this node
    // replaced the previous one under the same id.
    EXPECT_EQ(
        query_int(t.db,
                  "SELECT metadata = '{\"a\":true,\"b\":[1,{\"a\":\"é\",\"z\":null}]}' FROM nodes"),
        1);
}

TEST(DbRows, ReplacedRowKeepsNothingOfTheOld) {
    TestDb t;
    velmar_test::put_node(t.db, full_node("old", Json::object()));
    LocalNode fresh = make_node("local-x", role::document);
    velmar_test::put_node(t.db, fresh);
    // Comparing the whole node catches a column the new write left alone, such as the old
    // thumbnail or theme.
    EXPECT_EQ(t.db.get("local-x").value(), fresh);
}

// Broken metadata costs the node its metadata and nothing else; the read still succeeds. Damage in
// the columns tried by the next test fails the read instead.
TEST(DbRows, MetadataThatIsNotJsonReadsAsAbsent) {
    TestDb t;
    velmar_test::put_node(t.db, make_node("n", role::document, std::nullopt, "kept"));
    velmar_test::exec_sql(t.db, "UPDATE nodes SET metadata = '{not json' WHERE id = 'n'");
    auto back = t.db.get("n");
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ((*back)->node.metadata, std::nullopt);
    EXPECT_EQ((*back)->node.name, "kept");
}

// Rows the store never writes but a damaged or foreign file may hold.
TEST(DbRows, UnreadableRowsAreDatabaseErrors) {
    const char* damage[] = {
        "UPDATE nodes SET name = CAST(x'ff41' AS TEXT)",         // invalid UTF-8
        "UPDATE nodes SET description = CAST(x'c0af' AS TEXT)",  // overlong form
        "UPDATE nodes SET tags = x'6162'",                       // a blob where text belongs
        "UPDATE nodes SET created_ts = 'soon'",                  // text where an integer belongs
        "UPDATE nodes SET color = 1.5",                          // a real number
        "UPDATE nodes SET user_id = x'00'",                      // a blob
    };
    for (const char* sql : damage) {
        TestDb t;
        velmar_test::put_node(t.db, make_node("n", role::document));
        velmar_test::exec_sql(t.db, sql);
        auto back = t.db.get("n");
        ASSERT_FALSE(back.ok()) << sql;
        EXPECT_EQ(back.error().kind(), Kind::Database) << sql;
        // One unreadable row fails the whole listing; it is not skipped silently.
        auto listed = t.db.list_visible();
        ASSERT_FALSE(listed.ok()) << sql;
    }
}

TEST(DbRows, TextThatIsNotUtf8IsRefusedBeforeWriting) {
    TestDb t;
    LocalNode bad = make_node("n", role::document, std::nullopt, std::string("a\xff", 2));
    auto written =
        with_conn(t.db, [&](sqlite3* conn) { return velmar_core::db::write_node(conn, bad); });
    // The refusal has to come at the write, because a stored row with such a name could no longer
    // be read, and list_visible would fail along with it.
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind(), Kind::Database);
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM nodes"), 0);
}

// A local id the server replaced, and a server id detached to be created again (which the
// create then replaces once more), find the node under the id it has now.
TEST(DbRows, LookUpFollowsAliasesToTheIdTheNodeHasNow) {
    struct Case {
        const char* lookup;
        std::optional<std::string> alias_value;
        std::optional<std::string> expected_id;
    };
    const Case cases[] = {
        {"local-1", std::string("100"), std::string("100")},
        {"local-1", std::string(""), std::nullopt},
        {"local-1", std::string("local-1"), std::nullopt},
        {"local-1", std::string("local-2"), std::string("100")},  // local-2 -> 100
        {"local-1", std::string("local-3"), std::nullopt},        // local-3 -> local-1
        {"local-1", std::nullopt, std::nullopt},
        {"old-1", std::string("100"), std::string("100")},
    };
    // The fourth case takes two steps, local-1 to local-2 to 100. The third and fifth are loops,
    // of one and two ids, where the lookup has to stop and report no node. An empty alias leads
    // nowhere, and the last case shows that ids without the local- prefix are followed too.
    for (const Case& c : cases) {
        TestDb t;
        velmar_test::put_node(t.db, make_node("100", role::document));
        if (c.alias_value) {
            ASSERT_TRUE(t.db.set_state("alias:" + std::string(c.lookup), *c.alias_value).ok());
            ASSERT_TRUE(t.db.set_state("alias:local-2", "100").ok());
            ASSERT_TRUE(t.db.set_state("alias:local-3", "local-1").ok());
        }
        auto found = t.db.get(c.lookup);
        ASSERT_TRUE(found.ok()) << found.error();
        EXPECT_EQ(found->has_value() ? std::optional<std::string>((*found)->node.id) : std::nullopt,
                  c.expected_id)
            << c.lookup << " -> " << c.alias_value.value_or("(none)");
    }
}

// Workspaces come before categories and categories before documents. Within a role the higher
// order goes first and a missing order counts as 0, which puts none-a level with zero-B and ahead
// of minus. That tie is settled by bytes: "B" (0x42) sorts before "a" (0x61), where a comparison
// ignoring case would turn them round. The deleted note has order 9 and would lead the documents
// if it were listed.
TEST(DbRows, ListingSortsByRoleOrderAndBytewiseName) {
    TestDb t;
    auto note = [](std::string id, std::optional<std::int64_t> order, std::string name) {
        LocalNode n = make_node(std::move(id), role::document, std::nullopt, std::move(name));
        n.node.order = order;
        return n;
    };
    LocalNode deleted = note("del", 9, "deleted");
    deleted.deleted = true;
    for (const LocalNode& n :
         {note("minus", -1, "m"), note("none-a", std::nullopt, "a"), note("five", 5, "z"),
          note("zero-B", 0, "B"), make_node("cat", role::category),
          make_node("ws", role::workspace), deleted}) {
        velmar_test::put_node(t.db, n);
    }
    auto listed = t.db.list_visible();
    ASSERT_TRUE(listed.ok()) << listed.error();
    std::vector<std::string> ids;
    for (const LocalNode& n : *listed) ids.push_back(n.node.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"ws", "cat", "five", "zero-B", "none-a", "minus"}));
}

TEST(DbRows, ListWithoutTextsDropsTheTextsOfAllButFilesAndKeepsTheRest) {
    TestDb t;
    auto with_texts = [](LocalNode n) {
        n.node.content = "#other text";
        n.node.content_compiled = "<p>text</p>";
        n.node.tags = "a,b";
        n.node.order = 2;
        return n;
    };
    for (const LocalNode& n :
         {with_texts(make_node("note", role::document)),
          with_texts(make_node("file", role::resource)),
          with_texts(make_node("cat", role::category)), make_node("empty", role::document)}) {
        velmar_test::put_node(t.db, n);
    }
    auto full = t.db.list_visible();
    auto light = t.db.list_visible_without_texts();
    ASSERT_TRUE(full.ok()) << full.error();
    ASSERT_TRUE(light.ok()) << light.error();
    ASSERT_EQ(light->size(), full->size());
    // Compared position by position, so the light listing must also keep the order of the full
    // one. Both text fields are removed from the expected node unless it is a resource; tags and
    // order must survive for each role.
    for (std::size_t i = 0; i < full->size(); ++i) {
        LocalNode want = (*full)[i];
        if (want.node.role != role::resource) {
            want.node.content.reset();
            want.node.content_compiled.reset();
        } else {
            EXPECT_EQ((*light)[i].node.content, "#other text");
        }
        EXPECT_EQ((*light)[i], want) << want.node.id;
    }
}

TEST(DbRows, SelectRefusesParameterMarkers) {
    TestDb t;
    // select takes a condition but no values to bind. SQLite treats an unbound ?1 as NULL, so
    // without the refusal the query would quietly match nothing.
    auto selected =
        with_conn(t.db, [](sqlite3* conn) { return velmar_core::db::select(conn, "id = ?1"); });
    ASSERT_FALSE(selected.ok());
    EXPECT_EQ(selected.error().kind(), Kind::Database);
}

TEST(DbRows, LocalEditStampMovesForwardAndRefusesGoneNodes) {
    TestDb t;
    LocalNode n = make_node("n", role::document);
    n.node.updated_timestamp = 5000;
    velmar_test::put_node(t.db, n);
    LocalNode tomb = make_node("tomb", role::document);
    tomb.deleted = true;
    velmar_test::put_node(t.db, tomb);
    velmar_test::FixedClock clock(4000);  // behind the row's stamp
    auto edit = [&](const char* id) {
        return with_conn(t.db, [&](sqlite3* conn) {
            return velmar_core::db::local_edit(conn, id,
                                               [](LocalNode& node) { node.node.name = "renamed"; });
        });
    };
    auto edited = edit("n");
    ASSERT_TRUE(edited.ok()) << edited.error();
    // The clock reads 4000 but the row already has 5000, so the stamp becomes the old one plus
    // one. Once the clock is ahead, at 9000, its time is used as it is.
    EXPECT_EQ(edited->node.updated_timestamp, 5001);
    EXPECT_TRUE(edited->dirty && edited->content_loaded);
    EXPECT_EQ(t.db.get("n").value(), *edited);
    clock.set(9000);
    EXPECT_EQ(edit("n")->node.updated_timestamp, 9000);
    for (const char* gone : {"tomb", "missing"}) {
        auto refused = edit(gone);
        ASSERT_FALSE(refused.ok());
        // A deleted node gets the same answer as one that never existed.
        EXPECT_EQ(refused.error().to_string(), "not found: " + std::string(gone));
    }
}

TEST(DbHandle, FaultInsideTheLockBreaksTheHandleForGood) {
    TestDb t;
    velmar_test::put_node(t.db, make_node("n", role::document));
    // The exception does not leave with_conn: it comes back as a database error and marks the
    // handle as broken.
    auto faulted =
        with_conn(t.db, [](sqlite3*) -> velmar_core::Status { throw std::runtime_error("boom"); });
    ASSERT_FALSE(faulted.ok());
    const std::string fixed = faulted.error().to_string();
    EXPECT_EQ(faulted.error().kind(), Kind::Database);
    // The lock is free again (another thread gets through) and every answer is the fixed one.
    std::optional<velmar_core::Result<std::optional<LocalNode>>> from_thread;
    std::thread other([&] { from_thread.emplace(t.db.get("n")); });
    // If the failed call had left the mutex locked, this join would hang.
    other.join();
    ASSERT_FALSE(from_thread->ok());
    EXPECT_EQ(from_thread->error().to_string(), fixed);
    EXPECT_EQ(t.db.set_state("k", "v").error().to_string(), fixed);
    // Another handle on the same file is not affected.
    Db fresh = open_db(t.path);
    EXPECT_TRUE(fresh.get("n").ok());
}

TEST(DbHandle, LastHolderClosesTheConnection) {
    TempDir dir;
    const auto path = dir / "shared.db";
    std::optional<Db> first = open_db(path);
    Db second = *first;
    first.reset();
    // The move matters: a copy would leave second holding the connection, and the WAL file would
    // still be there after the join. The thread destroys its lambda before join returns, so the
    // connection is closed by then, on a thread that did not open it.
    std::thread holder([db = std::move(second)] { EXPECT_TRUE(db.set_state("k", "v").ok()); });
    holder.join();
    // Closed by the last holder: the WAL is checkpointed and removed.
    EXPECT_FALSE(std::filesystem::exists(dir / "shared.db-wal"));
    EXPECT_EQ(open_db(path).get_state("k").value(), "v");
}

// The handle keeps its statements compiled; a statement still stepping is never handed out twice.
TEST(DbHandle, SameStatementNestedInsideItself) {
    TestDb t;
    for (const char* id : {"a", "b"}) velmar_test::put_node(t.db, make_node(id, role::document));
    auto pairs = with_conn(t.db, [](sqlite3* conn) -> velmar_core::Result<int> {
        using velmar_core::db::Stmt;
        const char* sql = "SELECT id FROM nodes ORDER BY id";
        VTRY_ASSIGN(Stmt outer, Stmt::prepare(conn, sql));
        int seen = 0;
        for (;;) {
            VTRY_ASSIGN(bool row, outer.step());
            if (!row) return seen;
            // The SQL text is the same as that of outer, which is still in the middle of its rows.
            // Handing out the same compiled statement would disturb the outer loop. With two
            // nodes, two outer rows times two inner rows give 4.
            VTRY_ASSIGN(Stmt inner, Stmt::prepare(conn, sql));
            for (;;) {
                VTRY_ASSIGN(bool inner_row, inner.step());
                if (!inner_row) break;
                ++seen;
            }
        }
    });
    ASSERT_TRUE(pairs.ok()) << pairs.error();
    EXPECT_EQ(*pairs, 4);
    EXPECT_EQ(t.db.list_visible()->size(), 2u);
}

TEST(DbHandle, ConcurrentWritersAreSerialised) {
    TestDb t;
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int j = 0; j < kEach; ++j) {
                velmar_core::model::NewNode fresh;
                fresh.name = "t" + std::to_string(i) + "-" + std::to_string(j);
                fresh.role = role::document;
                auto made = t.db.create_node(fresh);
                // A failed ASSERT leaves just this lambda, so the other threads carry on; the row
                // counts after the joins then come out too low.
                ASSERT_TRUE(made.ok()) << made.error();
                ASSERT_TRUE(t.db.get(made->node.id).ok());
                ASSERT_TRUE(t.db.set_state("last", fresh.name).ok());
            }
        });
    }
    for (auto& th : threads) th.join();
    // 4 threads times 50 nodes make 200. Each create has to leave exactly one node, one activity
    // entry and one search row, so a lost or doubled write changes one of the three counts.
    EXPECT_EQ(query_int(t.db, "SELECT count(*) FROM nodes"), kThreads * kEach);
    EXPECT_EQ(activity_rows(t.db), kThreads * kEach);
    EXPECT_EQ(search_rows(t.db), kThreads * kEach);
}

}  // namespace
