// The real window under Xvfb: each test starts the test host with a scenario script that runs
// in the page, calls the bridge and reports what it saw; the test then checks the report.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"

// Starts the desktop program as a child process, lets a script in its page call the bridge, and
// checks the JSON report the script leaves in a temporary folder. The fixture writes the script
// and the environment, forks the host, polls for the report and reaps the child. Longer scenarios
// run in stages: the report's phase number rises, and between stages the test changes the disk,
// the fake server or a go file that the script waits for. Reports are read before the exit status
// is awaited. The two tests outside the fixture check starts that must fail.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Generous: WebKit starts slowly on a loaded two-core machine.
constexpr auto REPORT_TIMEOUT = 180s;

// A file that cannot be opened gives an empty string and no error, so a missing file shows up in
// the caller's comparison. Where empty would pass as a good result, the caller has to check the
// size as well.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Holds what one test owns: a temporary folder with the script, the report, stderr and a private
// home, and the children still to be reaped. GoogleTest makes a new object for each test, so no
// storage or lock passes from one to the next.
class Window : public ::testing::Test {
protected:
    // Starts the test host; `test_vars` becomes the scenario's TEST constant.
    pid_t start(const std::string& scenario, Json test_vars = Json::object(), bool with_page = true,
                std::map<std::string, std::string> env_changes = {}) {
        fs::path script = dir_ / (scenario + ".run.js");
        // TEST comes first because the scripts joined after it may read it while they load, and a
        // const cannot be read before its declaration has run. The stream is a temporary, so the
        // file is flushed and closed at the semicolon, before the host is started.
        std::ofstream(script) << "const TEST = " << test_vars.dump() << ";\n"
                              << read_all(fs::path(VELMAR_TEST_SCENARIOS) / "prelude.js")
                              << read_all(fs::path(VELMAR_TEST_SCENARIOS) / "totp.js")
                              << read_all(fs::path(VELMAR_TEST_SCENARIOS) / (scenario + ".js"));
        fs::path home = dir_ / "home";
        // emplace leaves an existing key alone, so a value the test passed in env_changes wins
        // over these defaults.
        env_changes.emplace("HOME", home.string());
        env_changes.emplace("XDG_DATA_HOME", (home / "data").string());
        env_changes.emplace("XDG_CACHE_HOME", (home / "cache").string());
        env_changes.emplace("XDG_CONFIG_HOME", (home / "config").string());
        env_changes.emplace("VELMAR_TEST_SCENARIO", script.string());
        env_changes.emplace("VELMAR_TEST_REPORT", report_path().string());
        // The no-dist folder is not created by the fixture, so without a page the host is pointed
        // at a path that does not exist.
        env_changes.emplace("VELMAR_WEB_DIST",
                            with_page ? VELMAR_TEST_PAGE : (dir_ / "no-dist").string());
        return spawn(env_changes);
    }

