#pragma once

// What the host benchmarks share: a shell that runs posted tasks at once, the median of five
// runs, and a scenario run in the test host's real window, answered by its report.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/quiet_shell.hpp"

namespace velmar_bench {

// The quiet shell with a light window.
struct InlineShell final : velmar_test::QuietShell {
    std::optional<bool> window_dark() override { return false; }
};

inline double median_ms(const std::function<void()>& run) {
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

inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs scenarios/<name>.js in the test host with a fresh home and answers its report; discarded
// when the host wrote none.
inline nlohmann::json run_host_scenario(const std::string& name) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("velmar-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path script = dir / (name + ".js");
    std::ofstream(script) << "const TEST = {};\n"
                          << read_all(fs::path(VELMAR_TEST_SCENARIOS) / "prelude.js")
                          << read_all(fs::path(VELMAR_TEST_SCENARIOS) / (name + ".js"));
    fs::path report = dir / "report.json";
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        setenv("VELMAR_TOKEN_FILE", "1", 1);
        setenv("VELMAR_TEST_SCENARIO", script.c_str(), 1);
        setenv("VELMAR_TEST_REPORT", report.c_str(), 1);
        setenv("VELMAR_WEB_DIST", VELMAR_TEST_PAGE, 1);
        execl(VELMAR_TEST_HOST, VELMAR_TEST_HOST, nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    nlohmann::json r = nlohmann::json::parse(read_all(report), nullptr, false);
    fs::remove_all(dir);
    return r;
}

}  // namespace velmar_bench
