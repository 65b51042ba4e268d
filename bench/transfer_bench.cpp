// The import and exports on a generated Markdown ZIP of 2,000 notes of about 3 KB (front matter,
// wiki links, picture links) and 200 pictures of 100 KB, each beside the floor: reading every
// entry of the archive with libzip alone. Prints the times and their ratios to the floor.
// Then the same library at 2,000 and 20,000 notes (one picture of 10 KB per ten notes), and how
// the import and the backup export grow from the one to the other.
//
// Usage: transfer_bench [floor|growth]   (default: both parts)

#include <sys/resource.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "support/blob_bytes.hpp"
#include "support/db_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "transfer_internal.hpp"
#include "velmar_core/vault.hpp"

namespace {

namespace fs = std::filesystem;
namespace vt = velmar_core::transfer;

// The folder count also enters the plan check in floor_part, where each folder is expected as an
// item beside the notes.
constexpr int kFolders = 20;

// The shape of one generated library.
struct Library {
    // These defaults are the library floor_part measures; growth_part sets all three fields
    // itself.
    int notes = 2000;
    int pictures = 200;
    std::size_t picture_bytes = 100 * 1024;
};

// Failure ends the process with status 1, so the timed code can call this inside a lambda without
// passing errors back.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench failed: %s\n", what);
        std::exit(1);
    }
}

// The links are built to resolve: note i sits in folder i % kFolders, so a target's folder and
// number must come from the same sum. With 2,000 notes, i = 1995 gives 2002, hence folder2/note2,
// which exists. After such a wrap the two agree only while the note count is a multiple of
// kFolders.
std::string note_text(const Library& library, int i, std::mt19937& rng) {
    const int notes = library.notes;
    std::string text = "---\ntitle: \"Заметка " + std::to_string(i) + "\"\ntags: [bench, folder" +
                       std::to_string(i % kFolders) + "]\ncreated: 2024-01-02T10:00:00Z\n---\n\n";
    text += "See [[note" + std::to_string((i + 1) % notes) + "]] and [next](../folder" +
            std::to_string((i + 7) % kFolders) + "/note" + std::to_string((i + 7) % notes) +
            ".md).\n";
    // The picture count must not be zero here. With 2,000 notes and 200 pictures, each picture is
    // linked from ten notes.
    text += "![picture](../pictures/p" + std::to_string(i % library.pictures) + ".png)\n\n";
    static const char* words[] = {"lorem", "ipsum", "текст", "заметки",
                                  "dolor", "sit",   "amet",  "#tag"};
    // The limit counts bytes, not letters, and a Cyrillic letter takes two. The loop passes 3,000
    // by less than one word and its separator.
    while (text.size() < 3000) {
        text += words[rng() % 8];
        text += rng() % 12 == 0 ? "\n" : " ";
    }
    return text;
}

fs::path make_archive(const fs::path& dir, const Library& library) {
    // The fixed seed gives the same archive contents for the same Library on every run, so times
    // can be compared between runs. Notes draw from the generator before pictures, so a change to
    // the note text also changes the picture bytes.
    std::mt19937 rng(7);
    std::vector<velmar_test::ZipMember> members;
    for (int i = 0; i < library.notes; ++i)
        members.push_back(
            {"folder" + std::to_string(i % kFolders) + "/note" + std::to_string(i) + ".md",
             note_text(library, i, rng), true});
    for (int i = 0; i < library.pictures; ++i) {
        std::string bytes(library.picture_bytes, '\0');
        // Random bytes hardly compress, so a picture costs about its full size in the archive, as
        // a real PNG would.
        for (char& c : bytes) c = static_cast<char>(rng());
        members.push_back({"pictures/p" + std::to_string(i) + ".png", std::move(bytes), false});
    }
    // The note count in the name keeps libraries apart, and import_and_back_up derives its
    // database and export names from it. Two libraries with equal counts need separate
    // directories.
    const fs::path path = dir / ("bench-" + std::to_string(library.notes) + ".zip");
    velmar_test::write_zip(path, members);
    return path;
}

