// Sync runs against the notes-server test double on loopback, beside a bare libcurl loop that
// sends the same requests on one kept-alive connection:
//   1. a first sync of 5,000, 20,000 and 50,000 server notes into an empty database, also beside
//      the same notes read on as many connections as the sync's fetchers use (the floor where the
//      cores are few);
//   2. a sync of 20,000 unchanged nodes (or of the sizes given), beside its two list requests;
//   3. the push of 500 and of 5,000 new notes that link each other, beside a bare loop of the
//      same POSTs, and how the push grows from the one to the other.
// The test double runs in a child process forked before any thread starts, steered through a
// pipe, so the peak memory printed (VmHWM, reset before each part) is the client's own. Prints
// wall time, that peak and the number of requests, and the ratio of each run to its bare loop.
// Run by hand, on two cores as CI has them: taskset -c 0,1 sync_bench. Build with
// -DVELMAR_BENCH=ON.
//
// Usage: sync_bench [first|unchanged|push|push-normal] [notes...]
//   first       the first sync only, of the given sizes (default 5000 20000 50000)
//   unchanged   the unchanged sync only, of the given sizes (default 20000)
//   push-normal the push with synchronous=NORMAL, to tell the cost of the commits from the rest
//   (default: the first sync of 5,000 and the unchanged sync)

#include <curl/curl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db_internal.hpp"
#include "support/db_fixture.hpp"
#include "support/sync_fixture.hpp"
#include "velmar_core/api.hpp"

namespace {

using velmar_core::model::Node;
using velmar_test::FakeServer;
namespace role = velmar_core::model::role;

std::string text_of(int i) {
    return "# Note " + std::to_string(i) + "\n\n" + std::string(1000, 'a' + i % 26);
}

// The child's side: one command a line on `in`, one answer line on `out`.
//   user NAME                    -> its id (password "secret")
//   tokens USER_ID               -> access and refresh token
//   notes USER_ID FROM TO        -> the ids of notes FROM..TO-1 (texts by text_of)
//   nodes USER_ID FROM TO        -> id, created and updated stamp of each of nodes FROM..TO-1,
//                                   every fourth a folder
//   lists-content 0|1            -> "ok"
//   clear                        -> "ok", the request log emptied
//   count                        -> how many API requests the log holds
int serve_commands(std::FILE* in, std::FILE* out) {
    FakeServer server;
    std::fprintf(out, "%s\n", server.base_url().c_str());
    std::fflush(out);
    char* raw = nullptr;
    std::size_t capacity = 0;
    while (getline(&raw, &capacity, in) > 0) {
        std::istringstream line(raw);
        std::string command;
        line >> command;
        std::ostringstream answer;
        if (command == "user") {
            velmar_test::FakeUser user;
            line >> user.username;
            user.password = "secret";
            answer << server.add_user(user);
        } else if (command == "tokens") {
            std::string id;
            line >> id;
            auto [access, refresh] = server.issue_tokens(id);
            answer << access << ' ' << refresh;
        } else if (command == "notes" || command == "nodes") {
            std::string user_id;
            int from = 0, to = 0;
            line >> user_id >> from >> to;
            for (int i = from; i < to; ++i) {
                Node n;
                n.user_id = user_id;
                n.role = command == "notes" || i % 4 ? role::document : role::category;
                n.name = (command == "notes" ? "Note " : "Node ") + std::to_string(i);
                n.content = text_of(i);
                const std::string id = server.add_node(n);
                answer << id << ' ';
                if (command == "nodes") {
                    const Node stored = *server.node(id);
                    answer << stored.created_timestamp << ' ' << stored.updated_timestamp << ' ';
                }
            }
        } else if (command == "lists-content") {
            int include = 0;
            line >> include;
            server.set_lists_include_content(include != 0);
            answer << "ok";
        } else if (command == "clear") {
            server.clear_requests();
            answer << "ok";
        } else if (command == "count") {
            std::size_t api = 0;
            for (const auto& r : server.requests()) api += r.listener == "api";
            answer << api;
        } else {
            answer << "?";
        }
        std::fprintf(out, "%s\n", answer.str().c_str());
        std::fflush(out);
    }
    std::free(raw);
    return 0;
}

// The notes-server test double in a process of its own.
class ServerProcess {
public:
    // Must run before any thread of this process starts: the child only has the forking thread.
    ServerProcess() {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) std::abort();
        pid_ = fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            prctl(PR_SET_NAME, "notes-server");  // its threads apart in a profile
            close(to_child[1]);
            close(from_child[0]);
            std::_Exit(serve_commands(fdopen(to_child[0], "r"), fdopen(from_child[1], "w")));
        }
        close(to_child[0]);
        close(from_child[1]);
        to_ = fdopen(to_child[1], "w");
        from_ = fdopen(from_child[0], "r");
        base_url_ = read_line();
    }
    ~ServerProcess() {
        std::fclose(to_);  // the child's loop ends at the end of its input
        std::fclose(from_);
        waitpid(pid_, nullptr, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    const std::string& base_url() const { return base_url_; }

    std::string ask(const std::string& command) {
        std::fprintf(to_, "%s\n", command.c_str());
        std::fflush(to_);
        return read_line();
    }
    std::vector<std::string> ask_words(const std::string& command) {
        std::istringstream answer(ask(command));
        std::vector<std::string> words;
        for (std::string word; answer >> word;) words.push_back(word);
        return words;
    }
    std::string cookie_of(const std::string& user_id) {
        auto tokens = ask_words("tokens " + user_id);
        return "Authorization=" + tokens.at(0) + "; RefreshToken=" + tokens.at(1);
    }

private:
    std::string read_line() {
        char* raw = nullptr;
        std::size_t capacity = 0;
        ssize_t got = getline(&raw, &capacity, from_);
        std::string line = got > 0 ? std::string(raw, static_cast<std::size_t>(got) - 1) : "";
        std::free(raw);
        return line;
    }

    pid_t pid_ = -1;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
    std::string base_url_;
};

// A line of /proc/self/status in KiB: "VmHWM:" the peak resident size, "VmRSS:" the current.
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);  // this process's threads only: the double is a child
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Figures {
    double seconds = 0;
    double cpu_seconds = 0;  // the client's, all its threads
    long peak_kib = 0;       // above the resident size before the work
    std::size_t requests = 0;
};

