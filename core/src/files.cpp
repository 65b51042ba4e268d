/*
 * Opens and reads regular files through a descriptor that closes itself, reporting failed system
 * calls as errno values. read_regular chains the steps: open_regular opens the path and checks the
 * type on the open descriptor, then read_capped reads from it up to a byte limit. The contents
 * count only when failure is zero.
 */
#include "velmar_core/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace velmar_core::files {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

int UniqueFd::close() { return ::close(release()); }

int stat_regular(int fd, struct stat& info) {
    if (::fstat(fd, &info) != 0) return errno;
    return S_ISREG(info.st_mode) ? 0 : ENXIO;
}

Opened open_regular(const std::filesystem::path& path, int flags) {
    Opened opened;
    // O_NONBLOCK keeps a read-only open from hanging on a FIFO with no writer, which the type
    // check then refuses.
    opened.fd = UniqueFd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
    if (!opened.fd.valid()) {
        opened.failure = errno;
        return opened;
    }
    opened.failure = stat_regular(opened.fd.get(), opened.info);
    // Assigning an empty UniqueFd closes the descriptor, so a refused file isn't handed out open.
    if (opened.failure != 0) opened.fd = UniqueFd();
    return opened;
}

Contents read_capped(const Opened& opened, std::uint64_t limit) {
    Contents read;
    const auto size = static_cast<std::uint64_t>(opened.info.st_size);
    if (size > limit) {
        read.failure = EFBIG;
        return read;
    }
    // One byte more than the size seen, so that growth since is noticed without a second fstat.
    read.bytes.resize(static_cast<std::size_t>(size + 1));
    std::size_t total = 0;
    for (;;) {
        // For 10 bytes seen the buffer holds 11, so it fills only if the file grew, and then
        // doubles to 22. The cap of limit + 1 leaves room for the one byte that proves the limit
        // exceeded.
        if (total == read.bytes.size()) {
            if (total > limit) break;
            read.bytes.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(read.bytes.size() * std::uint64_t{2}, limit + 1)));
        }
        const ssize_t n =
            ::read(opened.fd.get(), read.bytes.data() + total, read.bytes.size() - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            read.failure = errno;
            read.bytes.clear();
            return read;
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    if (total > limit) {
        read.failure = EFBIG;
        read.bytes.clear();
        return read;
    }
    read.bytes.resize(total);
    return read;
}

Contents read_regular(const std::filesystem::path& path, std::uint64_t limit) {
    const Opened opened = open_regular(path, O_RDONLY | O_NOFOLLOW);
    if (opened.failure != 0) return Contents{{}, opened.failure};
    return read_capped(opened, limit);
}

}  // namespace velmar_core::files
