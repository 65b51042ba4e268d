// Attached files through the host's commands beside the store's own operations: add_file and
// file_data of 20 MB against Db::put_blob and get_blob, thumb_get of 200 small thumbnails against
// Db::thumb_get, index_step of 40 text files against extract::extract alone. The router's side
// runs in-process; the channel's side (the same commands from the page) runs in the test host
// under a display:
//   xvfb-run -a dbus-run-session -- build/release/bench/host_files_bench

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "base/state.hpp"
#include "host_scenario.hpp"
#include "router/commands.hpp"
#include "router/router.hpp"
#include "velmar_core/extract.hpp"
#include "velmar_core/session.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

using velmar_bench::InlineShell;
using velmar_bench::median_ms;

// Times attached-file work at three levels: the store or the extractor alone, the router in this
// process, and the page's channel in the test host. in_process builds one InProcess, whose session
// serves both the direct Db calls and the routed commands, so both meet the same database.
// through_channel then reads the host's figures from its report. pattern and text_file make their
// input without randomness, so repeated runs work on the same bytes.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7) % 251);
    return bytes;
}

// Builds 400 numbered lines. The file number n stands in each of them, so the 40 texts differ from
// one another throughout.
std::string text_file(int n) {
    std::string text;
    for (int line = 0; line < 400; ++line)
        text += "строка " + std::to_string(line) + " файла " + std::to_string(n) +
                " с несколькими словами для указателя\n";
    return text;
}

// One local store behind a router, living in a folder named after the process id. Member order
// matters: dir is set before the constructor opens the database in it, and state and shell exist
// before the router that takes them.
struct InProcess {
    fs::path dir = fs::temp_directory_path() / ("velmar-files-bench-" + std::to_string(getpid()));
    velmar_lib::AppState state;
    InlineShell shell;
    velmar_lib::Router router{state, shell};
    velmar_lib::SharedSession session;

    InProcess() {
        fs::create_directories(dir);
        // Commands have to be in the registry before call can name them.
        velmar_lib::register_all_commands(router.registry());
        session = velmar_core::session::Session::open_local(dir / "local.db", std::nullopt).value();
        session->create_local_user("Bench").value();
        state.session.set(velmar_lib::CurrentSession{session, "local"});
    }
    // Both holders let go of the session, state first and then the member, before the folder with
    // its database is removed.
    ~InProcess() {
        state.session.set(velmar_lib::CurrentSession{});
        session.reset();
        fs::remove_all(dir);
    }

    // Turns the callback's answer into a return value. The future blocks until the outcome is
    // delivered, on whichever thread that happens, and the wait keeps the promise that the lambda
    // refers to alive until then.
    velmar_lib::Outcome call(velmar_lib::Call c) {
        std::promise<velmar_lib::Outcome> answer;
        auto done = answer.get_future();
        router.dispatch(std::move(c),
                        [&](velmar_lib::Outcome o) { answer.set_value(std::move(o)); });
        return done.get();
    }
    // Sends the bytes as a raw body with the name and an empty type in the headers, and takes the
    // new node's id from the JSON answer. std::get throws if the command gave no JSON reply.
    std::string add(const std::string& name, const std::string& bytes) {
        velmar_lib::args::Headers headers;
        headers.entries = {{"x-name", name}, {"x-mime", ""}};
        auto outcome = call({"add_file", true, bytes, headers});
        const auto& answer = std::get<velmar_lib::JsonAnswer>(std::get<velmar_lib::Reply>(outcome));
        return Json::parse(answer.text())["node"]["id"];
    }
};

void in_process() {
    InProcess p;
    const velmar_core::db::Db& db = p.session->db();
    const std::string big = pattern(20'000'000);
    std::string id;
    std::printf("store       put_blob 20 MB     %9.2f ms\n",
                median_ms([&] { (void)db.put_blob("bench-blob", big); }));
    // Needs the put_blob row before it, which leaves bench-blob in the store.
    std::printf("store       get_blob 20 MB     %9.2f ms\n",
                median_ms([&] { (void)db.get_blob("bench-blob"); }));
    std::printf("router      add_file 20 MB     %9.2f ms\n",
                median_ms([&] { id = p.add("big.pdf", big); }));
    // Reads the node made by the last of the five add_file runs above, so it has to follow them.
    std::printf("router      file_data 20 MB    %9.2f ms\n", median_ms([&] {
                    p.call({"file_data", false, Json{{"id", id}}.dump(), {}});
                }));

    // 200 thumbnails of 3,000 bytes under version v. Both rows below ask for these ids with this
    // version, once directly and once through JSON calls.
    for (int i = 0; i < 200; ++i)
        (void)db.thumb_put("thumb-" + std::to_string(i), "v",
                           {"image", "image/png", std::string(3000, 'p')});
    std::printf("store       thumb_get x200     %9.2f ms\n", median_ms([&] {
                    for (int i = 0; i < 200; ++i)
                        (void)db.thumb_get("thumb-" + std::to_string(i), "v");
                }));
    std::printf("router      thumb_get x200     %9.2f ms\n", median_ms([&] {
                    for (int i = 0; i < 200; ++i)
                        p.call({"thumb_get",
                                false,
                                Json{{"id", "thumb-" + std::to_string(i)}, {"version", "v"}}.dump(),
                                {}});
                }));

    // The texts are made before the clock starts, so the extract row carries no cost of generating
    // them.
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) texts.push_back(text_file(i));
    std::printf("extract     40 text files      %9.2f ms\n", median_ms([&] {
                    for (int i = 0; i < 40; ++i)
                        (void)velmar_core::extract::extract("f" + std::to_string(i) + ".txt",
                                                            texts[i]);
                }));
    // Stores the texts through the router outside the timing, as the step below works on stored
    // files and not on the strings.
    for (int i = 0; i < 40; ++i) p.add("f" + std::to_string(i) + ".txt", texts[i]);
    // Each run indexes the 40 again from an empty index.
    std::printf("router      index_step 40      %9.2f ms\n", median_ms([&] {
                    (void)db.index_reset();
                    p.call({"index_step", false, Json{{"limit", 40}}.dump(), {}});
                }));
}

int through_channel() {
    Json r = velmar_bench::run_host_scenario("files_bench");
    // A failed scenario can still leave valid JSON, so the report is printed whole to show what it
    // holds; a discarded one prints as a placeholder.
    if (r.is_discarded() || r.contains("scenario_failed")) {
        std::fprintf(stderr, "the host wrote no report: %s\n", r.dump().c_str());
        return 1;
    }
    // The report's own keys serve as row labels. A missing key reads as null and makes get<double>
    // throw.
    for (const char* key :
         {"add_file_20mb_ms", "file_data_20mb_ms", "thumb_get_200_ms", "index_step_40_ms"})
        std::printf("channel     %-22s %9.2f ms\n", key, r[key].get<double>());
    return 0;
}

}  // namespace

int main() {
    in_process();
    return through_channel();
}
