#pragma once

// Files that must be regular files: the path may name a link, a FIFO, a device or a folder put
// there by someone else, and neither an open nor a read may then wait for ever or run without
// end. Each is opened without waiting (O_NONBLOCK), checked through the descriptor it was opened
// with (fstat), and read only through that descriptor. Failures are errno values, so that each
// caller can answer in its own words.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmar_core::files {

// The owner of a file descriptor: it is closed when the owner goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // The descriptor, no longer owned.
    int release();
    // Closes now, so that a failing close is seen: close(2)'s answer.
    int close();

private:
    int fd_ = -1;
};

// The errno values the callers tell apart; any other is the system's own failure.
//   ENOENT  nothing is there
//   ELOOP   a link, where the caller asked for none (O_NOFOLLOW)
//   ENXIO   something other than a regular file (a FIFO with no reader, a socket, a device or a
//           folder)
//   EFBIG   more bytes than the limit
struct Opened {
    UniqueFd fd;
    struct stat info {};  // of the file opened, not of whatever the path names later
    int failure = 0;      // 0 when `fd` is open
};

// Opens `path` with `flags` (the access mode, O_CREAT, O_TRUNC, O_NOFOLLOW, ...) and always
// O_CLOEXEC, O_NONBLOCK and O_NOCTTY; a file created gets mode 0666 before the umask. Kept only
// when it is a regular file.
Opened open_regular(const std::filesystem::path& path, int flags);

// 0 when `fd` is open on a regular file, with its `info`; else the errno (ENXIO when it is
// something else).
int stat_regular(int fd, struct stat& info);

struct Contents {
    std::string bytes;  // all of the file when `failure` is 0
    int failure = 0;
};

// All of the file open at `opened`, from where it stands, if it holds at most `limit` bytes. Its
// size is only a hint: a file that grew since is read up to `limit` + 1 bytes, then refused
// (EFBIG).
Contents read_capped(const Opened& opened, std::uint64_t limit);

// All of the regular file at `path`, at most `limit` bytes; a link is refused, not followed.
Contents read_regular(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace velmar_core::files
