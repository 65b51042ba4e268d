/*
 * Checks the file helpers against real files, links, folders and FIFOs in a temporary directory.
 * Failures come back as errno values in a failure field, with 0 for success, so the tests compare
 * that number first and the bytes or descriptor after it. The last test follows one raw descriptor
 * through moves of its owner to show when it is closed.
 */
#include "velmar_core/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace {

namespace files = velmar_core::files;
namespace fs = std::filesystem;
using velmar_test::TempDir;
using velmar_test::write_file;

// Each kind of thing a path can name, read with a cap of 8 bytes.
TEST(Files, ReadRegularReadsOnlyRegularFilesWithinTheLimit) {
    TempDir dir;
    write_file(dir / "note.txt", "abc");
    write_file(dir / "eight.txt", "12345678");
    write_file(dir / "nine.txt", "123456789");
    write_file(dir / "empty.txt", "");
    fs::create_symlink(dir / "note.txt", dir / "link.txt");
    // Nothing opens the other end of this pipe, so an open that waited for a writer would hang the
    // test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");

    struct Case {
        const char* what;
        fs::path path;
        int failure;
        std::string bytes;
    };
    const Case cases[] = {
        {"a regular file", dir / "note.txt", 0, "abc"},
        {"exactly at the cap", dir / "eight.txt", 0, "12345678"},
        {"an empty file", dir / "empty.txt", 0, ""},
        {"over the cap", dir / "nine.txt", EFBIG, ""},
        // Its size says 0 bytes, yet it holds more: the cap counts the bytes read.
        {"larger than its size says", "/proc/self/status", EFBIG, ""},
        {"a link to a regular file", dir / "link.txt", ELOOP, ""},
        {"a FIFO without a writer", dir / "pipe", ENXIO, ""},
        {"a folder", dir / "folder", ENXIO, ""},
        {"nothing", dir / "missing.txt", ENOENT, ""},
    };
    for (const Case& c : cases) {
        const files::Contents read = files::read_regular(c.path, 8);
        EXPECT_EQ(read.failure, c.failure) << c.what << ": " << std::strerror(read.failure);
        // A failed read hands back no bytes: nine.txt gives EFBIG and an empty string, not its
        // first 8 bytes.
        EXPECT_EQ(read.bytes, c.bytes) << c.what;
    }
}

TEST(Files, OpenRegularFollowsLinksUnlessAskedAndNeverWaitsOnAFifo) {
    TempDir dir;
    write_file(dir / "note.txt", "abc");
    fs::create_symlink(dir / "note.txt", dir / "link.txt");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    files::Opened followed = files::open_regular(dir / "link.txt", O_RDONLY);
    ASSERT_EQ(followed.failure, 0);
    // The size is that of note.txt, 3 bytes, which shows that info describes the target and not
    // the link.
    EXPECT_EQ(followed.info.st_size, 3);
    EXPECT_EQ(files::read_capped(followed, 8).bytes, "abc");
    EXPECT_EQ(files::open_regular(dir / "link.txt", O_RDONLY | O_NOFOLLOW).failure, ELOOP);

    // Opened for reading, a FIFO opens at once and is then refused; for writing, without a
    // reader, the open itself fails at once.
    for (int flags : {O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC}) {
        files::Opened pipe = files::open_regular(dir / "pipe", flags);
        EXPECT_EQ(pipe.failure, ENXIO) << flags;
        // For O_RDONLY too, where the open itself had succeeded, no descriptor may be left to the
        // caller.
        EXPECT_FALSE(pipe.fd.valid());
    }

    // A file to be written is created, or emptied when it is there.
    for (const char* name : {"new.txt", "note.txt"}) {
        files::Opened written = files::open_regular(dir / name, O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_EQ(written.failure, 0) << name;
        ASSERT_EQ(::write(written.fd.get(), "xy", 2), 2);
        EXPECT_EQ(written.fd.close(), 0);
        // note.txt held "abc", so without O_TRUNC it would now read "xyc".
        EXPECT_EQ(velmar_test::read_file(dir / name), "xy");
    }
}

TEST(Files, UniqueFdClosesOnceWhereverItMoved) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[1]);
    {
        files::UniqueFd first(pipe_fds[0]);
        files::UniqueFd moved(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(moved.get(), pipe_fds[0]);
        files::UniqueFd assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.get(), pipe_fds[0]);
        // F_GETFD succeeds only on an open descriptor, so neither move has closed it.
        EXPECT_NE(::fcntl(pipe_fds[0], F_GETFD), -1);
    }
    // The number can be reused by the next open in the process, so nothing may open a file between
    // the end of the scope and this check.
    EXPECT_EQ(::fcntl(pipe_fds[0], F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
