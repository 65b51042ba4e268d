/*
 * Replaces last_server.txt in one step: the scope goes into a temporary file beside it, is flushed
 * to disk, and is then renamed over the target. A reader finds the old text or the new, never half
 * of it, and a failure before the rename leaves the old file in place.
 */
#include "last_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "state.hpp"

namespace velmar_lib {

velmar_core::Status write_last_server(const std::filesystem::path& data_dir,
                                      std::string_view scope) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path target = data_dir / "last_server.txt";
    std::filesystem::path temp = target;
    // Process id plus counter keeps simultaneous writers apart, in one process or several.
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const auto failed = [&](int code) {
        ::unlink(temp.c_str());
        return Error::message(err(std::error_code(code, std::generic_category())));
    };
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // No unlink here: with O_EXCL the file under this name may belong to someone else.
    if (fd < 0) return Error::message(err(std::error_code(errno, std::generic_category())));
    std::string_view rest = scope;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, since close may change errno.
            const int saved = errno;
            ::close(fd);
            return failed(saved);
        }
        // write may take only part of the bytes; the loop sends the rest.
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        return failed(saved);
    }
    if (::close(fd) != 0) return failed(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return failed(errno);
    return {};
}

}  // namespace velmar_lib
