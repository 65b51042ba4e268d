#include "commands/pdf.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <utility>

#include "velmar_core/files.hpp"

namespace velmar_lib::pdf {

using velmar_core::Status;
using velmar_core::error::Error;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kTail = 64;

// The file's first and last 64 bytes (all of it when shorter), which decide is_complete; none
// when it cannot be read or is no regular file. Never blocks: a FIFO put in its place is opened
// without waiting for a writer and then refused.
std::optional<std::string> head_and_tail(const std::filesystem::path& path) {
    const velmar_core::files::Opened file =
        velmar_core::files::open_regular(path, O_RDONLY | O_NOFOLLOW);
    if (file.failure != 0) return std::nullopt;
    const int fd = file.fd.get();
    const auto size = static_cast<std::size_t>(file.info.st_size);
    const bool whole = size <= 2 * kTail;
    std::string out(whole ? size : 2 * kTail, '\0');
    bool read_all = ::pread(fd, out.data(), whole ? size : kTail, 0) ==
                    static_cast<ssize_t>(whole ? size : kTail);
    if (read_all && !whole)
        read_all = ::pread(fd, out.data() + kTail, kTail, static_cast<off_t>(size - kTail)) ==
                   static_cast<ssize_t>(kTail);
    if (!read_all) return std::nullopt;
    return out;
}

// One watch in flight: each look either finishes it or asks the shell's timer for the next.
struct Watch : std::enable_shared_from_this<Watch> {
    Shell& shell;
    std::filesystem::path path;
    Done done;
    Waits waits;
    Clock::time_point deadline;
    std::optional<std::uint64_t> last_size;
    Clock::time_point seen_since{};

    Watch(Shell& s, std::filesystem::path p, Done d, const Waits& w)
        : shell(s),
          path(std::move(p)),
          done(std::move(d)),
          waits(w),
          deadline(Clock::now() + w.watch) {}

    void next() {
        shell.post_after(waits.poll, [self = shared_from_this()] { self->look(); });
    }

    // Whether the file is done with; the size must first hold still, then the bytes must be a
    // whole PDF.
    bool complete(Clock::time_point now) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return false;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (!last_size || *last_size != size) {
            last_size = size;
            seen_since = now;
            return false;
        }
        if (now - seen_since <= waits.steady) return false;
        std::optional<std::string> bytes = head_and_tail(path);
        return bytes && is_complete(*bytes);
    }

    void look() {
        const Clock::time_point now = Clock::now();
        bool finished = false;
        try {
            finished = complete(now);
        } catch (const std::exception& e) {
            return done(Error::message(std::string("the PDF file could not be read: ") + e.what()));
        }
        if (finished) return done(Status{});
        if (now >= deadline) return done(Error::message(kNotInTime));
        next();
    }
};

}  // namespace

bool is_complete(std::string_view bytes) {
    if (bytes.size() < 16 || !bytes.starts_with("%PDF")) return false;
    const std::string_view tail = bytes.size() > kTail ? bytes.substr(bytes.size() - kTail) : bytes;
    return tail.find("%%EOF") != std::string_view::npos;
}

void watch(Shell& shell, std::filesystem::path path, Done done, const Waits& waits) {
    std::make_shared<Watch>(shell, std::move(path), std::move(done), waits)->next();
}

void save_page_pdf(Shell& shell, const std::string& path, Done done, const Waits& waits) {
    ::unlink(path.c_str());
    if (std::optional<std::string> failed = shell.start_pdf(path))
        return done(Error::message(*failed));
    watch(shell, path, std::move(done), waits);
}

}  // namespace velmar_lib::pdf
