// The host's node commands through the router's handler path beside the store calls they wrap,
// list_nodes at 5,000, 20,000 and 50,000 nodes beside a bare read of the same rows, and the
// preparation's conversion beside the core's conversion alone.
//
// Usage: local_store_bench [--benchmark_filter=List]

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <map>
#include <vector>

#include "base/state.hpp"
#include "commands/commands_local_store.hpp"
#include "data/data.hpp"
#include "db_internal.hpp"
#include "router/router.hpp"
#include "support/must.hpp"
#include "support/quiet_shell.hpp"
#include "support/temp_dir.hpp"
#include "velmar_core/session.hpp"
#include "velmar_core/vault.hpp"

namespace fs = std::filesystem;
using velmar_core::model::LocalNode;
using velmar_core::model::NewNode;
using velmar_test::must;

namespace {

// Times node commands through the router's handler path and as direct store calls or bare SQL.
// Workspace holds a local database opened without a key in its own temporary folder; its session
// sits in state, where db() finds it and which ctx hands to the handlers. library keeps one filled
// Workspace per size for the list benchmarks, while each update benchmark makes its own. The
// conversion benchmarks use no Workspace and start each round from a copy of one plain database
// file.
struct Workspace {
    velmar_test::TempDir dir;
    velmar_lib::AppState state;
    velmar_test::QuietShell shell;
    velmar_lib::Ctx ctx{state, shell};
    velmar_lib::Registry registry;

