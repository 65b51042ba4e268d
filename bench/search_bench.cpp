// Note search, backlinks, link graph and statistics over a generated corpus, each beside the same
// SQL run through the bare SQLite API on the same connection and data. Prints, per corpus size
// and storage form, the median time of each (the two taking turns) and the ratio store / bare SQL;
// then, per size, the full scans of the encrypted store beside the plain one.
//
// Usage: search_bench [folder] [sizes...]   (defaults: a temporary folder, 10000 50000)

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db_internal.hpp"
#include "velmar_core/db.hpp"
#include "velmar_core/vault.hpp"

namespace {

namespace db = velmar_core::db;
namespace fs = std::filesystem;

// Compares the store's note queries with the same SQL on the store's own connection. For each size
// main makes a plain and an encrypted database, fill writes generated notes straight into the
// nodes table, and measure times the store call and the SQL by turns. The scan times that measure
// returns are kept per storage form, and main prints their ratios. Corpus draws from fixed seeds
// in a fixed order, so both forms of a size hold the same notes; adding or moving a draw changes
// the whole corpus.
constexpr std::int64_t kFirstId = 100'000'000'000'000;  // 15-digit server ids
// An odd count makes the median a real middle run: with 5 times sorted, it is the one at index 2.
constexpr int kRuns = 5;

// Index 0 gives 100000000000000 and index 49,999 gives 100000000049999. As all ids have the same
// width, none is the beginning of another, so a substring search for one cannot hit a longer id.
std::string note_id(std::size_t i) {
    return std::to_string(kFirstId + static_cast<std::int64_t>(i));
}

// Pseudo-words in Latin and Cyrillic letters; word 0 of each alphabet is in every note.
std::vector<std::string> vocabulary() {
    const char* latin[] = {"ka", "lo", "mi", "ne", "po",  "ru",
                           "sa", "te", "vi", "zo", "bra", "ste"};
    const char* cyrillic[] = {"\xD0\xBA\xD0\xB0", "\xD0\xBB\xD0\xBE", "\xD0\xBC\xD0\xB8",
                              "\xD0\xBD\xD0\xB5", "\xD0\xBF\xD0\xBE", "\xD1\x80\xD1\x83",
                              "\xD1\x81\xD0\xB0", "\xD1\x82\xD0\xB5", "\xD0\xB2\xD0\xB8",
                              "\xD0\xB7\xD0\xBE", "\xD0\xB4\xD1\x8B", "\xD1\x89\xD1\x91"};
    // These two hold indexes 0 and 1, and the 3,000 generated words follow from index 2, which is
    // why other code picks words[2 + rng() % 3000].
    std::vector<std::string> words = {"project",
                                      "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB5\xD0\xBA\xD1\x82"};
    // The fixed seed gives the same list on every call. measure relies on this when it takes words
    // from new Corpus objects to search a store filled earlier.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 3000; ++i) {
        // Odd i takes Cyrillic and even i Latin syllables. With two words already in the list,
        // words[4] comes from i = 2 and is Latin, and words[5] from i = 3 and is Cyrillic.
        const auto& syllables = i % 2 ? cyrillic : latin;
        std::string word;
        // Two to four syllables. Repeats are not filtered out, so the same word can stand in the
        // list more than once.
        int length = 2 + static_cast<int>(rng() % 3);
        for (int s = 0; s < length; ++s) word += syllables[rng() % 12];
        words.push_back(word);
    }
    return words;
}

// tags and content both advance the one generator, so the order in which fill calls them for each
// note is part of what fixes the corpus.
struct Corpus {
    std::vector<std::string> words = vocabulary();
    std::mt19937_64 rng{42};

    std::string content(std::size_t index, std::size_t notes) {
        // A length from 2,048 to 8,191 bytes. The loop below stops at the first piece that reaches
        // it, so the text runs slightly over.
        std::size_t target = 2048 + rng() % 6144;
        std::string text = "# " + words[2 + rng() % 3000] + " " + words[2 + rng() % 3000] + "\n\n";
        // Even notes get words[0] and odd ones words[1], so the common-word search for "project"
        // has half the corpus to find.
        text += words[index % 2] + " ";
        // Lands in notes 7, 2007, 4007 and so on: 5 notes out of 10,000, or 25 out of 50,000.
        if (index % 2000 == 7) text += "quetzalcoatl ";
        while (text.size() < target) {
            // On average one piece in 40 is an open task, one a finished task, one a link and one
            // a paragraph break; the other 36 are words.
            switch (rng() % 40) {
                case 0:
                    text += "\n- [ ] " + words[2 + rng() % 3000] + "\n";
                    break;
                case 1:
                    text += "\n- [x] " + words[2 + rng() % 3000] + "\n";
                    break;
                case 2:
                    // The link can point to any note of the corpus, the note itself included. The
                    // modulo needs notes above 0, which holds because fill calls this only inside
                    // its loop over the notes.
                    text += "see #" + note_id(rng() % notes) + " ";
                    break;
                case 3:
                    text += "\n\n";
                    break;
                default:
                    text += words[2 + rng() % 3000] + (rng() % 9 ? " " : ", ");
                    break;
            }
        }
        // every hundredth note refers to the first one
        if (index % 100 == 1) text += " (#" + note_id(0) + ")";
        return text;
    }

