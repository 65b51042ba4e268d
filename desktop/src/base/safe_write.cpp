/*
 * Replaces whole files by writing a temporary one and renaming it over the target. replace_file
 * runs open, mode, write, fsync, close and rename in that order, and the first error stops the
 * later steps except close.
 */
#include "base/safe_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "base/state.hpp"

namespace velmar_lib::safe_write {

namespace fs = std::filesystem;
using velmar_core::Status;
using velmar_core::error::Error;

namespace {

Error io_error(int code) {
    return Error::message(err(std::error_code(code, std::generic_category())));
}

}  // namespace

// A short write is normal: if 4 of 10 bytes go out, the loop offers the other 6. EINTR only means
// a signal came, so the write is repeated.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

fs::path unique_temp(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    fs::path temp = target;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    return temp;
}

Status replace_file(const fs::path& target, const fs::path& temp, std::string_view bytes,
                    mode_t mode, bool exclusive) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    const int fd = ::open(temp.c_str(), flags, mode);
    // Returns without unlink: a name refused by O_EXCL belongs to someone else.
    if (fd < 0) return io_error(errno);
    int failure = ::fchmod(fd, mode) != 0 ? errno : 0;
    if (failure == 0) failure = write_all(fd, bytes);
    // Synced before the rename, so the target's name never leads to unsynced content.
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temp.c_str(), target.c_str()) != 0) failure = errno;
    if (failure == 0) return {};
    ::unlink(temp.c_str());
    return io_error(failure);
}

}  // namespace velmar_lib::safe_write
