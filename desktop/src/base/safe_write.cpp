#include "base/safe_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/state.hpp"
#include "base/unique_fd.hpp"
#include "velmar_core/transfer.hpp"

namespace velmar_lib::safe_write {

namespace fs = std::filesystem;
using velmar_core::Result;
using velmar_core::Status;
using velmar_core::error::Error;

namespace {

Error io_error(int code) {
    return Error::message(err(std::error_code(code, std::generic_category())));
}

}  // namespace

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
    if (fd < 0) return io_error(errno);
    int failure = ::fchmod(fd, mode) != 0 ? errno : 0;
    if (failure == 0) failure = write_all(fd, bytes);
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temp.c_str(), target.c_str()) != 0) failure = errno;
    if (failure == 0) return {};
    ::unlink(temp.c_str());
    return io_error(failure);
}

Result<std::optional<std::string>> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return io_error(errno);
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            return io_error(saved);
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(bytes));
}

std::optional<std::string> read_small_file(const fs::path& path, std::size_t max_bytes,
                                           int* failure) {
    auto failed = [failure](int code) {
        if (failure != nullptr) *failure = code;
        return std::optional<std::string>();
    };
    UniqueFd file(velmar_core::transfer::open_regular_for_read(path, O_NOFOLLOW));
    if (file.get() < 0) return failed(errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return failed(errno);
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return failed(EFBIG);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n == 0) return bytes;
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        // It may still grow while someone writes to it.
        if (bytes.size() > max_bytes) return failed(EFBIG);
    }
}

}  // namespace velmar_lib::safe_write
