// backup_auto of a large local storage beside the bare Db::copy_to it wraps: the cost of the
// temporary name, the sync, the rename, the listing and the pruning. VELMAR_BENCH_MB sets the
// database's size (200 by default).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/state.hpp"
#include "data/backups.hpp"
#include "data/data.hpp"
#include "data/local.hpp"
#include "data/lock_commands.hpp"
#include "support/must.hpp"
#include "support/temp_dir.hpp"
#include "velmar_core/vault.hpp"

namespace fs = std::filesystem;
using velmar_test::must;

namespace {

// Times backup_auto against a bare copy_to over one shared database. Whichever benchmark first
// calls Storage::get pays for filling it, before its timed loop starts, and both then use the same
// open session in state. The setup order matters: XDG_DATA_HOME has to point into the temporary
// home before lock_set and create_local run, and the session that create_local leaves in state
// supplies the db handle.
struct Storage {
    velmar_test::TempDir home;
    velmar_lib::AppState state;

    Storage() {
        setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        setenv("VELMAR_TOKEN_FILE", "1", 1);
        must(velmar_lib::lock_set("123456", std::nullopt, true));
        must(velmar_lib::create_local(state, "Аня"));
        const char* mb = std::getenv("VELMAR_BENCH_MB");
        // The shift turns megabytes into bytes: 200 << 20 is 209,715,200, so the loop below stores
        // 200 files of 1 MiB.
        const std::size_t total = (mb ? std::stoul(mb) : 200) << 20;
        const std::string bytes(1 << 20, 'x');
        const auto& db = state.session.get().session->db();
        for (std::size_t i = 0; i * bytes.size() < total; ++i) {
            std::string file = bytes;
            // Puts the index over the first bytes, so no two files hold the same content; replace
            // swaps equal counts, so the length stays 1 MiB.
            file.replace(0, std::to_string(i).size(), std::to_string(i));
            must(db.create_resource(std::nullopt, "f" + std::to_string(i) + ".bin",
                                    "application/octet-stream", file));
        }
    }
    static Storage& get() {
        static Storage storage;
        return storage;
    }
};

void BM_BackupAuto(benchmark::State& run) {
    Storage& storage = Storage::get();
    std::uint64_t now = 1'800'000'000;
    for (auto _ : run) {
        // Moves the time on by 3600 each round, so no two backups of a run are given the same one.
        now += 3600;
        benchmark::DoNotOptimize(must(velmar_lib::backup_auto(storage.state, 1, 1, now)));
    }
}
BENCHMARK(BM_BackupAuto)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CopyTo(benchmark::State& run) {
    Storage& storage = Storage::get();
    const fs::path target = storage.home.path() / "copy.db";
    for (auto _ : run) {
        must(storage.state.session.get().session->db().copy_to(target));
        run.PauseTiming();
        // The copy goes away off the clock, so that the next round writes to a free path again.
        velmar_core::vault::remove_database(target);
        run.ResumeTiming();
    }
}
BENCHMARK(BM_CopyTo)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