Figures measure(ServerProcess& server, const std::function<void()>& work) {
    server.ask("clear");
    reset_peak();
    long before = status_kib("VmRSS:");
    const double cpu_before = cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    Figures f;
    f.seconds = took.count();
    f.cpu_seconds = cpu_seconds() - cpu_before;
    f.peak_kib = status_kib("VmHWM:") - before;
    f.requests = std::stoul(server.ask("count"));
    return f;
}

// As many connections as the pull's note fetchers use.
constexpr std::size_t kConnections = 4;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// GETs paths[next()] on one easy handle, so one kept-alive connection, until next() runs past the
// end; every body is read whole.
void bare_gets(const std::string& base, const std::string& cookie,
               const std::vector<std::string>& paths, const std::function<std::size_t()>& next) {
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    for (std::size_t at = next(); at < paths.size(); at = next()) {
        body.clear();
        std::string url = base + "/api" + paths[at];
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        if (curl_easy_perform(curl) != CURLE_OK)
            std::fprintf(stderr, "bare request failed: %s\n", url.c_str());
    }
    curl_easy_cleanup(curl);
}

void bare_loop(const std::string& base, const std::string& cookie,
               const std::vector<std::string>& paths) {
    std::size_t at = 0;
    bare_gets(base, cookie, paths, [&] { return at++; });
}

// The first `lists` paths one after another, then the rest on `connections` connections at once.
void bare_parallel_loop(const std::string& base, const std::string& cookie,
                        const std::vector<std::string>& paths, std::size_t lists,
                        std::size_t connections) {
    bare_loop(base, cookie, {paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(lists)});
    std::atomic<std::size_t> at{lists};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < connections; ++i)
        threads.emplace_back([&] { bare_gets(base, cookie, paths, [&] { return at++; }); });
    for (auto& thread : threads) thread.join();
}

