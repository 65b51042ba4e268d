/*
 * Checks that the last server is read back trimmed from last_server.txt, and that anything other
 * than a small regular UTF-8 file at that name gives a specific error. The error numbers in the
 * expected texts are those of Linux.
 */
#include "data/last_server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using velmar_lib::read_last_server;
using velmar_test::TempDir;
using velmar_test::write_file;

TEST(LastServer, ReadsWhatWasWrittenTrimmed) {
    TempDir dir;
    ASSERT_TRUE(velmar_lib::write_last_server(dir.path(), "https://n.example|ann").ok());
    EXPECT_EQ(read_last_server(dir.path()).value(), "https://n.example|ann");
    // Written directly, past write_last_server(), to show that reading does the trimming.
    write_file(dir / "last_server.txt", " local\r\n");
    EXPECT_EQ(read_last_server(dir.path()).value(), "local");
}

// Someone else may have put anything at the name: it is read only as a regular file of ours,
// never followed, waited on or read without end.
TEST(LastServer, AnythingButASmallRegularTextIsUnreadable) {
    TempDir dir;
    // The link's target is valid text, so that case can fail only because of the link itself.
    write_file(dir / "elsewhere.txt", "local");
    write_file(dir / "large.txt", std::string(1 << 20, 'a'));
    struct Case {
        const char* what;
        // Puts the obstacle at the given path. Some of these lambdas refer to dir, which is
        // declared first and so outlives them.
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}, "No such file or directory (os error 2)"},
        {"a link", [&](const fs::path& at) { fs::create_symlink(dir / "elsewhere.txt", at); },
         "Too many levels of symbolic links (os error 40)"},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "No such device or address (os error 6)"},
        {"a large file", [&](const fs::path& at) { fs::copy_file(dir / "large.txt", at); },
         "File too large (os error 27)"},
        {"not UTF-8", [](const fs::path& at) { write_file(at, "\xff"); },
         "stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, since creating a link or a FIFO fails where something
        // already exists.
        TempDir data;
        c.make(data / "last_server.txt");
        auto read = read_last_server(data.path());
        ASSERT_FALSE(read.ok()) << c.what;
        EXPECT_EQ(read.error().to_string(), c.error) << c.what;
    }
}

}  // namespace
