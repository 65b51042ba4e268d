/*
 * Reports the bytes an unprivileged process may still use on the filesystem behind a path or an
 * open descriptor, with one helper turning either system call's outcome into a count or an error
 * message.
 */
#include "velmar_core/disk_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace velmar_core::disk_space {

namespace {

Result<std::uint64_t> room_of(int rc, const struct statvfs& room, int failure) {
    if (rc != 0) return error::Error::message(std::strerror(failure));
    const std::uint64_t blocks = room.f_bavail;
    const std::uint64_t block_size = room.f_frsize;
    // A product too large for 64 bits is capped at the maximum; the zero test keeps the division
    // valid.
    if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size)
        return std::numeric_limits<std::uint64_t>::max();
    return blocks * block_size;
}

}  // namespace

Result<std::uint64_t> free_bytes(const std::filesystem::path& path) {
    struct statvfs room {};
    const int rc = ::statvfs(path.c_str(), &room);
    return room_of(rc, room, errno);
}

Result<std::uint64_t> free_bytes_at(int fd) {
    struct statvfs room {};
    const int rc = ::fstatvfs(fd, &room);
    return room_of(rc, room, errno);
}

}  // namespace velmar_core::disk_space