    // Joins zero to three tags with commas; the same tag can come up twice. An empty result is
    // stored by fill as NULL.
    std::string tags() {
        std::string out;
        for (std::size_t n = rng() % 4; n > 0; --n)
            out += (out.empty() ? "" : ",") + ("tag" + std::to_string(rng() % 30));
        return out;
    }
};

// Ends the program at the first SQLite error. DONE and ROW pass as success because results of
// sqlite3_step come through here as well.
void check(int rc, sqlite3* conn, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(conn));
        std::exit(1);
    }
}

void fill(sqlite3* conn, std::size_t notes) {
    Corpus corpus;
    // One transaction around all the inserts; without it SQLite would commit after every row, and
    // filling would take far longer.
    check(sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr), conn, "begin");
    sqlite3_stmt* insert = nullptr;
    // Every row gets role 3, the role the backlinks and graph statements filter on. The single
    // value ?5 serves all three timestamps, so base_ts is never NULL here.
    check(sqlite3_prepare_v2(
              conn,
              "INSERT INTO nodes(id, role, name, tags, content, created_ts, updated_ts, "
              "base_ts, content_loaded) VALUES(?1, 3, ?2, ?3, ?4, ?5, ?5, ?5, 1)",
              -1, &insert, nullptr),
          conn, "prepare");
    for (std::size_t i = 0; i < notes; ++i) {
        std::string id = note_id(i);
        std::string name = corpus.words[2 + i % 3000] + " " + std::to_string(i);
        std::string tags = corpus.tags();
        std::string content = corpus.content(i, notes);
        // SQLITE_TRANSIENT makes SQLite take its own copy during the bind, so the strings need not
        // outlive this pass of the loop.
        sqlite3_bind_text(insert, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        if (tags.empty())
            sqlite3_bind_null(insert, 3);
        else
            sqlite3_bind_text(insert, 3, tags.data(), static_cast<int>(tags.size()),
                              SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, content.data(), static_cast<int>(content.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 5, 1'700'000'000'000 + static_cast<std::int64_t>(i));
        check(sqlite3_step(insert), conn, "insert");
        // Makes the statement ready to run again. Bindings survive a reset, but each pass binds
        // all five parameters anew, so no value carries over from the previous note.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr), conn, "commit");
}

// Steps every row, reading each column as its kind: what any reader of the rows pays.
void run_sql(sqlite3* conn, const char* sql, const std::vector<std::string>& texts,
             std::int64_t limit = -1) {
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr), conn, sql);
    // Parameters count from 1, so texts[0] becomes ?1 and the limit takes the next number: ?2 with
    // one text, as the search statements expect. SQLITE_STATIC makes no copy, which is enough
    // because texts outlives the statement.
    for (std::size_t i = 0; i < texts.size(); ++i)
        sqlite3_bind_text(stmt, static_cast<int>(i + 1), texts[i].data(),
                          static_cast<int>(texts[i].size()), SQLITE_STATIC);
    if (limit >= 0) sqlite3_bind_int64(stmt, static_cast<int>(texts.size() + 1), limit);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            // Asking for a float as text would make SQLite format the number, so a bm25 score is
            // read as a double and that cost stays out of the comparison.
            if (sqlite3_column_type(stmt, c) == SQLITE_FLOAT) {
                benchmark::DoNotOptimize(sqlite3_column_double(stmt, c));
            } else {
                const unsigned char* text = sqlite3_column_text(stmt, c);
                benchmark::DoNotOptimize(text);
                benchmark::DoNotOptimize(sqlite3_column_bytes(stmt, c));
            }
        }
    }
    // Holds the code that ended the loop: DONE after the last row, or an error that stops the
    // program instead of timing a cut-off read.
    check(rc, conn, sql);
    sqlite3_finalize(stmt);
}

double elapsed_ms(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Takes its own copy because it sorts. The list must not be empty; with an even count the result
// is the upper of the two middle values.
double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double median_ms(const std::function<void()>& work) {
    work();  // warm the page cache
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) times.push_back(elapsed_ms(work));
    return median(times);
}

struct Compared {
    double store_ms;
    double sql_ms;
};

