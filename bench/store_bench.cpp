// The store's hot paths beside the same statements run through the bare SQLite API on the same
// file, plain and encrypted (saving, reading, listing, reading a cached thumbnail), and the backup
// copy of a database holding 200 MB of blobs (time and
// peak memory, each copy in a child process so that its peak is its own). Prints the ratios.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "db_internal.hpp"
#include "support/db_fixture.hpp"
#include "velmar_core/vault.hpp"

namespace {

using velmar_core::db::Db;
using velmar_core::model::LocalNode;
namespace fs = std::filesystem;
namespace db = velmar_core::db;

constexpr int kListedNotes = 10'000;
constexpr int kThumbs = 200;
// Both the encrypted fixture and the encrypted blob copy use this one key, so the store, the bare
// connection and the child processes can all open the same files.
const std::string kKey = velmar_core::vault::generate_key();

// Also called inside the timed loops, so a statement that fails ends the whole run instead of
// being timed as a quick success.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench setup failed: %s\n", what);
        std::exit(1);
    }
}

// Everything but the text size follows from `i`, so the readers can rebuild an id from a number
// alone. The compiled text is a quarter of the content plus seven bytes of tags: 1000 gives 257
// bytes, 20,000 gives 5007.
LocalNode note(int i, std::size_t content_bytes) {
    LocalNode n =
        velmar_test::make_node("note-" + std::to_string(i), velmar_core::model::role::document,
                               std::string("folder"), "Заметка " + std::to_string(i));
    n.node.content = std::string(content_bytes, 'x');
    n.node.content_compiled = "<p>" + std::string(content_bytes / 4, 'x') + "</p>";
    // Orders run from 0 to 6, so over 10,000 notes each value is shared by 1428 or 1429 of them
    // and the listing has to settle ties by name.
    n.node.order = i % 7;
    return n;
}

std::string thumb_id(int i) { return "file-" + std::to_string(i); }

// One database per form, filled once, with a bare connection of its own beside the store's.
struct Fixture {
    // Members are destroyed in reverse order, after the destructor's body: the bare connection
    // closes first, then the store, and the directory object goes last.
    velmar_test::TempDir dir;
    std::optional<Db> store;
    sqlite3* bare = nullptr;

    explicit Fixture(bool encrypted) {
        const fs::path path = dir / "bench.db";
        const std::optional<std::string> key =
            encrypted ? std::optional<std::string>(kKey) : std::nullopt;
        store = velmar_test::open_db(path, key);
        // One transaction around the whole fill. In autocommit mode each of the 10,000 notes would
        // pay for a commit of its own.
        velmar_test::exec_sql(*store, "BEGIN");
        for (int i = 0; i < kListedNotes; ++i) velmar_test::put_node(*store, note(i, 1000));
        velmar_test::exec_sql(*store, "COMMIT");
        // Both thumbnail benchmarks ask for version "v" and for ids 0 to 199, so the ids and the
        // version stored here must stay in step with them.
        for (int i = 0; i < kThumbs; ++i)
            check(store->thumb_put(thumb_id(i), "v", {"image", "image/png", std::string(8000, 't')})
                      .ok(),
                  "thumb");
        // Opened after the fill, when the tables and rows exist. Without SQLITE_OPEN_CREATE a
        // wrong path is an error rather than a new empty database. NOMUTEX leaves out SQLite's own
        // locking of the connection, so it must stay with one thread at a time.
        check(sqlite3_open_v2(path.c_str(), &bare, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                              nullptr) == SQLITE_OK,
              "bare open");
        // The key has to be set before the first statement on this connection, because the pages
        // of an encrypted file cannot be read without it.
        if (key) check(velmar_core::db::apply_key(bare, *key).ok(), "bare key");
    }
    // The benchmarks finalize their statements, but a failed check() exits in the middle of a
    // loop. sqlite3_close_v2 accepts a connection with statements still open, where sqlite3_close
    // would refuse with SQLITE_BUSY.
    ~Fixture() { sqlite3_close_v2(bare); }
};

// The first call builds both databases, whichever form it asks for, since control passes both
// static declarations before the return. Later calls only pick one.
Fixture& fixture(bool encrypted) {
    static Fixture plain(false);
    static Fixture keyed(true);
    return encrypted ? keyed : plain;
}

const char* form(const benchmark::State& state) { return state.range(0) ? "encrypted" : "plain"; }

// -- Saving a 20 KB note and its "edit" entry