// Sums user and system time over all threads of the process, so the figure can exceed wall time
// when work runs in parallel. For example, 1 s and 500,000 µs count as 1,500 ms.
double cpu_millis() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Wall time; the process's CPU time goes to `cpu` when asked, since on a shared disk the wall
// figure is as much the disk's as ours.
double millis(const std::function<void()>& work, double* cpu = nullptr) {
    const double cpu_start = cpu_millis();
    auto start = std::chrono::steady_clock::now();
    work();
    if (cpu) *cpu = cpu_millis() - cpu_start;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void read_all_with_libzip(const fs::path& path) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
    check(zip, "zip_open");
    // One buffer of 1 MiB serves every entry, so allocation stays out of the per-entry cost. A
    // larger entry takes several reads, hence the inner loop.
    std::string buffer(1 << 20, '\0');
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        check(file, "zip_fopen_index");
        while (zip_fread(file, buffer.data(), buffer.size()) > 0) {
        }
        zip_fclose(file);
    }
    // Closes the archive without writing anything back, since it was only read.
    zip_discard(zip);
}

struct Imported {
    double import_ms = 0;
    double import_cpu_ms = 0;
    double backup_ms = 0;
    double backup_cpu_ms = 0;
    // Stays 0 when import_and_back_up is called without the Markdown step.
    double markdown_ms = 0;
    vt::ImportReport report;
};

// One import of the archive into a fresh database, then a backup export of what it holds.
Imported import_and_back_up(const fs::path& dir, const fs::path& archive_path,
                            const Library& library, bool markdown) {
    const std::string name = archive_path.stem().string();
    // The database is opened and its key generated before any timer starts. Setting PLAIN to any
    // value, even an empty one, selects the database without a key.
    velmar_test::Db db = velmar_test::open_db(
        dir / ("notes-" + name + ".db"),
        std::getenv("PLAIN") ? std::nullopt
                             : std::optional<std::string>(velmar_core::vault::generate_key()));
    Imported out;
    out.import_ms = millis(
        [&] {
            auto imported = vt::import_path(db, archive_path.string(), {});
            // The error text is printed first because check knows only the step's name and then
            // exits.
            if (!imported.ok()) std::fprintf(stderr, "%s\n", imported.error().to_string().c_str());
            check(imported.ok(), "import");
            out.report = std::move(imported).value();
        },
        &out.import_cpu_ms);
    // An import that dropped notes or pictures would look fast, and the exports after it would
    // have less to write, so the counts must match before going on.
    check(out.report.notes == static_cast<std::uint64_t>(library.notes) &&
              out.report.files == static_cast<std::uint64_t>(library.pictures),
          "import counts");
    out.backup_ms = millis(
        [&] {
            check(vt::export_backup(
                      db, {dir / ("backup-" + name + ".zip"), true, std::nullopt, std::nullopt},
                      velmar_test::blob_bytes(db))
                      .ok(),
                  "backup");
        },
        &out.backup_cpu_ms);
    if (markdown)
        out.markdown_ms = millis([&] {
            check(vt::export_markdown(db, {dir / ("md-" + name), true, std::nullopt},
                                      velmar_test::blob_bytes(db))
                      .ok(),
                  "markdown");
        });
    return out;
}

