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

#include "bench_nodes.hpp"
#include "router.hpp"
#include "state.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

struct InlineShell final : velmar_lib::Shell {
    void emit(std::string, Json) override {}
    void post(std::function<void()> task) override { task(); }
    std::optional<bool> window_dark() override { return false; }
    bool set_window_icon(const std::string&) override { return false; }
    [[noreturn]] void restart() override { std::abort(); }
};

double median_ms(const std::function<void()>& run) {
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        run();
        runs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[2];
}

// The in-process side: the router's dispatch and the answer's serialisation, no page.
void in_process() {
    velmar_lib::AppState state;
    InlineShell shell;
    velmar_lib::Router router(state, shell);
    router.registry().on_test("bench_nodes", velmar_lib::Kind::Sync, velmar_lib::bench_nodes);
    router.registry().on_test(
        "echo", velmar_lib::Kind::Sync,
        [](velmar_lib::Ctx&,
           const velmar_lib::args::Args& a) -> velmar_core::Result<velmar_lib::Reply> {
            return velmar_lib::Reply(Json{{"size", a.raw_body()->bytes.size()}});
        });
    auto call = [&](velmar_lib::Call c) {
        router.dispatch(std::move(c), [](velmar_lib::Outcome outcome) {
            auto& reply = std::get<velmar_lib::Reply>(outcome);
            if (auto* json = std::get_if<Json>(&reply)) {
                volatile std::size_t size = json->dump().size();
                (void)size;
            }
        });
    };
    for (int count : {100, 10000})
        std::printf("in-process  nodes %-6d %9.2f ms\n", count, median_ms([&] {
                        call({"bench_nodes", false, Json{{"count", count}}.dump(), {}});
                    }));
    for (int mb : {20, 200}) {
        std::string body(static_cast<std::size_t>(mb) * 1000 * 1000, '\x07');
        std::printf("in-process  send %3d MB  %9.2f ms\n", mb, median_ms([&] {
                        call({"echo", true, body, {}});
                    }));
        std::printf("in-process  make %3d MB  %9.2f ms\n", mb, median_ms([&] {
                        std::string bytes(body.size(), '\0');
                        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i % 251);
                    }));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("in-process  peak memory %ld MB\n", usage.ru_maxrss / 1024);
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The channel side: the test host runs the bench scenario in the real window.
int through_channel() {
    fs::path dir = fs::temp_directory_path() / ("velmar-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path script = dir / "bench.js";
    std::ofstream(script) << "const TEST = {};\n"
                          << read_all(fs::path(VELMAR_TEST_SCENARIOS) / "prelude.js")
                          << read_all(fs::path(VELMAR_TEST_SCENARIOS) / "bench.js");
    fs::path report = dir / "report.json";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        setenv("VELMAR_TEST_SCENARIO", script.c_str(), 1);
        setenv("VELMAR_TEST_REPORT", report.c_str(), 1);
        setenv("VELMAR_WEB_DIST", VELMAR_TEST_PAGE, 1);
        execl(VELMAR_TEST_HOST, VELMAR_TEST_HOST, nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Json r = Json::parse(read_all(report), nullptr, false);
    fs::remove_all(dir);
    if (r.is_discarded()) {
        std::fprintf(stderr, "the host wrote no report\n");
        return 1;
    }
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
    in_process();
    return through_channel();
}