    // Starts program_ with the test's own environment plus `changes`. The value "\x01unset"
    // removes a variable instead of setting it. Nothing from start() is added here, so a test that
    // calls this directly must pass the home and XDG folders itself to reach the same data.
    pid_t spawn(std::map<std::string, std::string> changes) {
        // GTK and WebKit keep allocations for the life of the process: no leak report for them.
        changes.emplace("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
        std::vector<std::string> env;
        // Inherited entries that `changes` also names are left out, so the child does not get the
        // same variable twice with two values. An entry without an equals sign counts as a name in
        // full, because substr with npos takes the rest.
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            if (!changes.count(name)) env.push_back(entry);
        }
        // A variable to be unset was already dropped by the loop above; skipping it here as well
        // is what makes it absent instead of empty.
        for (const auto& [name, value] : changes)
            if (value != "\x01unset") env.push_back(name + "=" + value);
        std::vector<char*> envp;
        // The pointers lead into the strings of env, so env must not grow or change from here
        // until execve: a reallocation would move short strings and leave the pointers dangling.
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        fs::path err = dir_ / "stderr.txt";
        pid_t pid = fork();
        // All strings and vectors are built before the fork. A test may have server threads
        // running, and only the forking thread exists in the child, so a lock held by another one,
        // such as the allocator's, would stay locked. The child therefore only opens, duplicates,
        // executes and exits.
        if (pid == 0) {
            // Appending matters because one test can start several processes on the same
            // stderr.txt: a later one adds to the text and does not write over it. If the file
            // cannot be opened, the child keeps the stderr of the test.
            int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) dup2(fd, 2);
            char* argv[] = {const_cast<char*>(program_.c_str()), nullptr};
            execve(program_.c_str(), argv, envp.data());
            // Reached only when execve failed. _exit skips the exit handlers and the buffered
            // output copied from the test process; wait_exit then returns 127, the number a shell
            // gives for a command it cannot find.
            _exit(127);
        }
        children_.push_back(pid);
        return pid;
    }

    fs::path report_path() const { return dir_ / "report.json"; }
    std::string stderr_text() const { return read_all(dir_ / "stderr.txt"); }

    // The report once `ready` accepts it; null on time-out.
    Json wait_report(std::function<bool(const Json&)> ready = [](const Json&) { return true; }) {
        // The steady clock is used so that a change of the system time neither shortens nor
        // stretches the wait.
        auto until = std::chrono::steady_clock::now() + REPORT_TIMEOUT;
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(report_path())) {
                // With exceptions off, a report caught half written parses as discarded and is
                // tried again 100 ms later. A complete report that `ready` refuses, for example
                // phase 1 while phase 2 is awaited, is passed over in the same way.
                Json report = Json::parse(read_all(report_path()), nullptr, false);
                if (!report.is_discarded() && ready(report)) return report;
            }
            std::this_thread::sleep_for(100ms);
        }
        // ADD_FAILURE marks the test as failed but does not leave it. The null returned next is
        // what callers must test with ASSERT before they look into the report.
        ADD_FAILURE() << "no report in time; the host wrote:\n" << stderr_text();
        return nullptr;
    }

    // The exit status, or -1 when the process did not end in time (it is killed then).
    int wait_exit(pid_t pid, std::chrono::seconds limit = 60s) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Once reaped, the pid may be given to another process. It has to leave children_
                // here, or TearDown would send SIGKILL to whoever has it by then.
                std::erase(children_, pid);
                // A death by signal is told apart from an exit: SIGABRT, number 6, gives 134, and
                // SIGKILL, number 9, gives 137. A sanitizer error ends in an abort because of
                // abort_on_error=1, so it comes back as 134 too.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        // The pid is still in children_, so the kill itself happens in TearDown when the test is
        // over.
        return -1;
    }

    // Runs after a failed ASSERT as well, so a host left behind by an early return does not
    // outlive its test. Waiting after the kill makes sure the process is gone before the members,
    // the temporary folder among them, are destroyed.
    void TearDown() override {
        for (pid_t pid : children_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Must stay above dir_: members are initialised in the order of declaration, and dir_ takes
    // its path from this object.
    velmar_test::TempDir temp_;
    fs::path dir_ = temp_.path();
    // Processes started by spawn and not yet reaped; wait_exit removes a pid, TearDown deals with
    // the rest.
    std::vector<pid_t> children_;
    fs::path program_ = VELMAR_TEST_HOST;  // what spawn starts
};

// The default is used only when the key is absent: an "ok" that holds null comes back as null,
// which is how a command that succeeded without an answer is recognised. Otherwise the text
// carries the whole outcome, so the failed comparison shows the error. An outcome that is not an
// object makes value() throw.
Json ok(const Json& outcome) { return outcome.value("ok", Json("no ok: " + outcome.dump())); }
// The counterpart for refused calls: when the call succeeded after all, the text shows the outcome
// instead of an error message.
std::string err(const Json& outcome) { return outcome.value("err", "no err: " + outcome.dump()); }

// One scenario makes all the calls and one report carries all the outcomes, so a single start of
// the host serves the whole list of checks. Calls that should be refused are stored as outcomes
// too and do not end the scenario.
TEST_F(Window, ChannelCarriesNamesBodiesHeadersAnswersAndEvents) {
    pid_t host = start("channel");
    Json r = wait_report();
    ASSERT_FALSE(r.is_null());
    ASSERT_FALSE(r.contains("scenario_failed")) << r["scenario_failed"];
    EXPECT_EQ(ok(r["echo"]), (Json{{"args", {{"a", 1}, {"s", "é"}}}}));
    EXPECT_EQ(ok(r["no_args"]), (Json{{"args", Json::object()}}));

    // Only exact names count; the text repeats the name as sent.
    for (const std::string name :
         {"Echo", "echo ", "SET_SYNC_PAUSED", "set_sync_paused ", "no_such", "plugin:nope|x"})
        EXPECT_EQ(err(r["names"][name]), "Command " + name + " not found");

    EXPECT_EQ(ok(r["empty"])["size"], 0);
    // The script reports a sum next to the host's answer; comparing the two shows that the body's
    // content arrived, where the size checks below show only its length.
    for (const char* label : {"mb20", "mb100"}) {
        EXPECT_EQ(ok(r[label]["answer"])["sum"], r[label]["sum"]) << label;
    }
    EXPECT_EQ(ok(r["mb20"]["answer"])["size"], 20'000'001);
    EXPECT_EQ(ok(r["mb100"]["answer"])["size"], 100 * 1024 * 1024);
    EXPECT_EQ(ok(r["blob"])["size"], 3);

    // Printable ASCII headers arrive (names lower-cased); é is a Latin-1 byte and is dropped by
    // the host, Ж cannot be sent and is dropped by the bridge.
    EXPECT_EQ(ok(r["headers"])["headers"], (Json{{"x-plain", "name.txt"},
                                                 {"x-upper", "Case"},
                                                 {"x-encoded", "%D0%96%D1%83%D0%BA%20caf%C3%A9"}}));

    // The last of the 1,000 bytes has index 999, and 251 goes into 999 three times (753), so its
    // value is 246. A shifted or cut answer would miss it.
    EXPECT_EQ(ok(r["bytes_answer"]),
              (Json{{"length", 1000}, {"first", 0}, {"last", 999 % 251}, {"typed", true}}));
    EXPECT_EQ(ok(r["bytes_empty"]), 0);
    EXPECT_EQ(r["order"], (Json{"fast", "slow"}));
    EXPECT_EQ(r["events"], (Json{{{"event", "ping"}, {"payload", {{"n", 5}}}}}));

    // The status and the text must match together for both raw calls, so a failure of another kind
    // does not pass as a refusal.
    const Json refused = {{"status", 403}, {"text", "this page may not call Velmar commands"}};
    EXPECT_EQ(ok(r["raw_unknown"]), refused);
    EXPECT_EQ(ok(r["raw_forged"]), refused);
    // Unlike the raw calls this one is answered, but with no headers at all: what the script tried
    // to add did not reach the command.
    EXPECT_EQ(ok(r["forged_through_bridge"])["headers"], Json::object());
    EXPECT_EQ(ok(r["hunted"]), (Json{{"args", {{"hunted", true}}}}));
    EXPECT_EQ(r["hunt_found"], Json::array());

    const Json& t = r["texts"];
    EXPECT_EQ(err(t["missing"]),
              "invalid args `theme` for command `set_app_theme`: command set_app_theme missing "
              "required key theme");
    // The two errors differ in kind: -1 is an integer outside the range of u64 and so an invalid
    // value, while 1.5 below is not an integer and so an invalid type.
    EXPECT_EQ(err(t["negative"]),
              "invalid args `seconds` for command `set_sync_interval`: invalid value: integer "
              "`-1`, expected u64");
    EXPECT_EQ(err(t["fraction"]),
              "invalid args `seconds` for command `set_sync_interval`: invalid type: floating "
              "point `1.5`, expected u64");
    // 256 is the first integer that does not fit, as a u8 ends at 255.
    EXPECT_EQ(err(t["byte_256"]),
              "invalid args `dark` for command `set_dock_icons`: invalid value: integer `256`, "
              "expected u8");
    EXPECT_EQ(err(t["bytes_for_keys"]),
              "invalid args `paused` for command `set_sync_paused`: command set_sync_paused "
              "expected a value for key paused but the IPC call used a bytes payload");
    EXPECT_EQ(err(t["thrown"]), "command throw_now failed: thrown on purpose");
    EXPECT_EQ(ok(r["paused"]), nullptr);
    // The refused calls left the interval as the set-up stored it.
    EXPECT_EQ(r["state"]["sync_interval_secs"], 60);
    // The pause, in contrast to the interval, was changed by a call that succeeded, so the state
    // has to show it.
    EXPECT_EQ(r["state"]["sync_paused"], true);

    const Json& s = r["shell"];
    EXPECT_EQ(ok(s["zoom"]), nullptr);
    EXPECT_EQ(err(s["zoom_zero"]), "the zoom 0 is out of range");
    EXPECT_EQ(err(s["updater"]), "plugin updater not found");
    EXPECT_EQ(err(s["js_url"]),
              "the address javascript:alert(1) may not be opened: only http, https, mailto and "
              "tel are allowed");
    EXPECT_TRUE(s["file_url"].contains("err"));
    EXPECT_EQ(ok(s["https_url"]), nullptr);
    EXPECT_EQ(err(s["reveal_missing"]), "no file or folder at /no/such/file");
    EXPECT_EQ(ok(s["reveal"]), nullptr);
    EXPECT_TRUE(ok(s["listen_id"]).is_number_unsigned());

    EXPECT_EQ(ok(r["dialogs"]["save"]), "/tmp/chosen.md");
    EXPECT_EQ(ok(r["dialogs"]["message"]), true);
    EXPECT_EQ(ok(r["dialogs"]["open_unanswered"]), nullptr);
    // rfind with position 0 can match only at the very start, so this is a prefix test. What
    // follows the prefix is left open.
    EXPECT_EQ(err(r["transport"]).rfind("IPC call failed: ", 0), 0u) << r["transport"];

    const Json& f = r["final_state"];
    // Whole lists are compared here, so the refused javascript: and file: addresses must not
    // appear among those opened, nor the missing path among those revealed.
    EXPECT_EQ(f["opened"], (Json{"https://example.org/a"}));
    EXPECT_EQ(f["revealed"], (Json{"/tmp"}));
    EXPECT_EQ(r["file_input"], (Json{"passwd"}));
    // An ASSERT, because f is const and indexing a const JSON array past its end is undefined; the
    // lines below read entries up to 3.
    ASSERT_EQ(f["dialogs"].size(), 4u);
    EXPECT_EQ(f["dialogs"][0]["kind"], "save");
    EXPECT_EQ(f["dialogs"][1]["args"]["message"], "Удалить?");
    EXPECT_EQ(f["dialogs"][3], (Json{{"kind", "file-input"},
                                     {"args", {{"title", "Выберите файлы"}, {"multiple", true}}}}));
    EXPECT_EQ(wait_exit(host), 0);
}

TEST_F(Window, PolicyKeepsThePageHomeAndHandsLinksToTheOpener) {
    httplib::Server server;
    // Atomic because the handler runs on a server thread while the test thread reads the count.
    std::atomic<int> data_hits{0};
    std::string pixel = read_all(fs::path(VELMAR_TEST_ICONS) / "velmar-light.png");
    server.Get("/data", [&](const httplib::Request&, httplib::Response& res) {
        ++data_hits;
        res.set_content("{}", "application/json");
    });
    server.Get("/pixel.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(pixel, "image/png");
    });
    // Binding comes before the thread starts, so the port is known in time to be written into the
    // script.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    pid_t host = start("policy", Json{{"port", port}});
    Json r = wait_report();
    // Stop and join come before the first ASSERT: an early return with a joinable thread would
    // call std::terminate and take the whole test program down.
    server.stop();
    serving.join();
    ASSERT_FALSE(r.is_null());
    ASSERT_FALSE(r.contains("scenario_failed")) << r["scenario_failed"];

    EXPECT_TRUE(r["fetch_loopback"].contains("err")) << r["fetch_loopback"];
    // An error on the page alone could also mean that the answer was withheld. A count of zero
    // shows that the request did not reach the server.
    EXPECT_EQ(data_hits.load(), 0);
    EXPECT_EQ(r["image"], (Json{{"loaded", 1024}}));

    // The value is the directive that stopped the frame. The javascript: address is caught by the
    // script rule and the other three by the frame rule, so loosening either one shows up here.
    EXPECT_EQ(r["url_frames"], (Json{{"own", "frame-src"},
                                     {"sandboxed", "frame-src"},
                                     {"data", "frame-src"},
                                     {"javascript", "script-src"}}));
    EXPECT_EQ(r["srcdoc_blocked"], true);
    EXPECT_EQ(r["blank_fetch"],
              (Json{{"status", 403}, {"text", "this page may not call Velmar commands"}}));
    EXPECT_EQ(r["refused_by_token"], 1);
    EXPECT_EQ(r["blank_script"], "script-src");
    EXPECT_EQ(r["blank_eval"], "EvalError");
    EXPECT_EQ(ok(r["main_page"]), (Json{{"args", {{"from", "page"}}}}));
    EXPECT_EQ(r["frame_messages"], Json::array());

    EXPECT_EQ(r["still_home"], "app://localhost/index.html");
    EXPECT_EQ(r["still_home_after_script"], "app://localhost/index.html");
    // This is the text "null", not a JSON null: a key missing from the report would not pass.
    EXPECT_EQ(r["window_open"], "null");
    // The followed link goes through the navigation policy, the others through the bridge:
    // their order is not fixed.
    std::vector<std::string> opened = r["state"]["opened"];
    // The expected list is in sorted order too, so a new address must be put in its sorted place.
    // As the full lists are compared, an address opened twice fails as well.
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{
                          "https://example.org/blank", "https://example.org/ctrl",
                          "https://example.org/followed", "mailto:a@example.org?to=b@example.org",
                          "mailto:boss@example.org?Subject=Hi&body=see&cc=me@example.org",
                          "mailto:someone@example.org"}));
    EXPECT_EQ(wait_exit(host), 0);
}