void floor_part(const fs::path& dir) {
    const Library library;
    const fs::path archive_path = make_archive(dir, library);
    std::printf("archive: %d notes, %d pictures, %.1f MB\n", library.notes, library.pictures,
                static_cast<double>(fs::file_size(archive_path)) / 1e6);

    // The starting value is larger than any real time, so the first run replaces it. The smallest
    // of three runs is kept because outside load can only add time.
    double floor = 1e300;
    for (int run = 0; run < 3; ++run)
        floor = std::min(floor, millis([&] { read_all_with_libzip(archive_path); }));

    double plan_ms = 1e300;
    for (int run = 0; run < 3; ++run)
        plan_ms =
            std::min(plan_ms, millis([&] {
                         // The archive is reopened in each run, so the plan time includes opening
                         // it.
                         auto archive = vt::Archive::open_file(archive_path);
                         check(archive.ok(), "open");
                         auto plan = vt::plan_from_zip(*archive, true);
                         // For the default library this is 2,000 notes plus 20 folders, 2,020
                         // items.
                         check(plan.ok() && plan->items.size() ==
                                                static_cast<std::size_t>(library.notes + kFolders),
                               "plan");
                     }));

    std::printf("floor %.1f ms, plan %.1f ms (x%.2f)\n", floor, plan_ms, plan_ms / floor);
    std::fflush(stdout);
    // Unlike the floor and the plan, the import and exports run once, so their figures vary more
    // between runs.
    const Imported run = import_and_back_up(dir, archive_path, library, true);

    std::printf("%-44s %9s %8s\n", "step", "ms", "x floor");
    auto row = [&](const char* name, double ms) {
        std::printf("%-44s %9.1f %8.2f\n", name, ms, ms / floor);
    };
    row("read every entry with libzip (floor)", floor);
    row("plan the import", plan_ms);
    row(std::getenv("PLAIN") ? "whole import into a plain database"
                             : "whole import into an encrypted database",
        run.import_ms);
    row("backup export with files", run.backup_ms);
    row("Markdown export with files", run.markdown_ms);
    std::printf("links converted %llu, unresolved %llu\n",
                static_cast<unsigned long long>(run.report.links_converted),
                static_cast<unsigned long long>(run.report.links_unresolved));
    // A missed goal is only printed; the exit status stays 0.
    std::printf("goals: import within 2000 ms (%s), backup export within 1000 ms (%s)\n",
                run.import_ms <= 2000 ? "met" : "MISSED", run.backup_ms <= 1000 ? "met" : "MISSED");
}

// Ten times the notes should cost at most twelve times the time: a cost per note that grows with
// the library shows as a growth far above ten.
void growth_part(const fs::path& dir) {
    // Both sizes keep ten notes per picture, so notes and files grow tenfold together.
    const Library small{2000, 200, 10 * 1024};
    const Library large{20000, 2000, 10 * 1024};
    // A separate directory is needed because floor_part also uses 2,000 notes, and its archive,
    // database and backup would have the same names.
    fs::create_directories(dir / "growth");
    // The archive is built while the arguments are evaluated, before the timers inside
    // import_and_back_up start.
    const Imported a =
        import_and_back_up(dir / "growth", make_archive(dir / "growth", small), small, false);
    auto line = [](int notes, const Imported& r) {
        std::printf("%6d notes: import %9.1f ms (%8.1f cpu), backup export %9.1f ms (%8.1f cpu)\n",
                    notes, r.import_ms, r.import_cpu_ms, r.backup_ms, r.backup_cpu_ms);
        // Flushed so the small library's row shows before the much longer large run.
        std::fflush(stdout);
    };
    line(small.notes, a);
    const Imported b =
        import_and_back_up(dir / "growth", make_archive(dir / "growth", large), large, false);
    line(large.notes, b);
    // The verdict uses wall time: 500 ms growing to 5,500 ms is x11 and met, 6,500 ms is x13 and
    // missed. The CPU growth is printed beside it without a verdict.
    auto verdict = [](double growth) { return growth <= 12 ? "met" : "MISSED"; };
    const double import_growth = b.import_ms / a.import_ms;
    const double backup_growth = b.backup_ms / a.backup_ms;
    std::printf(
        "growth 2,000 -> 20,000: import x%.2f (%s; cpu x%.2f), backup export x%.2f (%s; cpu "
        "x%.2f); goal <= 12\n",
        import_growth, verdict(import_growth), b.import_cpu_ms / a.import_cpu_ms, backup_growth,
        verdict(backup_growth), b.backup_cpu_ms / a.backup_cpu_ms);
}

}  // namespace

int main(int argc, char** argv) {
    // An argument other than the two part names runs both parts, as no argument does.
    const std::string only = argc > 1 ? argv[1] : "";
    velmar_test::TempDir dir;
    if (only != "growth") floor_part(dir.path());
    if (only != "floor") growth_part(dir.path());
    return 0;
}
