// migrate_run of a local storage with 2,000 notes and 200 files against the notes-server double,
// beside the copy and the target's sync alone: the counting every 400 ms must not slow the sync.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>

#include "data/local.hpp"
#include "data/lock.hpp"
#include "data/tokens.hpp"
#include "server/migration.hpp"
#include "server/sessions.hpp"
#include "support/fake_server.hpp"
#include "support/must.hpp"
#include "support/temp_dir.hpp"

using velmar_test::must;
namespace role = velmar_core::model::role;

namespace {

// A fresh data folder, double, local storage and signed-in target for each round.
struct Round {
    // Members are destroyed in reverse order, so the state goes first, then the server double, and
    // the folder last.
    velmar_test::TempDir home;
    velmar_test::FakeServer server;
    velmar_lib::AppState state;

    Round() {
        // Comes before anything is created, so that the lock folder and the local storage land in
        // the temporary home.
        setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        setenv("VELMAR_TOKEN_FILE", "1", 1);
        // In place before migrate_connect is given the double's address. The setting outlives this
        // object unless undone, so the destructor puts nullopt back.
        velmar_lib::set_client_settings_for_tests(server.client_settings(std::chrono::seconds(60)));
        // The account must exist before migrate_connect signs in with the same name and password.
        server.add_user({.username = "anna", .password = "secret"});
        must(velmar_lib::lock::set_pin(must(velmar_lib::lock_dir(true)), "654321"));
        must(velmar_lib::create_local(state, "Лиса"));
        const velmar_core::db::Db& db = must(velmar_lib::current(state))->db();
        std::string parent =
            must(db.create_node({.name = "Папка", .role = role::category})).node.id;
        // The notes share one text of just over 2,000 bytes and differ by name, which makes about
        // 4 MB of notes. The 200 files of 20,000 bytes add another 4 MB.
        std::string text = "# Заметка\n";
        while (text.size() < 2000) text += "Строка текста заметки с **разметкой**. ";
        for (int i = 0; i < 2000; ++i)
            must(db.create_node({.name = "Заметка " + std::to_string(i),
                                 .parent_id = parent,
                                 .role = role::document,
                                 .content = text}));
        std::string bytes(20'000, 'x');
        for (int i = 0; i < 200; ++i)
            must(db.create_resource(parent, "f" + std::to_string(i) + ".bin",
                                    "application/octet-stream", bytes));
        // Both steps work on state, from which migrate_run and migration_target later take the
        // target.
        must(velmar_lib::migrate_connect(state, server.base_url(), "anna", "secret"));
        must(velmar_lib::migrate_set_storage(state, server.storage_base()));
    }
    ~Round() { velmar_lib::set_client_settings_for_tests(std::nullopt); }
};

void BM_MigrateRun(benchmark::State& bench) {
    for (auto _ : bench) {
        bench.PauseTiming();
        // Held by pointer so that reset can destroy it while the clock is paused; a plain local
        // would be torn down at the end of the loop body, with the clock running.
        auto round = std::make_unique<Round>();
        bench.ResumeTiming();
        // The callback drops what it is given, so no listener's cost enters the time.
        auto report = must(velmar_lib::migrate_run(round->state, true, std::nullopt,
                                                   [](std::string, velmar_lib::JsonAnswer) {}));
        benchmark::DoNotOptimize(report);
        bench.PauseTiming();
        round.reset();
        bench.ResumeTiming();
    }
}

// The bare work inside a migration: one copy from the local database to the target's, then one
// sync. Both sessions are looked up while the clock is paused, so only those two calls are timed.
void BM_CopyAndSyncAlone(benchmark::State& bench) {
    for (auto _ : bench) {
        bench.PauseTiming();
        auto round = std::make_unique<Round>();
        auto local = must(velmar_lib::current(round->state));
        auto target = must(velmar_lib::migration_target(round->state)).session;
        bench.ResumeTiming();
        must(velmar_core::migrate::copy(local->db(), target->db(), std::nullopt, true));
        benchmark::DoNotOptimize(must(target->sync()));
        bench.PauseTiming();
        round.reset();
        bench.ResumeTiming();
    }
}

}  // namespace

// One iteration each, since every round builds a new Round with more than 2,200 nodes before its
// timed part begins.
BENCHMARK(BM_MigrateRun)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CopyAndSyncAlone)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