// The script walks through theme and image changes and notes after each one which icon is set. The
// steps build on each other, so changing their order changes the expected values.
TEST_F(Window, IconIsAppliedAtStartAndFollowsTheChoiceAndTheTheme) {
    fs::create_directories(VELMAR_SCREENSHOTS);
    fs::path shot = fs::path(VELMAR_SCREENSHOTS) / "window.png";
    pid_t host = start("dock", Json{{"screenshot", shot.string()}});
    Json r = wait_report();
    ASSERT_FALSE(r.is_null());
    ASSERT_FALSE(r.contains("scenario_failed")) << r["scenario_failed"];
    // At set-up, about 300 ms and 1,500 ms later; focus may add more.
    EXPECT_GE(r["start"]["count"].get<int>(), 3);
    EXPECT_EQ(r["start"]["which"], "light");
    EXPECT_EQ(r["dark"]["which"], "dark");
    // The step before ended with the dark icon, so light here is a real change and not a value
    // left over.
    EXPECT_EQ(r["capital_dark"]["which"], "light");
    // Read together with the value after the system theme changed: the page must go from light to
    // dark along with the icon.
    EXPECT_FALSE(r["page_dark_before"].get<bool>());
    EXPECT_EQ(r["system_dark"]["which"], "dark");
    EXPECT_TRUE(r["page_dark_after"].get<bool>());
    EXPECT_EQ(r["custom"]["which"], "custom-dark");
    // An empty dark image decodes to nothing: the icon stays as it was. (Focus and the start's
    // timers apply the icon too, so only a count taken with the empty image in place is exact.)
    EXPECT_EQ(r["custom_empty_dark"]["count"], r["custom_empty"]["count"]);
    EXPECT_EQ(r["custom_light"]["which"], "custom-light");
    EXPECT_TRUE(fs::file_size(shot) > 0);
    EXPECT_EQ(wait_exit(host), 0);
}

