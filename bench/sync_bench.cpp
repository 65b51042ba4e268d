// Sync runs against the notes-server test double on loopback, beside a bare libcurl loop that
// sends the same requests on one kept-alive connection:
//   1. a first sync of 5,000 server notes into an empty database, also beside the same notes
//      read on as many connections as the sync's fetchers use (the floor where the cores are few);
//   2. a sync of 20,000 unchanged nodes;
//   3. the push of 500 and of 5,000 new notes that link each other, beside a bare loop of the
//      same POSTs, and how the push grows from the one to the other.
// Prints wall time, peak memory (VmHWM, reset before each part) and the number of requests, and
// the ratio of each run to its bare loop. Run by hand: build with -DVELMAR_BENCH=ON.
//
// Usage: sync_bench [first|unchanged|push]   (default: the first two)

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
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

long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Figures {
    double seconds = 0;
    long peak_kib = 0;
    std::size_t requests = 0;
};

Figures measure(FakeServer& server, const std::function<void()>& work) {
    server.clear_requests();
    reset_peak();
    long before = peak_kib();
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    Figures f;
    f.seconds = took.count();
    f.peak_kib = peak_kib() - before;
    for (const auto& r : server.requests()) f.requests += r.listener == "api";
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
    std::fflush(stdout);
    std::printf("  sync        %8.3f s  %8ld KiB peak  %6zu requests\n", ours.seconds,
                ours.peak_kib, ours.requests);
    std::printf("  bare curl   %8.3f s  %8ld KiB peak  %6zu requests\n", bare.seconds,
                bare.peak_kib, bare.requests);
    if (parallel)
        std::printf("  bare curl %zux%8.3f s  %8ld KiB peak  %6zu requests\n", kConnections,
                    parallel->seconds, parallel->peak_kib, parallel->requests);
    std::printf("  ratio       %8.2f x time           %6.2f x requests\n",
                ours.seconds / bare.seconds,
                static_cast<double>(ours.requests) / static_cast<double>(bare.requests));
    if (parallel)
        std::printf("  ratio to %zux %7.2f x time  (bare %zux ÷ bare: %.2f)\n", kConnections,
                    ours.seconds / parallel->seconds, kConnections,
                    parallel->seconds / bare.seconds);
    std::fflush(stdout);
}

std::string text_of(int i) {
    return "# Note " + std::to_string(i) + "\n\n" + std::string(1000, 'a' + i % 26);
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

// One push of `count` new notes by a user of its own, and the bare loop by another.
std::pair<Figures, Figures> push_new(FakeServer& server, const velmar_test::TempDir& dir,
                                     int count) {
    const std::string name = "push" + std::to_string(count);
    std::string bare_id;
    for (const std::string& who : {name, name + "-bare"}) {
        velmar_test::FakeUser user;
        user.username = who;
        user.password = "secret";
        bare_id = server.add_user(user);
    }
    auto session = velmar_test::signed_in_session(server, dir / (name + ".db"), name, "secret");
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
    auto [access, refresh] = server.issue_tokens(bare_id);
    const std::string cookie = "Authorization=" + access + "; RefreshToken=" + refresh;
    Figures bare = measure(server, [&] { bare_posts(server.base_url(), cookie, bodies); });
    return {ours, bare};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    velmar_test::TempDir dir;
    FakeServer server;
    velmar_test::FakeUser user;
    user.username = "anna";
    user.password = "secret";
    std::string user_id = server.add_user(user);
    auto [access, refresh] = server.issue_tokens(user_id);
    std::string cookie = "Authorization=" + access + "; RefreshToken=" + refresh;

    if (only == "push") {
        auto [small, small_bare] = push_new(server, dir, 500);
        report("push of 500 new notes", small, small_bare);
        auto [large, large_bare] = push_new(server, dir, 5000);
        report("push of 5,000 new notes", large, large_bare);
        std::printf(
            "growth 500 -> 5,000: x%.2f (goal <= 12); 5,000 to its bare POSTs x%.2f (goal <= "
            "1.3)\n",
            large.seconds / small.seconds, large.seconds / large_bare.seconds);
        curl_global_cleanup();
        return 0;
    }

    // 1. First sync of 5,000 notes.
    std::vector<std::string> ids;
    for (int i = 0; i < 5000; ++i) {
        Node n;
        n.user_id = user_id;
        n.role = role::document;
        n.name = "Note " + std::to_string(i);
        n.content = text_of(i);
        ids.push_back(server.add_node(n));
    }
    server.set_lists_include_content(false);
    auto session = velmar_test::must(velmar_core::session::Session::open_with(
        server.base_url(), dir / "first.db", std::nullopt));
    if (!velmar_test::must(session->login("anna", "secret")).signed_in()) return 1;
    std::printf("seeded\n");
    std::fflush(stdout);
    if (only != "unchanged") {
        Figures first = measure(server, [&] { velmar_test::sync_ok(*session); });
        std::vector<std::string> paths{"/nodes/user/" + user_id, "/nodes/shared/" + user_id};
        for (const auto& id : ids) paths.push_back("/nodes/" + id);
        Figures first_bare = measure(server, [&] { bare_loop(server.base_url(), cookie, paths); });
        Figures first_parallel = measure(
            server, [&] { bare_parallel_loop(server.base_url(), cookie, paths, 2, kConnections); });
        report("first sync of 5,000 notes", first, first_bare, &first_parallel);
        if (only == "first") return 0;
    } else {
        velmar_test::sync_ok(*session);
    }

    // 2. 20,000 unchanged nodes (the database already holds all of them, synced).
    std::vector<velmar_core::db::RemoteTake> seeded;
    for (int i = 5000; i < 20000; ++i) {
        Node n;
        n.user_id = user_id;
        n.role = i % 4 ? role::document : role::category;
        n.name = "Node " + std::to_string(i);
        n.content = text_of(i);
        Node stored = n;
        stored.id = server.add_node(n);
        stored.updated_timestamp = server.node(stored.id)->updated_timestamp;
        stored.created_timestamp = server.node(stored.id)->created_timestamp;
        seeded.push_back({stored, true});
    }
    if (!session->db().take_remote(seeded).ok()) return 1;
    server.set_lists_include_content(true);
    velmar_test::sync_ok(*session);  // settles anything the seeding left behind
    Figures unchanged = measure(server, [&] { velmar_test::sync_ok(*session); });
    std::vector<std::string> lists{"/nodes/user/" + user_id, "/nodes/shared/" + user_id};
    Figures unchanged_bare = measure(server, [&] { bare_loop(server.base_url(), cookie, lists); });
    report("sync of 20,000 unchanged nodes", unchanged, unchanged_bare);
    curl_global_cleanup();
    return 0;
}
