// The import and exports on a generated Markdown ZIP of 2,000 notes of about 3 KB (front matter,
// wiki links, picture links) and 200 pictures of 100 KB, each beside the floor: reading every
// entry of the archive with libzip alone. Prints the times and their ratios to the floor.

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

constexpr int kNotes = 2000;
constexpr int kFolders = 20;
constexpr int kPictures = 200;
constexpr std::size_t kPictureBytes = 100 * 1024;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench failed: %s\n", what);
        std::exit(1);
    }
}

std::string note_text(int i, std::mt19937& rng) {
    std::string text = "---\ntitle: \"Заметка " + std::to_string(i) + "\"\ntags: [bench, folder" +
                       std::to_string(i % kFolders) + "]\ncreated: 2024-01-02T10:00:00Z\n---\n\n";
    text += "See [[note" + std::to_string((i + 1) % kNotes) + "]] and [next](../folder" +
            std::to_string((i + 7) % kFolders) + "/note" + std::to_string((i + 7) % kNotes) +
            ".md).\n";
    text += "![picture](../pictures/p" + std::to_string(i % kPictures) + ".png)\n\n";
    static const char* words[] = {"lorem", "ipsum", "текст", "заметки",
                                  "dolor", "sit",   "amet",  "#tag"};
    while (text.size() < 3000) {
        text += words[rng() % 8];
        text += rng() % 12 == 0 ? "\n" : " ";
    }
    return text;
}

fs::path make_archive(const fs::path& dir) {
    std::mt19937 rng(7);
    std::vector<velmar_test::ZipMember> members;
    for (int i = 0; i < kNotes; ++i)
        members.push_back(
            {"folder" + std::to_string(i % kFolders) + "/note" + std::to_string(i) + ".md",
             note_text(i, rng), true});
    for (int i = 0; i < kPictures; ++i) {
        std::string bytes(kPictureBytes, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        members.push_back({"pictures/p" + std::to_string(i) + ".png", std::move(bytes), false});
    }
    const fs::path path = dir / "bench.zip";
    velmar_test::write_zip(path, members);
    return path;
}

double millis(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void read_all_with_libzip(const fs::path& path) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
    check(zip, "zip_open");
    std::string buffer(1 << 20, '\0');
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        check(file, "zip_fopen_index");
        while (zip_fread(file, buffer.data(), buffer.size()) > 0) {
        }
        zip_fclose(file);
    }
    zip_discard(zip);
}

}  // namespace

int main() {
    velmar_test::TempDir dir;
    const fs::path archive_path = make_archive(dir.path());
    std::printf("archive: %d notes, %d pictures, %.1f MB\n", kNotes, kPictures,
                static_cast<double>(fs::file_size(archive_path)) / 1e6);

    double floor = 1e300;
    for (int run = 0; run < 3; ++run)
        floor = std::min(floor, millis([&] { read_all_with_libzip(archive_path); }));

    double plan_ms = 1e300;
    for (int run = 0; run < 3; ++run)
        plan_ms = std::min(plan_ms, millis([&] {
                               auto archive = vt::Archive::open_file(archive_path);
                               check(archive.ok(), "open");
                               auto plan = vt::plan_from_zip(*archive, true);
                               check(plan.ok() && plan->items.size() == kNotes + kFolders, "plan");
                           }));

    std::printf("floor %.1f ms, plan %.1f ms (x%.2f)\n", floor, plan_ms, plan_ms / floor);
    std::fflush(stdout);
    velmar_test::Db db = velmar_test::open_db(
        dir / "notes.db", std::getenv("PLAIN")
                              ? std::nullopt
                              : std::optional<std::string>(velmar_core::vault::generate_key()));
    vt::ImportReport report;
    double import_ms = millis([&] {
        auto imported = vt::import_path(db, archive_path.string(), {});
        if (!imported.ok()) std::fprintf(stderr, "%s\n", imported.error().to_string().c_str());
        check(imported.ok(), "import");
        report = std::move(imported).value();
    });
    check(report.notes == kNotes && report.files == kPictures, "import counts");

    double backup_ms = millis([&] {
        check(vt::export_backup(db, {dir / "backup.zip", true, std::nullopt, std::nullopt},
                                velmar_test::blob_bytes(db))
                  .ok(),
              "backup");
    });
    double markdown_ms = millis([&] {
        check(vt::export_markdown(db, {dir / "md", true, std::nullopt}, velmar_test::blob_bytes(db))
                  .ok(),
              "markdown");
    });

    std::printf("%-44s %9s %8s\n", "step", "ms", "x floor");
    auto row = [&](const char* name, double ms) {
        std::printf("%-44s %9.1f %8.2f\n", name, ms, ms / floor);
    };
    row("read every entry with libzip (floor)", floor);
    row("plan the import", plan_ms);
    row("whole import into an encrypted database", import_ms);
    row("backup export with files", backup_ms);
    row("Markdown export with files", markdown_ms);
    std::printf("links converted %llu, unresolved %llu\n",
                static_cast<unsigned long long>(report.links_converted),
                static_cast<unsigned long long>(report.links_unresolved));
    std::printf("goals: import within 2000 ms (%s), backup export within 1000 ms (%s)\n",
                import_ms <= 2000 ? "met" : "MISSED", backup_ms <= 1000 ? "met" : "MISSED");
    return 0;
}
