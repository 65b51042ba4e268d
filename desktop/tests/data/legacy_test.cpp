/*
 * Moves a former application's data folder into the current one inside a throwaway XDG_DATA_HOME,
 * then checks the disk. The fixture builds a former folder with a visible file, a hidden file, a
 * subfolder and a symlink. Tests shape the own or staging folder first, then call adopt(), whose
 * only result is the text printed to stderr, so an empty string stands for a quiet run. The last
 * test calls copy_dir directly, without the fixture.
 */
#include "data/legacy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace legacy = velmar_lib::legacy;
namespace fs = std::filesystem;
using velmar_test::read_file;
using velmar_test::TempDir;
using velmar_test::write_file;

namespace {

class LegacyTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        fs::create_directories(former / "backups");
        write_file(former / "notes-local.db", "db bytes");
        write_file(former / ".hidden", "h");
        write_file(former / "backups" / "b-1.db", "backup");
        ::chmod((former / "notes-local.db").c_str(), 0640);
        fs::create_symlink("/etc/passwd", former / "link");
    }
    // lstat describes the entry itself, not a link's target. The mask drops the file type, so the
    // result compares directly with values such as 0640.
    mode_t mode_of(const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    std::string adopt() {
        ::testing::internal::CaptureStderr();
        legacy::adopt_old_data();
        return ::testing::internal::GetCapturedStderr();
    }

    TempDir home;
    fs::path former = home.path() / "app.corvindale.desktop";
    fs::path own = home.path() / "app.velmar.desktop";
    fs::path staging = home.path() / "app.velmar.desktop.migrating";
};

}  // namespace

TEST_F(LegacyTest, CopiesFilesWithTheirModesAndFoldersButNoLinks) {
    fs::create_directories(staging / "old");
    write_file(staging / "old" / "junk", "x");
    EXPECT_EQ(adopt(), "");
    EXPECT_EQ(read_file(own / "notes-local.db"), "db bytes");
    EXPECT_EQ(read_file(own / ".hidden"), "h");
    EXPECT_EQ(read_file(own / "backups" / "b-1.db"), "backup");
    EXPECT_EQ(mode_of(own / "notes-local.db"), 0640u);
    // symlink_status does not follow links, so even a copied link with a missing target would be
    // noticed here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(own / "link")));
    EXPECT_FALSE(fs::exists(own / "old")) << "the left-over staging folder went first";
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(mode_of(own), 0700u);
    EXPECT_EQ(read_file(former / "notes-local.db"), "db bytes") << "the former folder stays";
    EXPECT_TRUE(fs::is_symlink(former / "link"));
}

TEST_F(LegacyTest, AnyEntryInTheOwnFolderBlocksIt) {
    fs::create_directories(own);
    write_file(own / ".anything", "");
    EXPECT_EQ(adopt(), "");
    EXPECT_FALSE(fs::exists(own / "notes-local.db"));
}

TEST_F(LegacyTest, EmptyOwnFolderIsReplaced) {
    fs::create_directories(own);
    EXPECT_EQ(adopt(), "");
    EXPECT_EQ(read_file(own / "notes-local.db"), "db bytes");
}

TEST_F(LegacyTest, NoFormerFolderDoesNothing) {
    fs::remove_all(former);
    EXPECT_EQ(adopt(), "");
    EXPECT_TRUE(fs::is_empty(own)) << "only the data folder itself, made by data_dir";
}

TEST_F(LegacyTest, FailureLeavesAMessageAndNoStagingFolder) {
    // A plain file where the staging folder belongs makes the takeover fail, and it must survive
    // the failure.
    write_file(staging, "not ours");
    const std::string message = adopt();
    // rfind limited to position 0 is a prefix test: it gives 0 only when the message starts with
    // this text.
    EXPECT_EQ(message.rfind("could not bring over the data of the previous version: ", 0), 0u)
        << message;
    EXPECT_EQ(message.back(), '\n');
    // Either state lets a later start try again, because an empty own folder does not block the
    // takeover.
    EXPECT_TRUE(!fs::exists(own) || fs::is_empty(own));
    EXPECT_EQ(read_file(staging), "not ours");
}

TEST(LegacyCopy, FirstFailureStopsTheCopy) {
    TempDir dir;
    // A true result means failure, here because the source is missing.
    EXPECT_TRUE(legacy::copy_dir(dir.path() / "missing", dir.path() / "target"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "target")) << "the target is made first";
}