    Workspace() {
        state.session.set(velmar_lib::CurrentSession{
            must(velmar_core::session::Session::open_local(dir / "notes.db", std::nullopt)),
            "local"});
        velmar_lib::register_tree_commands(registry);
    }
    const velmar_core::db::Db& db() { return state.session.get().session->db(); }
    // What the channel does with a call: run the handler, write the answer.
    std::string call(const std::string& name, const std::string& body) {
        velmar_lib::Call c{name, false, body, {}};
        // The name must be one that register_tree_commands has registered, as the result of find
        // is used at once. The two std::get calls below throw unless the handler answered with
        // JSON.
        velmar_lib::Outcome outcome = velmar_lib::run_handler(registry.find(name)->handler, ctx, c);
        const auto& reply = std::get<velmar_lib::Reply>(outcome);
        return std::get<velmar_lib::JsonAnswer>(reply).text();
    }
};

// Appends whole sentences until the text has at least the given number of bytes, so it can run
// over by up to one sentence. Cyrillic letters count as two bytes each. The round in the heading
// makes every text differ from the one before, so an update always has a real change to write.
std::string note_text(std::size_t bytes, int round) {
    std::string text = "# Заметка " + std::to_string(round) + "\n";
    while (text.size() < bytes) text += "Строка текста заметки с **разметкой** и ссылкой #42. ";
    return text;
}

// The document of about 20 KB that both update benchmarks rewrite; it is made before their timed
// loops.
LocalNode make_note(Workspace& w) {
    NewNode note;
    note.name = "note";
    note.role = velmar_core::model::role::document;
    note.content = note_text(20 * 1024, 0);
    return must(w.db().create_node(note));
}

// Each round covers the whole trip: making the text, building and dumping the JSON body, running
// the handler and taking its answer. The direct counterpart also makes its text inside the loop,
// so that cost is on both sides and the difference is the handler path.
void BM_UpdateNodeThroughRouter(benchmark::State& bench) {
    Workspace w;
    const LocalNode note = make_note(w);
    int round = 0;
    for (auto _ : bench) {
        nlohmann::json body = {{"id", note.node.id},
                               {"patch",
                                {{"content", note_text(20 * 1024, ++round)},
                                 {"content_compiled", "<p>" + std::to_string(round) + "</p>"}}}};
        benchmark::DoNotOptimize(w.call("update_node", body.dump()));
    }
}

// Writes the same new content and compiled text as the routed form, with no JSON on either side.
// The change is passed as a lambda that sets the two fields on the node it is given.
void BM_UpdateLoggedDirect(benchmark::State& bench) {
    Workspace w;
    const LocalNode note = make_note(w);
    int round = 0;
    for (auto _ : bench) {
        const std::string content = note_text(20 * 1024, ++round);
        const std::string compiled = "<p>" + std::to_string(round) + "</p>";
        benchmark::DoNotOptimize(must(w.db().update_logged(
            note.node.id,
            [&](LocalNode& n) {
                n.node.content = content;
                n.node.content_compiled = compiled;
            },
            "edit")));
    }
}

// A library of `count` nodes, one folder per ten, notes of about 2 KB; made once per size.
Workspace& library(std::int64_t count) {
    static std::map<std::int64_t, Workspace*> made;
    // operator[] puts a null pointer under a size not seen yet. w refers to the map's own slot, so
    // assigning to it below also fills the cache. The workspaces are never deleted, which keeps
    // the returned reference good for the rest of the run.
    Workspace*& w = made[count];
    if (w) return *w;
    w = new Workspace;
    std::vector<velmar_core::db::ImportedNode> batch;
    for (std::int64_t i = 0; i < count; ++i) {
        velmar_core::model::Node node;
        node.id = velmar_core::model::new_local_id();
        node.name = "node " + std::to_string(i);
        // Nodes 0, 10, 20 and so on become categories and the rest documents: 5,000 nodes give 500
        // categories. No parent is set, so the folders hold nothing.
        node.role =
            i % 10 == 0 ? velmar_core::model::role::category : velmar_core::model::role::document;
        node.content = note_text(2000, static_cast<int>(i));
        // Times rise by one per node, so no two nodes share one.
        node.created_timestamp = node.updated_timestamp = 1'700'000'000'000 + i;
        batch.push_back({std::move(node), false, ""});
        // Sends full batches of 500 and whatever is left at the last node: 5,000 nodes make ten
        // batches, and 750 would make one of 500 and one of 250.
        if (batch.size() == 500 || i + 1 == count) {
            must(w->db().insert_imported_all(batch));
            batch.clear();
        }
    }
    return *w;
}

// As the page asks: dispatched through the router, answered from its data worker.
void BM_ListNodesThroughRouter(benchmark::State& bench) {
    Workspace& w = library(bench.range(0));
    // A router of its own for each benchmark run, over the shared workspace. The state and shell
    // it takes belong to w, which outlives it.
    velmar_lib::Router router(w.state, w.shell);
    velmar_lib::register_tree_commands(router.registry());
    for (auto _ : bench) {
        // A promise can be set only once, so each round needs a new one. Waiting on its future
        // brings the worker's time into the round, and keeps the promise alive while the callback
        // refers to it.
        std::promise<std::size_t> answered;
        router.dispatch(
            velmar_lib::Call{"list_nodes", false, "{}", {}}, [&](velmar_lib::Outcome outcome) {
                const auto& reply = std::get<velmar_lib::Reply>(outcome);
                answered.set_value(std::get<velmar_lib::JsonAnswer>(reply).text().size());
            });
        benchmark::DoNotOptimize(answered.get_future().get());
    }
    // Gives the time per node. The rate flag multiplies the node count by the iterations and
    // divides by the elapsed time, and kInvert turns nodes per second into seconds per node: 5,000
    // nodes in 10 ms come out as 2 microseconds.
    bench.counters["per_node_us"] = benchmark::Counter(
        static_cast<double>(bench.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}

// The direct list with every text kept, so both reading the texts and writing them as JSON are in
// the time.
void BM_ListVisibleAndJson(benchmark::State& bench) {
    Workspace& w = library(bench.range(0));
    for (auto _ : bench)
        benchmark::DoNotOptimize(velmar_core::model::to_json_text(must(w.db().list_visible())));
}

// What `list_nodes` did before the store had a list without texts: every text read, then dropped.
void BM_ListVisibleTextsDroppedAndJson(benchmark::State& bench) {
    Workspace& w = library(bench.range(0));
    for (auto _ : bench) {
        std::vector<LocalNode> nodes = must(w.db().list_visible());
        for (LocalNode& node : nodes) {
            // Resources keep their two text fields. For the other roles the reset leaves the cost
            // of reading the texts but not of writing them.
            if (node.node.role == velmar_core::model::role::resource) continue;
            node.node.content.reset();
            node.node.content_compiled.reset();
        }
        benchmark::DoNotOptimize(velmar_core::model::to_json_text(nodes));
    }
}

// The floor `list_nodes` is judged by: the same statement stepped through, each column read once.
void BM_ListBareSql(benchmark::State& bench) {
    Workspace& w = library(bench.range(0));
    // Uses the store's own column list, so a column added there is read here as well.
    const std::string sql = "SELECT " + std::string(velmar_core::db::kNodeColumnsWithoutTexts) +
                            " FROM nodes WHERE deleted = 0 ORDER BY role, "
                            "COALESCE(sort_order, 0) DESC, name";
    for (auto _ : bench) {
        velmar_core::db::with_conn(w.db(), [&](sqlite3* conn) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr);
            std::size_t bytes = 0;
            while (sqlite3_step(stmt) == SQLITE_ROW)
                for (int col = 0; col < sqlite3_column_count(stmt); ++col) {
                    // The text call has to come before the bytes call: it settles the value's text
                    // form, and the bytes call then gives the length of that form.
                    benchmark::DoNotOptimize(sqlite3_column_text(stmt, col));
                    bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
                }
            // Finalized before the callback returns, so no open statement is left on the store's
            // connection.
            sqlite3_finalize(stmt);
            benchmark::DoNotOptimize(bytes);
            return velmar_core::Status{};
        });
    }
    bench.counters["per_node_us"] = benchmark::Counter(
        static_cast<double>(bench.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}

// A plain database of about 200 MB: notes and their attached files' bytes.
const fs::path& big_plain_db() {
    // Built once, on the first call. The folder object is never deleted, so the file stays there
    // for later benchmarks. The Db that fills it goes out of scope before the path is handed out,
    // so copies are taken from a file that no handle here still holds.
    static velmar_test::TempDir* dir = new velmar_test::TempDir;
    static const fs::path path = [] {
        const fs::path p = *dir / "big.db";
        velmar_core::db::Db db = must(velmar_core::db::Db::open_with(p, std::nullopt));
        const std::string chunk(1024 * 1024, 'x');
        for (int i = 0; i < 200; ++i) {
            LocalNode file = must(db.create_resource(std::nullopt, "f" + std::to_string(i) + ".bin",
                                                     "application/octet-stream", chunk));
            benchmark::DoNotOptimize(file);
        }
        return p;
    }();
    return path;
}

// Times data::prepare on a plain database in a folder set to encryption. big_plain_db is first
// reached in the paused part, so making the large source file is not timed.
void BM_PrepareEncryptsTheDatabase(benchmark::State& bench) {
    velmar_test::TempDir data;
    setenv("VELMAR_TOKEN_FILE", "1", 1);
    // Set before the loop, because prepare itself is given only the folder and the database path,
    // not the choice to encrypt.
    must(velmar_lib::data::set_encryption(data.path(), true));
    const fs::path db = data / "notes-x.db";
    for (auto _ : bench) {
        bench.PauseTiming();
        // Each round needs a plain file to start from, so the one prepare has worked on is
        // replaced by a new copy. Removing a file that is not there is no error, which lets the
        // first round pass.
        fs::remove(db);
        fs::copy_file(big_plain_db(), db);
        bench.ResumeTiming();
        benchmark::DoNotOptimize(must(velmar_lib::data::prepare(data.path(), db)));
    }
}

// The floor for the benchmark above: the same plain file converted with a ready key, with no
// folder settings to read.
void BM_ConvertAlone(benchmark::State& bench) {
    velmar_test::TempDir data;
    const std::string key = velmar_core::vault::generate_key();
    const fs::path db = data / "notes-x.db";
    for (auto _ : bench) {
        bench.PauseTiming();
        // convert writes to a separate target, so the previous round's result is cleared along
        // with the old source, both off the clock.
        velmar_core::vault::remove_database(data / "target.db");
        fs::remove(db);
        fs::copy_file(big_plain_db(), db);
        bench.ResumeTiming();
        must(velmar_core::vault::convert(db, std::nullopt, data / "target.db", key));
    }
}

}  // namespace

BENCHMARK(BM_UpdateNodeThroughRouter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateLoggedDirect)->Unit(benchmark::kMillisecond);
// list_nodes beside its floor at each size, in wall time (the answer is made on the data worker):
// per_node_us shows whether the cost per node stays flat as the library grows.
BENCHMARK(BM_ListNodesThroughRouter)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Arg(5'000)
    ->Arg(20'000)
    ->Arg(50'000);
// Measured in wall time like the routed list, so that the two per_node_us values can be set side
// by side.
BENCHMARK(BM_ListBareSql)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Arg(5'000)
    ->Arg(20'000)
    ->Arg(50'000);
BENCHMARK(BM_ListVisibleAndJson)->Unit(benchmark::kMillisecond)->Arg(50'000);
BENCHMARK(BM_ListVisibleTextsDroppedAndJson)->Unit(benchmark::kMillisecond)->Arg(50'000);
// The count is fixed at three because the library would otherwise choose it from the timed part
// alone, while every round also copies about 200 MB off the clock.
BENCHMARK(BM_PrepareEncryptsTheDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ConvertAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