TEST_F(Window, PlaceholderIsShownWithoutABuiltFrontEnd) {
    fs::create_directories(VELMAR_SCREENSHOTS);
    fs::path shot = fs::path(VELMAR_SCREENSHOTS) / "placeholder.png";
    // A data folder left open to everyone is closed again.
    fs::path data = dir_ / "home" / "data" / "app.velmar.desktop";
    // Made and opened to everyone before the start, so the host meets an existing folder with mode
    // 777 and has to tighten it, instead of creating its own.
    fs::create_directories(data);
    fs::permissions(data, fs::perms::all);
    pid_t host = start("placeholder", Json{{"screenshot", shot.string()}}, false);
    Json r = wait_report();
    ASSERT_FALSE(r.is_null());
    EXPECT_EQ(r["placeholder"], true);
    EXPECT_EQ(r["title"], "Velmar");
    EXPECT_EQ(r["heading"], "Интерфейс Velmar ещё не собран");
    // The page was drawn: its text makes more than the background's colour.
    EXPECT_GT(r["colours"].get<int>(), 4);
    EXPECT_EQ(wait_exit(host), 0);
    // The mask takes away the set-id and sticky bits, so only the nine access bits are compared.
    // They must be exactly 0700.
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
    // WebKit keeps its storage outside the data folder; the program's lock is all there is.
    std::vector<fs::path> inside;
    for (const auto& entry : fs::directory_iterator(data))
        inside.push_back(entry.path().filename());
    // The comparison is exact: any further file the program leaves in its data folder at this
    // point makes the test fail and must be added here.
    EXPECT_EQ(inside, (std::vector<fs::path>{"instance.lock"}));
    EXPECT_TRUE(fs::is_directory(dir_ / "home" / "data" / "velmar-webview"));
}

// Outside its build tree the program has no placeholder: without its page it stops at start.
TEST(InstalledProgram, WithoutItsPageStopsAtStartSayingWhy) {
    // Under /tmp: the test's own temporary folder is inside the build tree.
    char made[] = "/tmp/velmar-prefix-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const fs::path prefix = made;
    fs::create_directories(prefix / "bin");
    const fs::path program = prefix / "bin" / "velmar";
    fs::copy_file(VELMAR_TEST_HOST, program);
    const fs::path said = prefix / "stderr.txt";
    // env -u takes the variable away from the program alone, so a page folder set for the test run
    // cannot stand in for the missing one. The single quotes keep the shell from splitting the
    // paths.
    const std::string command =
        "env -u VELMAR_WEB_DIST '" + program.string() + "' 2> '" + said.string() + "'";
    // system returns a wait status, not the exit code, hence the two macros below.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // An exact number is needed: env gives 126 or 127 when it cannot run the program, and a check
    // for non-zero would accept that too.
    EXPECT_EQ(WEXITSTATUS(status), 101);
    // The page is looked for relative to the program: from prefix/bin/velmar the path in the
    // message is prefix/share/velmar/web/index.html.
    EXPECT_NE(velmar_test::read_file(said).find("Не найдена страница Velmar (" +
                                                (prefix / "share/velmar/web").string() +
                                                "/index.html): переустановите программу."),
              std::string::npos)
        << velmar_test::read_file(said);
    fs::remove_all(prefix);
}

TEST_F(Window, RestartKeepsStorageAndTheNewProcessIsTheOneInstance) {
    pid_t host = start("restart");
    // A report without a phase counts as 0 and is passed over.
    Json first = wait_report([](const Json& r) { return r.value("phase", 0) == 1; });
    ASSERT_FALSE(first.is_null());
    // Reports are polled every 100 ms and later ones replace earlier ones, so >= also accepts a
    // stage that has already moved on.
    Json second = wait_report([](const Json& r) { return r.value("phase", 0) >= 2; });
    ASSERT_FALSE(second.is_null());
    EXPECT_EQ(second["written"], "before restart");
    // The call that restarts the program gets no answer in the page that made it.
    EXPECT_FALSE(second.contains("restart_answered"));

    // A second start finds the restarted process, shows its window and ends with 0.
    pid_t again = spawn({{"HOME", (dir_ / "home").string()},
                         {"XDG_DATA_HOME", (dir_ / "home" / "data").string()},
                         {"XDG_CACHE_HOME", (dir_ / "home" / "cache").string()},
                         {"VELMAR_TEST_SCENARIO", "\x01unset"}});
    EXPECT_EQ(wait_exit(again), 0);
    Json third = wait_report([](const Json& r) { return r.value("phase", 0) == 3; });
    ASSERT_FALSE(third.is_null());
    EXPECT_GE(third["activations"].get<int>(), 2);
    EXPECT_EQ(wait_exit(host), 0);
}