// The store call and its bare SQL take turns, so that both meet the same load of a shared machine.
Compared compare_ms(const std::function<void()>& store_work,
                    const std::function<void()>& sql_work) {
    store_work();  // warm the page cache
    sql_work();
    std::vector<double> store_times;
    std::vector<double> sql_times;
    for (int i = 0; i < kRuns; ++i) {
        store_times.push_back(elapsed_ms(store_work));
        sql_times.push_back(elapsed_ms(sql_work));
    }
    return {median(store_times), median(sql_times)};
}

// Exits with the error's text, so the lines after a call may use the result's value without asking
// again.
template <class T>
void must(const velmar_core::Result<T>& r, const char* what) {
    if (!r.ok()) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().to_string().c_str());
        std::exit(1);
    }
}

// bm25 gives better matches lower values, so ascending order puts the best first; the weights
// apply to the index's columns in their order, the first counting most. In snippet, -1 lets FTS5
// choose the column, the two control characters mark the hit, and 14 limits the excerpt's tokens.
constexpr const char* kSearchSql =
    "SELECT n.id, snippet(search, -1, char(1), char(2), '…', 14), bm25(search, 8.0, 3.0, 4.0, 1.0) "
    "FROM search JOIN nodes n ON n.rowid = search.rowid WHERE search MATCH ?1 AND n.deleted = 0 "
    "ORDER BY bm25(search, 8.0, 3.0, 4.0, 1.0) LIMIT ?2";
// The floor for a search: no join, no snippet and no weights written out, just the row ids in
// FTS5's own order.
constexpr const char* kBareFtsSql =
    "SELECT rowid FROM search WHERE search MATCH ?1 ORDER BY rank LIMIT ?2";
// instr looks for the id with # in front anywhere in the text, so the content of every candidate
// note has to be read.
constexpr const char* kBacklinksSql =
    "SELECT id, content FROM nodes WHERE deleted = 0 AND role = 3 AND id != ?1 AND content IS NOT "
    "NULL "
    "AND instr(content, '#' || ?1) > 0 ORDER BY updated_ts DESC";
// Returns the texts without looking for links in them, so the ratio printed for the link graph
// includes the store's work of finding them.
constexpr const char* kGraphSql = "SELECT id, content FROM nodes WHERE deleted = 0 AND role = 3";

// A ratio of 1.00 means that the store adds nothing to its SQL. The goal is only printed; going
// past it does not fail the run.
void line(const char* what, double store_ms, double sql_ms, double goal) {
    std::printf("  %-34s store %9.2f ms   same SQL %9.2f ms   ratio %5.2f  (goal <= %.1f)\n", what,
                store_ms, sql_ms, store_ms / sql_ms, goal);
}

struct Scans {
    double backlinks_ms = 0;
    double graph_ms = 0;
    double stats_ms = 0;
};

