// The command channel against the same work done in-process: JSON answers of 100 and 10,000
// nodes, bodies of 20 and 200 MB sent and received. Run by hand under a display and a session
// bus:
//   xvfb-run -a dbus-run-session -- build/release/bench/host_channel_bench

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/state.hpp"
#include "host_scenario.hpp"
#include "router/bench_nodes.hpp"
#include "router/router.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

using velmar_bench::InlineShell;
using velmar_bench::median_ms;

// The in-process side: the router's dispatch and the answer's serialisation, no page.
void in_process() {
    // The router is built from the state and the shell, so both are declared before it and
    // destroyed after it.
    velmar_lib::AppState state;
    InlineShell shell;
    velmar_lib::Router router(state, shell);
    router.registry().on_test("bench_nodes", velmar_lib::Kind::Sync, velmar_lib::bench_nodes);
    // Answers with the body's size alone, so a 200 MB request gets a tiny JSON answer and only the
    // way in is measured.
    router.registry().on_test(
        "echo", velmar_lib::Kind::Sync,
        [](velmar_lib::Ctx&,
           const velmar_lib::args::Args& a) -> velmar_core::Result<velmar_lib::Reply> {
            return velmar_lib::Reply(
                velmar_lib::JsonAnswer(Json{{"size", a.raw_body()->bytes.size()}}));
        });
    auto call = [&](velmar_lib::Call c) {
        router.dispatch(std::move(c), [](velmar_lib::Outcome outcome) {
            // Throws if the outcome holds something other than a Reply, so a failed command cannot
            // pass for a fast one.
            auto& reply = std::get<velmar_lib::Reply>(outcome);
            if (auto* json = std::get_if<velmar_lib::JsonAnswer>(&reply)) {
                // Asking for the text brings the serialisation into the measured time, and the
                // volatile store keeps the result in use.
                volatile std::size_t size = json->text().size();
                (void)size;
            }
        });
    };
    for (int count : {100, 10000})
        std::printf("in-process  nodes %-6d %9.2f ms\n", count, median_ms([&] {
                        call({"bench_nodes", false, Json{{"count", count}}.dump(), {}});
                    }));
    for (int mb : {20, 200}) {
        // Megabytes are decimal here: 20 gives 20,000,000 bytes.
        std::string body(static_cast<std::size_t>(mb) * 1000 * 1000, '\x07');
        std::printf("in-process  send %3d MB  %9.2f ms\n", mb, median_ms([&] {
                        call({"echo", true, body, {}});
                    }));
        std::printf("in-process  make %3d MB  %9.2f ms\n", mb, median_ms([&] {
                        std::string bytes(body.size(), '\0');
                        // The values run from 0 to 250 and start again at index 251. No router
                        // takes part, so this is the bare cost of allocating and filling such a
                        // body.
                        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i % 251);
                    }));
    }
    rusage usage{};
    // On Linux ru_maxrss is in kilobytes, hence the division by 1024. It is the peak of the whole
    // process so far, so it is read after the largest bodies.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("in-process  peak memory %ld MB\n", usage.ru_maxrss / 1024);
}

// The channel side: the test host runs the bench scenario in the real window.
int through_channel() {
    Json r = velmar_bench::run_host_scenario("bench");
    // A report that is absent reads as empty text, which does not parse, so it ends up here as a
    // discarded value too.
    if (r.is_discarded()) {
        std::fprintf(stderr, "the host wrote no report\n");
        return 1;
    }
    // The keys are put together as nodes_100_ms or send_20mb_ms and must match what the scenario
    // writes. A key the report lacks reads as null, and get<double> on null throws.
    for (int count : {100, 10000})
        std::printf("channel     nodes %-6d %9.2f ms\n", count,
                    r["nodes_" + std::to_string(count) + "_ms"].get<double>());
    for (int mb : {20, 200}) {
        std::printf("channel     send %3d MB  %9.2f ms\n", mb,
                    r["send_" + std::to_string(mb) + "mb_ms"].get<double>());
        std::printf("channel     receive %3d MB %7.2f ms\n", mb,
                    r["receive_" + std::to_string(mb) + "mb_ms"].get<double>());
    }
    std::printf("channel     host peak memory %ld MB\n", r["host_peak_rss_kb"].get<long>() / 1024);
    return 0;
}

}  // namespace

int main() {
    // Runs first, so its figures are printed even when the host leaves no report and the exit code
    // is 1.
    in_process();
    return through_channel();
}