// After an update the new build is at the program's path and the running file is gone: the
// restart runs what is at the path, not the replaced file (/proc/self/exe).
TEST_F(Window, RestartRunsTheBuildNowAtTheProgramsPath) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    // Must be set before start(), because spawn reads program_ at that moment.
    program_ = bin / "velmar";
    fs::copy_file(VELMAR_TEST_HOST, program_);
    // The script gets the name of the file to wait for, so the restart cannot happen before the
    // new build is in place.
    pid_t host = start("restart", Json{{"dir", dir_.string()}, {"go", "go-restart"}});
    Json first = wait_report([](const Json& r) { return r.value("phase", 0) == 1; });
    ASSERT_FALSE(first.is_null());

    // As the updater installs: the new build is renamed over the program. It notes that it ran,
    // then goes on as the test host.
    const fs::path ran = dir_ / "new-build-ran";
    const fs::path update = bin / ".velmar.update-test";
    std::ofstream(update) << "#!/bin/sh\necho \"$0\" > '" << ran.string() << "'\nexec '"
                          << VELMAR_TEST_HOST << "' \"$@\"\n";
    // Made executable before the rename, so the program's path at no time holds a file that cannot
    // be run. Both names are in one folder, which makes the rename a single atomic step.
    fs::permissions(update, fs::perms::owner_all);
    fs::rename(update, program_);
    std::ofstream(dir_ / "go-restart") << "go";

    Json second = wait_report([](const Json& r) { return r.value("phase", 0) >= 2; });
    ASSERT_FALSE(second.is_null());
    EXPECT_EQ(second["written"], "before restart");
    ASSERT_TRUE(fs::exists(ran)) << "the restart ran the replaced file";
    // The path comes from $0 and the newline from echo. A start under any other path would be seen
    // here even though the new build ran.
    EXPECT_EQ(read_all(ran), program_.string() + "\n");
    // In the test above, phase 3 follows a second start of the program. There is none here, so the
    // host is stopped by force; its pid stays in children_ and TearDown reaps it.
    kill(host, SIGKILL);
}

