/*
 * Builds zip archives in memory and checks what the archive reader gives for good, oversized,
 * mislabelled, broken and overlapping entries. A test opens an archive from bytes or from a path,
 * then reads entries by index under a byte limit and compares the content or the error text. The
 * limit on inflated bytes is state kept by the archive, so the order of reads matters in the test
 * that sets it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/must.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "transfer_internal.hpp"

namespace vt = velmar_core::transfer;
using velmar_test::must;
using velmar_test::TempDir;
using velmar_test::ZipMember;

namespace {

// Opening has to succeed here; tests that expect a refusal call open_memory themselves and look at
// the result.
vt::Archive open(std::string bytes) { return must(vt::Archive::open_memory(std::move(bytes))); }

// Folds success and failure into one string so that one comparison covers both. An unexpected
// success then shows up as "(read 100 bytes)" in the failure output.
std::string error_of(const velmar_core::Result<std::string>& read) {
    return read.ok() ? "(read " + std::to_string(read->size()) + " bytes)"
                     : read.error().to_string();
}

}  // namespace

TEST(ZipReading, ReadsEntriesFromMemoryAndFromAFile) {
    const std::string bytes =
        velmar_test::zip_bytes({{"a.md", "alpha", true}, {"dir/", ""}, {"b.bin", "beta", false}});
    auto archive = open(bytes);
    ASSERT_EQ(archive.entry_count(), 3u);
    EXPECT_EQ(*archive.name(1), "dir/");
    // Directories count as entries, so "b.bin" has index 2 and its declared size is the 4 bytes of
    // "beta".
    EXPECT_EQ(*archive.declared_size(2), 4u);
    EXPECT_EQ(*vt::read_zip_entry(archive, 0, 100), "alpha");
    EXPECT_EQ(*vt::read_zip_entry(archive, 2, 4), "beta");

    TempDir dir;
    velmar_test::write_file(dir / "x.zip", bytes);
    auto from_file = vt::Archive::open_file(dir / "x.zip");
    ASSERT_TRUE(from_file.ok());
    EXPECT_EQ(*vt::read_zip_entry(*from_file, 0, 5), "alpha");
}

TEST(ZipReading, RefusesEntriesOverTheLimitByName) {
    auto archive = open(velmar_test::zip_bytes({{"big.md", std::string(100, 'x')}}));
    // The limit is inclusive: 100 bytes are refused under 99 and read under 100.
    EXPECT_EQ(error_of(vt::read_zip_entry(archive, 0, 99)), "\"big.md\" is too large");
    EXPECT_EQ(error_of(vt::read_zip_entry(archive, 0, 100)), "(read 100 bytes)");
}

// libzip checks sizes and checksums only at the end of an entry; the reader stops one byte past
// the declared size, so the error is always this one and never more than that is buffered.
TEST(ZipReading, AnEntryHoldingMoreThanItClaimsGivesOneText) {
    for (bool deflate : {true, false}) {
        std::string lying = velmar_test::with_declared_size(
            velmar_test::zip_bytes({{"a.md", std::string(5000, 'x'), deflate}}), 0, 10);
        auto archive = open(lying);
        EXPECT_EQ(*archive.declared_size(0), 10u);
        // The limits sit at the claimed size, just below the real 5000 bytes, and far above it.
        // None of them may change the error, since the claim of 10 passes each limit and the data
        // then outruns the claim.
        for (std::uint64_t limit : {10u, 4999u, 100000u})
            EXPECT_EQ(error_of(vt::read_zip_entry(archive, 0, limit)),
                      "an entry in the archive is larger than it claims")
                << deflate << " " << limit;
    }
}

TEST(ZipReading, BrokenArchivesGiveTheZipText) {
    const std::string good = velmar_test::zip_bytes({{"a.md", std::string(2000, 'y')}});
    // A zip keeps its directory at the end, so the first half of the bytes has none and opening
    // already fails.
    auto truncated = vt::Archive::open_memory(good.substr(0, good.size() / 2));
    ASSERT_FALSE(truncated.ok());
    EXPECT_TRUE(truncated.error().to_string().starts_with("zip: "))
        << truncated.error().to_string();

    auto not_zip = vt::Archive::open_memory("this is no archive");
    ASSERT_FALSE(not_zip.ok());
    EXPECT_EQ(not_zip.error().to_string(), "zip: Not a zip archive");

    TempDir dir;
    auto missing = vt::Archive::open_file(dir / "none.zip");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().to_string(), "No such file or directory");
    // A FIFO is refused at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
    auto fifo = vt::Archive::open_file(dir / "pipe.zip");
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error().to_string(), "pipe.zip: not a regular file");

    // Entry data cut short behind an intact directory: a CRC or inconsistency error, not bytes.
    std::string shorter = velmar_test::with_declared_size(
        velmar_test::zip_bytes({{"a.md", "0123456789", false}}), 0, 20);
    // Opening passes because the directory is readable; the read must fail, as 10 bytes are stored
    // and 20 are claimed.
    auto archive = open(shorter);
    EXPECT_FALSE(vt::read_zip_entry(archive, 0, 100).ok());
}

// The limit counts what comes out of every entry together, not what any of them claims.
TEST(ZipReading, ReadsStopOnceTheWholeArchiveInflatedPastItsLimit) {
    auto archive = open(velmar_test::zip_bytes(
        {{"a.bin", std::string(600, 'a')}, {"b.bin", std::string(600, 'b')}, {"c.md", "c"}}));
    archive.limit_inflated(1000);
    // The first read brings the total to 600 of 1000 and the second would bring it to 1200. The
    // per-entry limit of 1 MiB is far above both, so it cannot be the cause.
    EXPECT_EQ(error_of(vt::read_zip_entry(archive, 0, 1u << 20)), "(read 600 bytes)");
    EXPECT_FALSE(archive.past_inflated_limit());
    EXPECT_EQ(error_of(vt::read_zip_entry(archive, 1, 1u << 20)),
              "Архив распаковывается в слишком большой объём: импорт остановлен, ничего не "
              "добавлено");
    EXPECT_TRUE(archive.past_inflated_limit());
    // Passing the limit is lasting: even a one-byte entry is refused afterwards.
    EXPECT_FALSE(vt::read_zip_entry(archive, 2, 1u << 20).ok());
}

TEST(ZipReading, EntriesApartPassAndEntriesSharingBytesAreRefused) {
    EXPECT_TRUE(open(velmar_test::zip_bytes({{"a.md", "a"}, {"d/", ""}, {"b.bin", "bb", false}}))
                    .check_entries_apart()
                    .ok());
    EXPECT_TRUE(open(velmar_test::overlapping_zip("x", true, 1)).check_entries_apart().ok());
    auto shared = open(velmar_test::overlapping_zip("x", true, 2)).check_entries_apart();
    ASSERT_FALSE(shared.ok());
    EXPECT_NE(shared.error().to_string().find("архиве-бомбе"), std::string::npos);
}