void report(const char* what, const Figures& ours, const Figures& bare,
            const Figures* parallel = nullptr) {
    std::printf("%s\n", what);
    auto line = [](const char* who, const Figures& f) {
        std::printf("  %-12s %8.3f s  %7.3f s cpu  %8ld KiB peak  %6zu requests\n", who, f.seconds,
                    f.cpu_seconds, f.peak_kib, f.requests);
    };
    line("sync", ours);
    line("bare curl", bare);
    if (parallel) line(("bare curl " + std::to_string(kConnections) + "x").c_str(), *parallel);
    std::printf("  ratio        %8.2f x time  %5.2f x cpu  %6.2f x requests\n",
                ours.seconds / bare.seconds, ours.cpu_seconds / bare.cpu_seconds,
                static_cast<double>(ours.requests) / static_cast<double>(bare.requests));
    if (parallel)
        std::printf("  ratio to %zux  %7.2f x time  (bare %zux / bare: %.2f)\n", kConnections,
                    ours.seconds / parallel->seconds, kConnections,
                    parallel->seconds / bare.seconds);
    std::fflush(stdout);
}

// POSTs every body to /api/nodes on one kept-alive connection.
void bare_posts(const std::string& base, const std::string& cookie,
                const std::vector<std::string>& bodies) {
    CURL* curl = curl_easy_init();
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    const std::string url = base + "/api/nodes";
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    for (const std::string& body : bodies) {
        answer.clear();
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        if (curl_easy_perform(curl) != CURLE_OK) std::fprintf(stderr, "bare POST failed\n");
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

// `count` new notes of about 1 KB, each linking the next one and one further away by their
// local ids, as an import leaves them.
std::vector<velmar_core::model::LocalNode> new_notes(int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back(velmar_core::model::new_local_id());
    std::vector<velmar_core::model::LocalNode> notes;
    for (int i = 0; i < count; ++i) {
        auto local = velmar_test::make_node(ids[static_cast<std::size_t>(i)], role::document,
                                            std::nullopt, "New " + std::to_string(i));
        local.dirty = true;
        local.node.content = text_of(i) + "\n\nSee #" +
                             ids[static_cast<std::size_t>((i + 1) % count)] + " and #" +
                             ids[static_cast<std::size_t>((i * 7 + 3) % count)] + ".\n";
        notes.push_back(std::move(local));
    }
    return notes;
}

std::shared_ptr<velmar_core::session::Session> signed_in(const ServerProcess& server,
                                                         const std::filesystem::path& db_path,
                                                         const std::string& name) {
    auto session = velmar_test::must(velmar_core::session::Session::open_with(
        server.base_url(), db_path, std::nullopt, velmar_test::loopback_settings()));
    if (!velmar_test::must(session->login(name, "secret")).signed_in()) std::abort();
    return session;
}

// One push of `count` new notes by a user of its own, and the bare loop by another.
std::pair<Figures, Figures> push_new(ServerProcess& server, const velmar_test::TempDir& dir,
                                     int count, bool full_sync) {
    const std::string name = "push" + std::to_string(count);
    server.ask("user " + name);
    const std::string bare_id = server.ask("user " + name + "-bare");
    auto session = signed_in(server, dir / (name + ".db"), name);
    if (!full_sync) velmar_test::exec_sql(session->db(), "PRAGMA synchronous = NORMAL");
    const auto notes = new_notes(count);
    velmar_test::exec_sql(session->db(), "BEGIN");
    for (const auto& note : notes) velmar_test::put_node(session->db(), note);
    velmar_test::exec_sql(session->db(), "COMMIT");
    std::vector<std::string> bodies;
    for (const auto& note : notes)
        bodies.push_back(velmar_test::must(velmar_core::api::wire_body(note.node, true)).dump());

    Figures ours = measure(server, [&] {
        auto report = velmar_test::sync_ok(*session);
        if (report.pushed_created != static_cast<std::size_t>(count))
            std::fprintf(stderr, "pushed %zu of %d\n",
                         static_cast<std::size_t>(report.pushed_created), count);
    });
    const std::string cookie = server.cookie_of(bare_id);
    Figures bare = measure(server, [&] { bare_posts(server.base_url(), cookie, bodies); });
    return {ours, bare};
}

// A first sync of `count` notes of a user of its own into an empty database.
void first_sync(ServerProcess& server, const velmar_test::TempDir& dir, int count) {
    const std::string name = "first" + std::to_string(count);
    const std::string user_id = server.ask("user " + name);
    const auto ids = server.ask_words("notes " + user_id + " 0 " + std::to_string(count));
    auto session = signed_in(server, dir / (name + ".db"), name);
    const std::string cookie = server.cookie_of(user_id);
    Figures first = measure(server, [&] { velmar_test::sync_ok(*session); });
    std::vector<std::string> paths{"/nodes/user/" + user_id, "/nodes/shared/" + user_id};
    for (const auto& id : ids) paths.push_back("/nodes/" + id);
    Figures first_bare = measure(server, [&] { bare_loop(server.base_url(), cookie, paths); });
    Figures first_parallel = measure(
        server, [&] { bare_parallel_loop(server.base_url(), cookie, paths, 2, kConnections); });
    report(("first sync of " + std::to_string(count) + " notes").c_str(), first, first_bare,
           &first_parallel);
}

}  // namespace

// A sync with nothing to do at `count` nodes, beside the two list requests it makes.
void unchanged_sync(ServerProcess& server, const velmar_test::TempDir& dir, int count) {
    // A user of its own for each size: the server holds each user's nodes from the first call.
    const std::string name = "unchanged" + std::to_string(count);
    const std::string user_id = server.ask("user " + name);
    const std::string cookie = server.cookie_of(user_id);
    auto session = signed_in(server, dir / (name + ".db"), name);
    server.ask("lists-content 0");
    const auto stamps = server.ask_words("nodes " + user_id + " 0 " + std::to_string(count));
    std::vector<velmar_core::db::RemoteTake> seeded;
    for (int i = 0; i < count; ++i) {
        Node n;
        n.user_id = user_id;
        n.role = i % 4 ? role::document : role::category;
        n.name = "Node " + std::to_string(i);
        n.content = text_of(i);
        n.id = stamps.at(static_cast<std::size_t>(i) * 3);
        n.created_timestamp = std::stoll(stamps.at(static_cast<std::size_t>(i) * 3 + 1));
        n.updated_timestamp = std::stoll(stamps.at(static_cast<std::size_t>(i) * 3 + 2));
        seeded.push_back({n, true});
    }
    if (!session->db().take_remote(seeded).ok()) std::exit(1);
    server.ask("lists-content 1");
    velmar_test::sync_ok(*session);  // settles anything the seeding left behind
    Figures unchanged = measure(server, [&] { velmar_test::sync_ok(*session); });
    std::vector<std::string> lists{"/nodes/user/" + user_id, "/nodes/shared/" + user_id};
    Figures unchanged_bare = measure(server, [&] { bare_loop(server.base_url(), cookie, lists); });
    report(("sync of " + std::to_string(count) + " unchanged nodes").c_str(), unchanged,
           unchanged_bare);
}

int main(int argc, char** argv) {
    ServerProcess server;  // first: no thread may run yet
    const std::string only = argc > 1 ? argv[1] : "";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    velmar_test::TempDir dir;

    if (only == "push" || only == "push-normal") {
        const bool full_sync = only == "push";
        if (!full_sync) std::printf("synchronous = NORMAL\n");
        auto [small, small_bare] = push_new(server, dir, 500, full_sync);
        report("push of 500 new notes", small, small_bare);
        auto [large, large_bare] = push_new(server, dir, 5000, full_sync);
        report("push of 5,000 new notes", large, large_bare);
        std::printf(
            "growth 500 -> 5,000: x%.2f (goal <= 12); 5,000 to its bare POSTs x%.2f (goal <= "
            "1.3)\n",
            large.seconds / small.seconds, large.seconds / large_bare.seconds);
        curl_global_cleanup();
        return 0;
    }

    // 1. First syncs; the lists come without texts, so every note is read on its own.
    server.ask("lists-content 0");
    if (only == "first") {
        std::vector<int> sizes;
        for (int i = 2; i < argc; ++i) sizes.push_back(std::stoi(argv[i]));
        if (sizes.empty()) sizes = {5000, 20000, 50000};
        for (int count : sizes) first_sync(server, dir, count);
        curl_global_cleanup();
        return 0;
    }
    if (only != "unchanged") first_sync(server, dir, 5000);

    // 2. Unchanged nodes (the database already holds all of them, synced): 20,000, or the sizes
    // given.
    std::vector<int> sizes;
    if (only == "unchanged")
        for (int i = 2; i < argc; ++i) sizes.push_back(std::stoi(argv[i]));
    if (sizes.empty()) sizes = {20000};
    for (int count : sizes) unchanged_sync(server, dir, count);
    curl_global_cleanup();
    return 0;
}