// Prints every comparison for one filled store, but returns the store's times for the three scans
// alone, as only these are later set against the other storage form.
Scans measure(const db::Db& store, std::size_t notes) {
    struct SearchCase {
        const char* label;
        std::string text;
    };
    // The last word is cut to its first three bytes. words[6] comes from i = 4 and is Latin, so
    // the cut cannot split a letter, and as it has at least four letters the result is a true
    // prefix.
    const SearchCase searches[] = {
        {"search: common word", "project"},
        {"search: rare word", "quetzalcoatl"},
        {"search: three words, last a prefix",
         Corpus{}.words[4] + " " + Corpus{}.words[5] + " " + Corpus{}.words[6].substr(0, 3)},
    };
    sqlite3* conn = nullptr;
    (void)with_conn(store, [&](sqlite3* c) -> velmar_core::Status {
        conn = c;  // used below only while no other operation runs on this handle
        return {};
    });
    for (const auto& s : searches) {
        // The store gets the typed text and the bare statements get the MATCH expression made from
        // it, so both search for the same thing.
        std::string query = db::fts_query(s.text).value();
        std::size_t hits = 0;
        auto [store_ms, sql_ms] = compare_ms(
            [&] {
                auto r = store.search(s.text, 100);
                must(r, "search");
                hits = r->size();
            },
            [&] { run_sql(conn, kSearchSql, {query}, 100); });
        // Timed on its own and not by turns with the store, with the same query and the same limit
        // of 100.
        double fts_ms = median_ms([&] { run_sql(conn, kBareFtsSql, {query}, 100); });
        line(s.label, store_ms, sql_ms, 1.2);
        std::printf(
            "  %-34s bare FTS5 MATCH ... ORDER BY rank: %.2f ms (store / bare %.2f; %zu hits)\n",
            "", fts_ms, store_ms / fts_ms, hits);
    }
    // Note 0 is the one that every hundredth note refers to: notes 1, 101, 201 and so on, at least
    // 100 of them in a corpus of 10,000.
    const std::string hub = note_id(0);
    std::size_t links = 0;
    Compared backlinks = compare_ms(
        [&] {
            auto r = store.backlinks(hub);
            must(r, "backlinks");
            links = r->size();
        },
        [&] { run_sql(conn, kBacklinksSql, {hub}); });
    line("backlinks", backlinks.store_ms, backlinks.sql_ms, 1.2);
    std::printf("  %-34s (%zu referring notes)\n", "", links);

    std::size_t edges = 0;
    Compared graph = compare_ms(
        [&] {
            auto r = store.link_graph();
            must(r, "link_graph");
            edges = r->size();
        },
        [&] { run_sql(conn, kGraphSql, {}); });
    line("link graph", graph.store_ms, graph.sql_ms, 1.5);
    std::printf("  %-34s (%zu links among %zu notes)\n", "", edges, notes);
    {
        // The floor of any link graph of this type: a fresh vector of the same index pairs,
        // built and freed, pages first touched included; and the pairs of strings callers
        // that want them build from it.
        auto kept = store.link_graph();
        must(kept, "link_graph");
        double pairs_ms = median_ms([&] {
            std::vector<db::LinkGraph::Pair> pairs(kept->links().begin(), kept->links().end());
            benchmark::DoNotOptimize(pairs.data());
        });
        double strings_ms = median_ms([&] {
            std::vector<db::Link> pairs = kept->pairs();
            benchmark::DoNotOptimize(pairs.data());
        });
        std::printf(
            "  %-34s building the %.1f MB of index pairs alone: %.2f ms; as strings: "
            "%.2f ms\n",
            "", static_cast<double>(kept->size() * sizeof(db::LinkGraph::Pair)) / 1e6, pairs_ms,
            strings_ms);
    }

    // Three statements stand for one stats call: totals by role, a count of rows that are dirty,
    // deleted or without base_ts, and a read of all tags and texts. Their times are added together
    // as one run.
    auto stats_sql = [&] {
        run_sql(conn,
                "SELECT role, count(*), COALESCE(sum(size),0) FROM nodes WHERE deleted = 0 GROUP "
                "BY role",
                {});
        run_sql(conn,
                "SELECT count(*) FROM nodes WHERE dirty = 1 OR deleted = 1 OR base_ts IS NULL", {});
        run_sql(conn, "SELECT tags, content FROM nodes WHERE deleted = 0 AND role = 3", {});
    };
    Compared stats = compare_ms([&] { must(store.stats(), "stats"); }, stats_sql);
    line("statistics", stats.store_ms, stats.sql_ms, 2.0);
    return {backlinks.store_ms, graph.store_ms, stats.store_ms};
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows while a long run goes on
    fs::path folder =
        argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "velmar-search-bench";
    std::vector<std::size_t> sizes;
    // Sizes begin at the second argument, so giving any means naming the folder too. stoul throws
    // on text that does not start with a number.
    for (int i = 2; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
    if (sizes.empty()) sizes = {10'000, 50'000};
    fs::create_directories(folder);
    const std::string key = velmar_core::vault::generate_key();
    for (std::size_t notes : sizes) {
        Scans forms[2];
        for (bool encrypted : {false, true}) {
            fs::path path =
                folder / ("notes-" + std::to_string(notes) + (encrypted ? "-enc" : "") + ".db");
            // Clears what an earlier run left in the folder. The -wal and -shm files go too, as an
            // old log must not be left beside a new database; removing an absent file is no error.
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
            std::optional<std::string> db_key =
                encrypted ? std::optional<std::string>(key) : std::nullopt;
            auto opened = db::Db::open_with(path, db_key);
            must(opened, "open");
            const db::Db& store = opened.value();
            auto start = std::chrono::steady_clock::now();
            (void)with_conn(store, [&](sqlite3* conn) -> velmar_core::Status {
                fill(conn, notes);
                return {};
            });
            double fill_s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Adds the -wal file because new pages can still be there and not in the main file.
            // file_size throws if it is absent, so this needs the store to keep a write-ahead log.
            std::printf(
                "%zu notes, %s (%.0f MB on disk, filled in %.1f s)\n", notes,
                encrypted ? "encrypted" : "plain",
                static_cast<double>(fs::file_size(path) + fs::file_size(path.string() + "-wal")) /
                    1e6,
                fill_s);
            // The bool serves as the index: plain goes to 0 and encrypted to 1, the order that the
            // ratios below divide in.
            forms[encrypted] = measure(store, notes);
        }
        std::printf(
            "%zu notes, encrypted / plain (goal <= 1.5): backlinks %.2f, link graph %.2f, "
            "statistics %.2f\n",
            notes, forms[1].backlinks_ms / forms[0].backlinks_ms,
            forms[1].graph_ms / forms[0].graph_ms, forms[1].stats_ms / forms[0].stats_ms);
    }
    return 0;
}