void BM_SaveStore(benchmark::State& state) {
    Fixture& f = fixture(state.range(0) != 0);
    // The id note-0 is among those the fixture filled in, so the save meets an existing row.
    // BM_SaveBare uses the same id and size.
    LocalNode n = note(0, 20'000);
    for (auto _ : state) {
        // Each iteration writes a changed row, and the same stamp goes into the activity entry.
        ++n.node.updated_timestamp;
        // VTRY leaves the lambda when the row write fails, so no activity entry is attempted for
        // it.
        auto saved = db::with_conn(*f.store, [&](sqlite3* conn) -> velmar_core::Status {
            VTRY(db::write_node(conn, n));
            return db::log_activity(conn, n.node.updated_timestamp, "edit", n, 1, "local");
        });
        check(saved.ok(), "save");
    }
    state.SetLabel(form(state));
}

// Parameter numbers start at 1 and follow the order of db::kNodeColumns, while bare_row reads the
// same columns from 0: parent_id is parameter 2 here and column 1 there. A change to the column
// list has to be made in both functions and in the VALUES list.
void bind_node(sqlite3_stmt* s, const LocalNode& l) {
    const auto& n = l.node;
    // A plain string such as n.id arrives as a temporary optional that is gone when the call
    // returns, before the statement is stepped. SQLITE_TRANSIENT makes SQLite take its own copy;
    // SQLITE_STATIC would leave it a dangling pointer.
    auto text = [&](int i, const std::optional<std::string>& v) {
        if (v)
            sqlite3_bind_text(s, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(s, i);
    };
    // Plain numbers and flags convert to a filled optional, so false is stored as 0 and only an
    // empty optional becomes NULL.
    auto num = [&](int i, const std::optional<std::int64_t>& v) {
        if (v)
            sqlite3_bind_int64(s, i, *v);
        else
            sqlite3_bind_null(s, i);
    };
    text(1, n.id);
    text(2, n.parent_id);
    text(3, n.user_id);
    num(4, n.role);
    text(5, n.name);
    text(6, n.description);
    text(7, n.tags);
    num(8, n.color);
    text(9, n.icon);
    text(10, n.thumbnail);
    text(11, n.theme);
    num(12, n.accessibility);
    num(13, n.access);
    num(14, n.display);
    num(15, n.order);
    num(16, n.size);
    // This parameter is bound to NULL for every note, and bare_row accordingly skips column 16.
    sqlite3_bind_null(s, 17);
    text(18, n.content);
    text(19, n.content_compiled);
    num(20, n.created_timestamp);
    num(21, n.updated_timestamp);
    num(22, l.base_ts);
    num(23, l.dirty);
    num(24, l.deleted);
    num(25, l.content_loaded);
}

// The caller owns the statement and must finalize it. The benchmarks prepare theirs before the
// timed loop, so compiling the SQL is not part of the bare figure.
sqlite3_stmt* prepare(sqlite3* conn, const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(conn, sql.c_str(), -1, &s, nullptr) == SQLITE_OK,
          sqlite3_errmsg(conn));
    return s;
}

void BM_SaveBare(benchmark::State& state) {
    Fixture& f = fixture(state.range(0) != 0);
    LocalNode n = note(0, 20'000);
    sqlite3_stmt* write =
        prepare(f.bare, "INSERT OR REPLACE INTO nodes (" + std::string(db::kNodeColumns) +
                            ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,"
                            "?17,?18,?19,?20,?21,?22,?23,?24,?25)");
    // Decides between the two statements below. If the note has no entry yet, the first iteration
    // inserts one and the second finds it and updates it.
    sqlite3_stmt* newest = prepare(
        f.bare, "SELECT id, kind, ts FROM activity WHERE node_id = ?1 ORDER BY id DESC LIMIT 1");
    // The id is ?1 although it stands last in the text, so the bindings go id, stamp, name.
    sqlite3_stmt* update = prepare(f.bare, "UPDATE activity SET ts = ?2, name = ?3 WHERE id = ?1");
    sqlite3_stmt* insert =
        prepare(f.bare,
                "INSERT INTO activity(ts, kind, node_id, role, name, count, src) "
                "VALUES(?1,'edit',?2,3,?3,1,'local')");
    // Nothing here opens a transaction, so under autocommit the row write is committed before the
    // activity statements run.
    for (auto _ : state) {
        ++n.node.updated_timestamp;
        bind_node(write, n);
        check(sqlite3_step(write) == SQLITE_DONE, "bare write");
        // A stepped statement refuses new bindings until it is reset, so without this the next
        // bind_node would have no effect.
        sqlite3_reset(write);
        // SQLITE_STATIC is enough here because `n` outlives the loop and its id does not change.
        sqlite3_bind_text(newest, 1, n.node.id.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(newest) == SQLITE_ROW) {
            sqlite3_bind_int64(update, 1, sqlite3_column_int64(newest, 0));
            sqlite3_bind_int64(update, 2, n.node.updated_timestamp);
            sqlite3_bind_text(update, 3, n.node.name.c_str(), -1, SQLITE_STATIC);
            check(sqlite3_step(update) == SQLITE_DONE, "bare update");
            sqlite3_reset(update);
        } else {
            sqlite3_bind_int64(insert, 1, n.node.updated_timestamp);
            sqlite3_bind_text(insert, 2, n.node.id.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, n.node.name.c_str(), -1, SQLITE_STATIC);
            check(sqlite3_step(insert) == SQLITE_DONE, "bare insert");
            sqlite3_reset(insert);
        }
        // Reset only after the branch, because the update takes the entry's id from the current
        // row. The reset also ends this statement's hold on its read transaction.
        sqlite3_reset(newest);
    }
    for (sqlite3_stmt* s : {write, newest, update, insert}) sqlite3_finalize(s);
    state.SetLabel(form(state));
}

// -- Reading rows

std::optional<std::string> bare_text(sqlite3_stmt* s, int col) {
    // NULL has to be told apart from an empty string first: sqlite3_column_text returns a null
    // pointer for it, which std::string cannot be built from.
    if (sqlite3_column_type(s, col) == SQLITE_NULL) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, col)),
                       static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
}