TEST_F(Window, LocalStorageIsEncryptedAfterARestartAndWipedWhole) {
    const fs::path data = dir_ / "home" / "data" / "app.velmar.desktop";
    pid_t host = start("local_store", Json::object(), true, {{"VELMAR_TOKEN_FILE", "1"}});
    Json first = wait_report([](const Json& r) { return r.value("phase", 0) == 1; });
    ASSERT_FALSE(first.is_null());
    ASSERT_FALSE(first.contains("scenario_failed")) << first["scenario_failed"];
    EXPECT_EQ(ok(first["pin"])["result"], "ok");
    EXPECT_EQ(ok(first["created"]), (Json{{"user", {{"id", "local"}, {"username", "Аня"}}},
                                          {"server_url", "local"},
                                          {"offline", false}}));
    // The note is known to be long, so the null content in the list below means that listing
    // leaves the text out, not that the note is empty.
    EXPECT_GT(first["updated_length"].get<int>(), 20'000);
    EXPECT_EQ(first["listed_count"], 3) << "the note beside the two starter nodes";
    EXPECT_TRUE(first["listed_content"].is_null()) << first["listed_content"];
    EXPECT_TRUE(ok(first["encryption"]).is_null());

    Json second = wait_report([](const Json& r) { return r.value("phase", 0) >= 2; });
    ASSERT_FALSE(second.is_null());
    ASSERT_FALSE(second.contains("scenario_failed")) << second["scenario_failed"];
    EXPECT_EQ(ok(second["opened"])["user"]["username"], "Аня");
    EXPECT_TRUE(second["content_ok"].get<bool>());
    const std::string head = read_all(data / "notes-local.db").substr(0, 16);
    // Needed for the next check: a missing or short file would also differ from the plain header
    // and pass as encrypted.
    EXPECT_EQ(head.size(), 16u);
    // An unencrypted SQLite file begins with these 16 bytes. The length is given because the last
    // one is a zero byte, at which a plain conversion from the literal would stop after 15.
    EXPECT_NE(head, std::string("SQLite format 3\0", 16));
    EXPECT_FALSE(fs::exists(data / "notes-local.db.converting"));
    // Written only after the database file has been examined, because the stage that follows wipes
    // it.
    std::ofstream(data / "lock.json") << R"({"hash":"go-ahead"})";

    Json third = wait_report([](const Json& r) { return r.value("phase", 0) == 3; });
    ASSERT_FALSE(third.is_null());
    ASSERT_FALSE(third.contains("scenario_failed")) << third["scenario_failed"];
    EXPECT_TRUE(ok(third["wiped"]).is_null());
    EXPECT_TRUE(ok(third["info"]).is_null());
    EXPECT_EQ(err(third["reopened"]), "a PIN is required for the local storage");
    // SQLite's side files can hold pages of the database too, so a complete wipe has to remove
    // them along with the main file, which the empty suffix stands for.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        EXPECT_FALSE(fs::exists(data / ("notes-local.db" + std::string(suffix)))) << suffix;
    EXPECT_EQ(wait_exit(host), 0);
}

// GTK's print backends are limited to the file printer, so no CUPS daemon is asked.
TEST_F(Window, PageIsSavedAsPdfAndNotesTravelThroughExportImportAndRestore) {
    // Spaces and Cyrillic letters in the folder and file names put each path through the quoting
    // and encoding on its way.
    const fs::path out = dir_ / "вывод с пробелом";
    fs::create_directories(out);
    const fs::path pdf = out / "страница печати.pdf";
    // An old file at the target has to be replaced. It is no readable PDF, so if it were left in
    // place pdfinfo below would fail.
    std::ofstream(pdf) << "%PDF old file %%EOF";
    fs::create_directories(dir_ / "home" / "config" / "gtk-3.0");
    // Must exist before the host starts. start() sets XDG_CONFIG_HOME to this config folder, which
    // is where GTK looks for gtk-3.0/settings.ini.
    std::ofstream(dir_ / "home" / "config" / "gtk-3.0" / "settings.ini")
        << "[Settings]\ngtk-print-backends=file\n";
    const Json vars = {{"pdf", pdf.string()},
                       {"zip", (out / "копия.zip").string()},
                       {"backup", (out / "база.db").string()}};
    pid_t host = start("print_transfer", vars, true, {{"VELMAR_TOKEN_FILE", "1"}});

    Json first = wait_report([](const Json& r) { return r.value("phase", 0) >= 1; });
    ASSERT_FALSE(first.is_null());
    ASSERT_FALSE(first.contains("scenario_failed")) << first["scenario_failed"];
    EXPECT_TRUE(ok(first["pdf"]).is_null()) << first["pdf"];
    EXPECT_TRUE(ok(first["printed"]).is_null()) << first["printed"];
    const std::string quoted = "'" + pdf.string() + "'";
    EXPECT_EQ(std::system(("pdfinfo " + quoted + " > /dev/null").c_str()), 0);
    // The shell joins the quoted path and the .txt after it into one word, so the text goes to a
    // file beside the PDF.
    EXPECT_EQ(std::system(("pdftotext " + quoted + " " + quoted + ".txt").c_str()), 0);
    EXPECT_NE(read_all(pdf.string() + ".txt").find("Velmar prints this page"), std::string::npos);

    Json second = wait_report([](const Json& r) { return r.value("phase", 0) >= 2; });
    ASSERT_FALSE(second.is_null());
    ASSERT_FALSE(second.contains("scenario_failed")) << second["scenario_failed"];
    EXPECT_EQ(ok(second["exported"])["files"], 1) << second["exported"];
    const std::string zip = "'" + (out / "копия.zip").string() + "'";
    EXPECT_EQ(std::system(("zipinfo -1 " + zip + " > " + (dir_ / "zip.txt").string()).c_str()), 0);
    EXPECT_NE(read_all(dir_ / "zip.txt").find("manifest.json"), std::string::npos)
        << read_all(dir_ / "zip.txt");
    EXPECT_EQ(ok(second["imported"])["files"], 1) << second["imported"];
    EXPECT_EQ(ok(second["held"]).size(), ok(second["imported"])["held"].size());
    EXPECT_TRUE(ok(second["heldAfter"]).empty());
    EXPECT_EQ(ok(second["applied"])["files"], 1) << second["plan"];
    // The rename and its undo are checked as a pair: the file becomes План_01.png and must then
    // get back exactly IMG_0001.png, the name looked for again after the restart.
    EXPECT_EQ(second["renamed"], "План_01.png");
    EXPECT_EQ(ok(second["undone"])["files"], 1);
    EXPECT_EQ(second["restored_name"], "IMG_0001.png");
    EXPECT_GT(ok(second["backup"]).get<std::uint64_t>(), 0u) << second["backup"];
    EXPECT_TRUE(ok(second["deleted"]).is_number()) << second["deleted"];
    EXPECT_GE(ok(second["restore"])["notes"], 3) << second["restore"];
    EXPECT_EQ(ok(second["status"])["encrypted"], false);

    Json third = wait_report([](const Json& r) { return r.value("phase", 0) == 3; });
    ASSERT_FALSE(third.is_null());
    ASSERT_FALSE(third.contains("scenario_failed")) << third["scenario_failed"];
    EXPECT_EQ(ok(third["opened"])["user"]["username"], "Аня");
    const Json names = third["names"];
    EXPECT_NE(std::find(names.begin(), names.end(), "План"), names.end()) << names;
    EXPECT_NE(std::find(names.begin(), names.end(), "IMG_0001.png"), names.end()) << names;
    EXPECT_EQ(wait_exit(host), 0);
}

TEST_F(Window, LocalStorageMovesIntoAnAccountWhichThenShares) {
    velmar_test::FakeServer server;
    std::string anna =
        server.add_user({.username = "anna", .password = "secret", .totp_enabled = true});
    server.add_user({.username = "boris", .password = "pw"});
    // Puts a node of anna's on the server before the host starts, so it exists without any
    // migration, and returns the id by which the scenario and the last checks know it.
    auto seed = [&](const char* name) {
        velmar_core::model::Node node;
        node.user_id = anna;
        node.role = 1;
        node.name = name;
        node.accessibility = 1;
        return server.add_node(node);
    };
    std::string granted = seed("Выданное"), invited = seed("По приглашению");
    // The secret goes into the script so that it can work out a valid one-time code itself when
    // the account asks for the second factor.
    Json vars = {{"url", server.base_url()},
                 {"secret", server.user(anna)->totp_secret},
                 {"storage", server.storage_base()},
                 {"granted", granted},
                 {"invited", invited}};
    pid_t host = start("migrate_share", vars, true, {{"VELMAR_TOKEN_FILE", "1"}});

    Json first = wait_report([](const Json& r) { return r.value("phase", 0) == 1; });
    ASSERT_FALSE(first.is_null());
    ASSERT_FALSE(first.contains("scenario_failed")) << first["scenario_failed"];
    // The plan counts by kind, the run below by node: one workspace, one category and one note
    // make the 3 notes reported as copied.
    EXPECT_EQ(ok(first["plan"]), Json::parse(R"({"workspaces":1,"categories":1,"notes":1,)"
                                             R"("files":1,"file_bytes":3})"))
        << first;
    EXPECT_EQ(first["connected"], "two_factor");
    EXPECT_EQ(ok(first["verified"])["username"], "anna");
    EXPECT_EQ(ok(first["storage"]), server.storage_base());
    Json run = ok(first["run"]);
    EXPECT_EQ(run["copied"], Json::parse(R"({"notes":3,"files":1,"skipped":0})"));
    EXPECT_EQ(run["notes_left"], 0);
    EXPECT_EQ(run["files_left"], 0);
    const Json& events = first["events"];
    // front() and back() on an empty array are undefined, and two entries are the least that can
    // show a beginning and an end. How many lie between is left open.
    ASSERT_GE(events.size(), 2u) << events;
    EXPECT_EQ(events.front(), Json::parse(R"({"notes_left":3,"files_left":1})"));
    EXPECT_EQ(events.back(), Json::parse(R"({"notes_left":0,"files_left":0})"));
    EXPECT_EQ(first["afterAnswer"], 0);
    EXPECT_EQ(ok(first["resolved"]).size(), 2u);
    EXPECT_EQ(ok(first["finished"])["server_url"], server.base_url());

    Json second = wait_report([](const Json& r) { return r.value("phase", 0) == 2; });
    ASSERT_FALSE(second.is_null());
    ASSERT_FALSE(second.contains("scenario_failed")) << second["scenario_failed"];
    EXPECT_EQ(ok(second["restored"])["server_url"], server.base_url());
    EXPECT_EQ(ok(second["restored"])["offline"], false);
    EXPECT_TRUE(second["hasNote"].get<bool>()) << second;
    // at() throws on an empty list, so a search that finds nobody fails the test instead of
    // reading past the end.
    EXPECT_EQ(ok(second["people"]).at(0)["username"], "boris");
    EXPECT_EQ(ok(second["granted"])["node_id"], granted);
    EXPECT_EQ(ok(second["invitation"])["level"], 2);
    EXPECT_EQ(second["signedIn"], "ok");
    EXPECT_EQ(ok(second["joined"])["node_id"], invited);
    EXPECT_TRUE(second["synced"].get<bool>());
    Json shared = second["shared"];
    EXPECT_NE(std::find(shared.begin(), shared.end(), Json(granted)), shared.end()) << shared;
    EXPECT_NE(std::find(shared.begin(), shared.end(), Json(invited)), shared.end()) << shared;
    EXPECT_EQ(wait_exit(host), 0);
}

TEST_F(Window, AttachedFilesTravelFromThePageToTheDiskAndBack) {
    const std::string word = "квазарный";
    const std::string docx = velmar_test::make_zip(
        {{"word/document.xml", "<w:p><w:r><w:t>Отчёт о " + word + " проекте</w:t></w:r></w:p>"}});
    const std::vector<int> png = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd,
        0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
        0xcf, 0xc0, 0xc0, 0xf0, 0x1f, 0x8c, 0x80, 0x18, 0x00, 0x1d, 0xf0, 0x03, 0xfd, 0xd3, 0xd0,
        0x7d, 0x26, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
        "<rect width='40' height='20' fill='red'/></svg>";
    const fs::path target = dir_ / "saved";
    fs::create_directory(target);
    // A link left in the chosen folder that leads out of it.
    fs::create_directory(dir_ / "elsewhere");
    // The link stands where the archive wants a folder of the same name. Following it would put
    // x.txt into elsewhere, which is checked after the report.
    fs::create_symlink(dir_ / "elsewhere", target / "planted");
    // The bytes go into the script as arrays of numbers, because a JSON string must be valid UTF-8
    // and dump() would throw on zip data. With plain char, bytes above 127 could come out
    // negative, hence unsigned char.
    Json vars = {{"dir", target.string()},
                 {"docx", std::vector<unsigned char>(docx.begin(), docx.end())},
                 {"word", word},
                 {"png", png},
                 {"svg", std::vector<unsigned char>(svg.begin(), svg.end())}};
    pid_t host = start("files", vars, true, {{"VELMAR_TOKEN_FILE", "1"}});
    Json r = wait_report();
    ASSERT_FALSE(r.is_null());
    ASSERT_FALSE(r.contains("scenario_failed")) << r["scenario_failed"];
    EXPECT_EQ(r["added"], (Json{{"name", "Большой отчёт.pdf"}, {"size", 20'000'000}}));
    EXPECT_EQ(r["same_bytes"], true);

    EXPECT_TRUE(ok(r["thumb_put"]).is_null());
    // The expected record is 1, then 9, the length of "image/png", then those nine characters and
    // the ten bytes 0 to 9: 21 numbers in all.
    Json thumb = {1, 9};
    for (char c : std::string("image/png")) thumb.push_back(static_cast<int>(c));
    for (int i = 0; i < 10; ++i) thumb.push_back(i);
    EXPECT_EQ(r["thumb"], thumb);

    EXPECT_EQ(ok(r["saved"][0]), (Json{"Записка.txt"}));
    // The same name saved a second time gets a number before the extension, so the first file is
    // not written over.
    EXPECT_EQ(ok(r["saved"][1]), (Json{"Записка (2).txt"}));
    EXPECT_EQ(read_all(target / "Записка (2).txt"), "записка");
    EXPECT_EQ(err(r["extract_refused"]),
              "небезопасный путь в архиве (например, с «..»): файл пропущен");
    EXPECT_EQ(err(r["extract_through_link"]),
              "в папке уже есть ссылка или не папка «planted»: файл не извлечён, чтобы не писать "
              "мимо выбранной папки");
    // The refusal alone is not enough: these checks on the disk, here and for x.txt beside the
    // target folder, show that nothing was written before the error came.
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere/x.txt"));
    EXPECT_EQ(ok(r["extract_ok"]), (target / "архив/docs/readme.txt").string());
    EXPECT_FALSE(fs::exists(dir_ / "x.txt"));

    EXPECT_EQ(r["docx"], "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(ok(r["index"])["done"], 2) << r["index"];
    EXPECT_EQ(r["hits"], (Json{true}));

    // The system's thumbnailers (gdk-pixbuf, librsvg) drew both.
    const Json png_head = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a};
    EXPECT_EQ(r["native"]["dot.png"], png_head);
    EXPECT_EQ(r["native"]["box.svg"], png_head);
    EXPECT_EQ(wait_exit(host), 0);
}

// The tokens the file backend keeps in the data folder.
std::vector<fs::path> token_files(const fs::path& data) {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code a missing tokens folder gives an empty list instead of an exception. For
    // the callers both cases mean that no token is kept.
    for (const auto& entry : fs::directory_iterator(data / "tokens", ec))
        if (entry.path().extension() == ".token") out.push_back(entry.path());
    return out;
}

TEST_F(Window, AServerAccountSignsInSyncsAndIsRestoredAtStart) {
    velmar_test::FakeServer server;
    velmar_test::FakeUser anna;
    anna.username = "anna";
    anna.password = "секрет-1";
    anna.totp_enabled = true;
    const std::string user_id = server.add_user(anna);
    const fs::path data = dir_ / "home" / "data" / "app.velmar.desktop";
    // Creates an empty signal in the folder the script was given as `dir`. Whatever a stage
    // depends on must be changed before its signal, since the script may go on at once.
    auto go = [&](const std::string& name) { std::ofstream(dir_ / name) << "go"; };
    // Nothing is returned when the server has no note of that name, and an empty text when the
    // note has no content, so a note that was not synced is told apart from one synced empty.
    auto note_content = [&]() -> std::optional<std::string> {
        for (const auto& node : server.nodes())
            if (node.name == "Заметка дороги") return node.content.value_or("");
        return std::nullopt;
    };

    pid_t host = start("server_road",
                       Json{{"server", server.base_url()},
                            {"password", anna.password},
                            {"secret", server.user(user_id)->totp_secret},
                            {"dir", dir_.string()}},
                       true, {{"VELMAR_TOKEN_FILE", "1"}});
    Json first = wait_report([](const Json& r) { return r.value("phase", 0) >= 1; });
    ASSERT_FALSE(first.is_null());
    ASSERT_FALSE(first.contains("scenario_failed")) << first["scenario_failed"];
    EXPECT_EQ(ok(first["login"])["status"], "two_factor") << first["login"];
    EXPECT_EQ(ok(first["login"])["user_id"], user_id);
    // A wrong code is refused without ending the sign-in: the right code in the next check still
    // works.
    EXPECT_TRUE(first["wrong_code"].contains("err")) << first["wrong_code"];
    EXPECT_EQ(ok(first["right_code"]), (Json{{"id", user_id}, {"username", "anna"}}));
    EXPECT_TRUE(first["sync"].contains("ok")) << first["sync"];
    EXPECT_EQ(first["events"], (Json{"sync-finished"}));
    EXPECT_EQ(note_content(), "первая правка");

    go("go-background");
    Json second = wait_report([](const Json& r) { return r.value("phase", 0) >= 2; });
    ASSERT_FALSE(second.is_null());
    ASSERT_FALSE(second.contains("scenario_failed")) << second["scenario_failed"];
    // The list grows over the stages: the first entry was already there at phase 1, so exactly one
    // more sync ended since.
    EXPECT_EQ(second["events"], (Json{"sync-finished", "sync-finished"}));
    EXPECT_EQ(note_content(), "вторая правка");
    EXPECT_FALSE(token_files(data).empty());

    go("go-restart");
    Json third = wait_report([](const Json& r) { return r.value("phase", 0) >= 3; });
    ASSERT_FALSE(third.is_null());
    ASSERT_FALSE(third.contains("scenario_failed")) << third["scenario_failed"];
    EXPECT_EQ(ok(third["restored"])["offline"], false) << third["restored"];
    EXPECT_EQ(ok(third["restored"])["user"]["username"], "anna");

    // Stopped before the signal, so the next restore meets a server that cannot be reached. It has
    // to open the account offline.
    server.stop_listening();
    go("go-4");
    Json fourth = wait_report([](const Json& r) { return r.value("phase", 0) >= 4; });
    ASSERT_FALSE(fourth.is_null());
    EXPECT_EQ(ok(fourth["restored"])["offline"], true) << fourth["restored"];
    EXPECT_FALSE(token_files(data).empty()) << "an unreachable server keeps the token";

    // The server must answer again first, or this stage would repeat the offline case. With the
    // access tokens expired the program has to renew them, and with the refresh tokens revoked the
    // renewal is refused.
    server.resume_listening();
    server.expire_access_tokens();
    server.revoke_refresh_tokens();
    go("go-5");
    Json fifth = wait_report([](const Json& r) { return r.value("phase", 0) >= 5; });
    ASSERT_FALSE(fifth.is_null());
    // A session the server ended opens no account, and names the address and the login to sign
    // in again with.
    EXPECT_EQ(ok(fifth["restored"]).value("ended", false), true) << fifth["restored"];
    EXPECT_EQ(ok(fifth["restored"])["user"]["username"], "anna") << fifth["restored"];
    // The opposite of the unreachable server above: a refusal from the server removes the stored
    // token.
    EXPECT_TRUE(token_files(data).empty());
    EXPECT_EQ(wait_exit(host), 0);
}

// A second program on the folder is one with a D-Bus session of its own (here none), which the
// single-instance rule cannot see.
TEST_F(Window, TheDataFolderIsHeldByOneProgramAndItsRemovalIsToldAtOnce) {
    const fs::path data = dir_ / "home" / "data" / "app.velmar.desktop";
    pid_t first = start("data_folder");
    Json one = wait_report([](const Json& r) { return r.value("phase", 0) >= 1; });
    ASSERT_FALSE(one.is_null());
    ASSERT_FALSE(one.contains("scenario_failed")) << one["scenario_failed"];
    EXPECT_EQ(one["written"], "до удаления") << one;

    fs::path home = dir_ / "home";
    // The bus address leads to a socket that does not exist, so this start cannot find the running
    // program over D-Bus and only the hold on the data folder can stop it.
    pid_t second = spawn({{"HOME", home.string()},
                          {"XDG_DATA_HOME", (home / "data").string()},
                          {"XDG_CACHE_HOME", (home / "cache").string()},
                          {"XDG_CONFIG_HOME", (home / "config").string()},
                          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()},
                          {"VELMAR_TEST_SCENARIO", "\x01unset"},
                          {"VELMAR_WEB_DIST", VELMAR_TEST_PAGE}});
    // A status of its own, unlike the 0 with which a second start ends when it can reach the
    // running program.
    EXPECT_EQ(wait_exit(second), 3);
    EXPECT_NE(stderr_text().find("Velmar уже открыт с этой папкой данных (" + data.string() +
                                 ") в другом сеансе. Закройте его и запустите Velmar снова."),
              std::string::npos)
        << stderr_text();

    // Only after the second program has ended, since its refusal depends on the folder. On Linux
    // the running host keeps its open files after they are removed, so it has to notice the loss
    // by itself.
    fs::remove_all(data);
    Json two = wait_report([](const Json& r) { return r.value("phase", 0) >= 2; });
    ASSERT_FALSE(two.is_null());
    ASSERT_FALSE(two.contains("scenario_failed")) << two["scenario_failed"];
    const std::string lost =
        "Файл базы заметок удалён или заменён, пока Velmar работал: правки больше не "
        "сохраняются. Текст остаётся в окне — скопируйте его, прежде чем закрывать Velmar.";
    // The same text must appear in three places: once as told to the page, and then as the error
    // of both later calls.
    EXPECT_EQ(two["told"], lost);
    EXPECT_EQ(err(two["after"]), lost);
    EXPECT_EQ(err(two["fresh"]), lost);
    EXPECT_EQ(wait_exit(first), 0);
}

TEST(WindowStart, WithoutADisplayStopsWithTheText) {
    velmar_test::TempDir dir;
    fs::path err = dir / "stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        // Done after the fork, so only the child loses its display and later tests still have
        // theirs. execl passes on the changed environment.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        int fd = open(err.c_str(), O_WRONLY | O_CREAT, 0600);
        dup2(fd, 2);
        execl(VELMAR_TEST_HOST, VELMAR_TEST_HOST, nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The exact status is left open, but the program has to end by itself: a death by signal does
    // not count, and the text below must give the reason.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    EXPECT_NE(read_all(err).find("error while running Velmar"), std::string::npos) << read_all(err);
}

}  // namespace