// sqlite3_column_int64 returns 0 for NULL, so only the type check keeps a missing number apart
// from a stored zero.
std::optional<std::int64_t> bare_int(sqlite3_stmt* s, int col) {
    if (sqlite3_column_type(s, col) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(s, col);
}

// Expects a statement standing on a row and selecting db::kNodeColumns in order. The fields read
// with a leading `*` must not be NULL in the table, since the optional is dereferenced without a
// test.
LocalNode bare_row(sqlite3_stmt* s) {
    LocalNode l;
    auto& n = l.node;
    n.id = *bare_text(s, 0);
    n.parent_id = bare_text(s, 1);
    n.user_id = *bare_text(s, 2);
    n.role = *bare_int(s, 3);
    n.name = *bare_text(s, 4);
    n.description = bare_text(s, 5);
    n.tags = bare_text(s, 6);
    n.color = bare_int(s, 7);
    n.icon = bare_text(s, 8);
    n.thumbnail = bare_text(s, 9);
    n.theme = bare_text(s, 10);
    n.accessibility = bare_int(s, 11);
    n.access = *bare_int(s, 12);
    n.display = bare_int(s, 13);
    n.order = bare_int(s, 14);
    n.size = bare_int(s, 15);
    n.content = bare_text(s, 17);
    n.content_compiled = bare_text(s, 18);
    n.created_timestamp = *bare_int(s, 19);
    n.updated_timestamp = *bare_int(s, 20);
    l.base_ts = bare_int(s, 21);
    l.dirty = *bare_int(s, 22) != 0;
    l.deleted = *bare_int(s, 23) != 0;
    l.content_loaded = *bare_int(s, 24) != 0;
    return l;
}

void BM_GetStore(benchmark::State& state) {
    Fixture& f = fixture(state.range(0) != 0);
    int i = 0;
    for (auto _ : state) {
        // The increment comes before the remainder, so the ids run note-1 to note-9999, then
        // note-0, and around again. Each of them exists, and BM_GetBare walks the same sequence.
        auto found = f.store->get("note-" + std::to_string(++i % kListedNotes));
        check(found.ok() && found->has_value(), "get");
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(form(state));
}

void BM_GetBare(benchmark::State& state) {
    Fixture& f = fixture(state.range(0) != 0);
    sqlite3_stmt* s =
        prepare(f.bare, "SELECT " + std::string(db::kNodeColumns) + " FROM nodes WHERE id = ?1");
    int i = 0;
    for (auto _ : state) {
        // SQLite keeps only a pointer to this string, so it must live until the step is done. The
        // next iteration binds a new one before stepping again.
        const std::string id = "note-" + std::to_string(++i % kListedNotes);
        sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_STATIC);
        check(sqlite3_step(s) == SQLITE_ROW, "bare get");
        LocalNode row = bare_row(s);
        benchmark::DoNotOptimize(row);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    state.SetLabel(form(state));
}

void BM_ListStore(benchmark::State& state) {
    Fixture& f = fixture(state.range(0) != 0);
    for (auto _ : state) {
        auto listed = f.store->list_visible();
        if (!listed.ok()) std::fprintf(stderr, "%s\n", listed.error().to_string().c_str());
        check(listed.ok() && listed->size() >= kListedNotes, "list");
        benchmark::DoNotOptimize(listed);
    }
    state.SetLabel(form(state));
}

void BM_ListBare(benchmark::State& state) {
    Fixture& f = fixture(state.range(0) != 0);
    // The highest order comes first, with NULL counted as 0, so notes of order 6 such as note-6
    // and note-13 lead the list.
    sqlite3_stmt* s = prepare(
        f.bare,
        "SELECT " + std::string(db::kNodeColumns) +
            " FROM nodes WHERE deleted = 0 ORDER BY role, COALESCE(sort_order, 0) DESC, name");
    for (auto _ : state) {
        // Built anew in each iteration, so the growth of the vector and the freeing of the rows
        // count towards the time.
        std::vector<LocalNode> rows;
        while (sqlite3_step(s) == SQLITE_ROW) rows.push_back(bare_row(s));
        check(rows.size() >= kListedNotes, "bare list");
        benchmark::DoNotOptimize(rows);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    state.SetLabel(form(state));
}

// -- Reading a cached thumbnail, as a files view of 200 does once for each

void BM_ThumbGetStore(benchmark::State& state) {
    Fixture& f = fixture(state.range(0) != 0);
    int i = 0;
    for (auto _ : state) {
        auto found = f.store->thumb_get(thumb_id(++i % kThumbs), "v");
        check(found.ok() && found->has_value(), "thumb_get");
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(form(state));
}

void BM_ThumbGetBare(benchmark::State& state) {
    Fixture& f = fixture(state.range(0) != 0);
    // The three columns come in the order in which the CachedThumb below is filled, by position.
    sqlite3_stmt* s =
        prepare(f.bare, "SELECT kind, mime, data FROM thumbs WHERE file_id = ?1 AND version = 'v'");
    int i = 0;
    for (auto _ : state) {
        const std::string id = thumb_id(++i % kThumbs);
        sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_STATIC);
        check(sqlite3_step(s) == SQLITE_ROW, "bare thumb");
        velmar_core::db::CachedThumb thumb{
            *bare_text(s, 0), *bare_text(s, 1),
            std::string(static_cast<const char*>(sqlite3_column_blob(s, 2)),
                        static_cast<std::size_t>(sqlite3_column_bytes(s, 2)))};
        benchmark::DoNotOptimize(thumb);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    state.SetLabel(form(state));
}

// main() looks results up by name, as BM_ plus the operation, then Store or Bare, then /0 or /1
// from these arguments. A benchmark registered under another pattern drops out of the ratio table.
BENCHMARK(BM_SaveStore)->Arg(0)->Arg(1);
BENCHMARK(BM_SaveBare)->Arg(0)->Arg(1);
BENCHMARK(BM_GetStore)->Arg(0)->Arg(1);
BENCHMARK(BM_GetBare)->Arg(0)->Arg(1);
// The recorded time is in the benchmark's own unit, so both halves of a pair need the same one.
// Milliseconds against nanoseconds would put the ratio out by a factor of a million.
BENCHMARK(BM_ListStore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListBare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbGetStore)->Arg(0)->Arg(1);
BENCHMARK(BM_ThumbGetBare)->Arg(0)->Arg(1);

// Keeps each run's time per iteration for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Calls the base class first to keep the usual console output. Aggregates such as a mean or
    // median are left out, and a later run of the same name replaces the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> times;
};

// -- Backup copy of 200 MB of blobs

constexpr int kBlobCount = 200;
// 1,048,576 bytes, so the 200 blobs come to 209,715,200 bytes.
constexpr std::size_t kBlobBytes = 1 << 20;

struct ChildRun {
    double seconds = 0;
    long peak_kib = 0;
};

// Runs `work` in a child process: its wall time and its own peak resident memory.
template <class Work>
ChildRun in_child(Work&& work) {
    // The clock starts before the fork and stops after the wait, so starting and ending the child
    // are included in every figure alike.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    check(pid >= 0, "fork");
    // _exit skips the static destructors and the stdio flush. A normal exit would tear down the
    // inherited fixtures in the child and could print the parent's buffered output twice.
    if (pid == 0) _exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. RUSAGE_CHILDREN would give the largest peak among
    // all children waited for so far. Linux counts ru_maxrss in KiB.
    check(wait4(pid, &status, 0, &usage) == pid, "wait4");
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "child work");
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            usage.ru_maxrss};
}

void copy_of_blobs(bool encrypted) {
    velmar_test::TempDir dir;
    const fs::path source = dir / "blobs.db";
    const std::optional<std::string> key =
        encrypted ? std::optional<std::string>(kKey) : std::nullopt;
    {
        // The filling connection closes with this block, before the first fork. SQLite connections
        // must not be used across a fork, so each child opens the file itself. The variable hides
        // the namespace alias of the same name, but `db::` still finds the namespace.
        Db db = velmar_test::open_db(source, key);
        const std::string bytes(kBlobBytes, '\x5a');
        auto filled = with_conn(db, [&](sqlite3* conn) -> velmar_core::Status {
            VTRY_ASSIGN(db::Stmt insert,
                        db::Stmt::prepare(conn, "INSERT INTO blobs(id, data) VALUES(?1, ?2)"));
            for (int i = 0; i < kBlobCount; ++i) {
                insert.reset();
                insert.bind_text(1, "file-" + std::to_string(i)).bind_blob(2, bytes);
                VTRY(insert.run());
            }
            return {};
        });
        check(filled.ok(), "fill blobs");
        // There is no column list, so the seven values must match the number and order of the
        // columns in thumbs.
        velmar_test::exec_sql(db,
                              "INSERT INTO thumbs VALUES('f', 'v', 'k', 'image/png', x'00', 1, 1)");
    }
    int n = 0;
    // Opening without copying gives the baseline peak, against which the memory of the two copies
    // can be read.
    auto open_only = [&] { return Db::open_with(source, key).ok(); };
    auto copy = [&] {
        auto opened = Db::open_with(source, key);
        return opened.ok() && opened->copy_to(dir / ("copy" + std::to_string(n) + ".db")).ok();
    };
    // VACUUM INTO takes its file name as an expression, so the path can be bound instead of quoted
    // into the SQL. It fails if the target already exists with content, hence a name of its own.
    auto vacuum_into = [&] {
        auto opened = Db::open_with(source, key);
        const fs::path target = dir / ("vacuum" + std::to_string(n) + ".db");
        return opened.ok() &&
               db::with_conn(*opened, [&](sqlite3* conn) -> velmar_core::Status {
                   VTRY_ASSIGN(db::Stmt s, db::Stmt::prepare(conn, "VACUUM INTO ?1"));
                   s.bind_text(1, target.string());
                   return s.run();
               }).ok();
    };
    const ChildRun base = in_child(open_only);
    ++n;
    const ChildRun copied = in_child(copy);
    const ChildRun vacuumed = in_child(vacuum_into);
    std::printf(
        "copy_to, %d MB of blobs, %s: %.2f s, peak %.1f MiB (open alone %.1f MiB); "
        "bare VACUUM INTO %.2f s, peak %.1f MiB; copy_to / VACUUM INTO time %.2fx\n",
        kBlobCount, encrypted ? "encrypted" : "plain", copied.seconds, copied.peak_kib / 1024.0,
        base.peak_kib / 1024.0, vacuumed.seconds, vacuumed.peak_kib / 1024.0,
        copied.seconds / vacuumed.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Fills the databases before any benchmark runs, so no timed function pays for it.
    fixture(false);
    fixture(true);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nstore / bare SQLite (time per operation, same statements, same file):\n");
    for (const char* op : {"Save", "Get", "List", "ThumbGet"}) {
        for (int arg : {0, 1}) {
            const std::string suffix = "/" + std::to_string(arg);
            const auto store = reporter.times.find(std::string("BM_") + op + "Store" + suffix);
            const auto bare = reporter.times.find(std::string("BM_") + op + "Bare" + suffix);
            // A benchmark filter on the command line can leave out either half of a pair; such a
            // pair is passed over.
            if (store == reporter.times.end() || bare == reporter.times.end()) continue;
            // Above 1 the store is slower: 1.5 against 1.2 in the same unit prints 1.25x.
            std::printf("  %-8s %-9s %.2fx\n", op, arg ? "encrypted" : "plain",
                        store->second / bare->second);
        }
    }
    std::printf("\n");
    // The blob copies are not registered benchmarks, so they run whatever filter was given.
    copy_of_blobs(false);
    copy_of_blobs(true);
    benchmark::Shutdown();
    return 0;
}
